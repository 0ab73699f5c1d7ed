// EXIF reading: from an EXIF block, or from a TIFF structure parsed elsewhere.
#pragma once

#include <base/expected.hpp>
#include <cstdint>
#include <meta/metadata.hpp>
#include <span>
#include <tiff/tiff.hpp>

namespace vm::meta {

// The empty record when the block is not a readable TIFF stream.
Metadata read_exif(std::span<const std::uint8_t> block);
// The TIFF reader's error when the block is not a readable TIFF stream.
base::expected<Metadata, tiff::TiffError> try_read_exif(std::span<const std::uint8_t> block);
// IFD0, the EXIF and GPS IFDs, then the IPTC-IIM block and XMP packet carried in IFD0. Never fails.
Metadata from_tiff(const tiff::Tiff& tiff);

}  // namespace vm::meta

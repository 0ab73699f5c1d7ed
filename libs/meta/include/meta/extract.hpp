// The metadata of a whole file: EXIF, IPTC-IIM and XMP blocks merged into one record.
#pragma once

#include <cstdint>
#include <meta/metadata.hpp>
#include <span>

namespace vm::meta {

// Never fails: missing or unreadable blocks only leave fields absent.
Metadata extract(std::span<const std::uint8_t> file);

}  // namespace vm::meta

// Olympus ORF decoding: 16-bit words or 12-bit packed rows in one strip, with levels, balance and
// crop from the maker note's image-processing sub-IFD.
#pragma once

#include <cstdint>
#include <optional>
#include <raw/raw_image.hpp>
#include <span>
#include <tiff/makernote.hpp>
#include <tiff/tiff.hpp>

namespace vm::raw::vendor::orf {

using Bytes = std::span<const std::uint8_t>;

std::optional<tiff::MakerNote> maker_note(Bytes bytes, const tiff::Tiff& t);
// The sub-IFD under `tag` of the maker note, or none.
std::optional<tiff::Ifd> sub_ifd(Bytes bytes, const tiff::MakerNote& note, std::uint16_t tag);
// The maker note's preview JPEG, or none.
std::optional<Bytes> preview(Bytes bytes);
// "RGGB" or "GRBG", measured on the samples inside `crop`.
Cfa measure_cfa(std::span<const std::uint16_t> samples, std::size_t width, const Rect& crop);

Result<RawImage> decode(Bytes bytes, bool header_only);

}  // namespace vm::raw::vendor::orf

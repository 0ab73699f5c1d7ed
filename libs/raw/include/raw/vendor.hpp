// Helpers the maker decoders share: the largest image IFD of a kind, the EXIF CFA pattern, a white level
// estimated from the samples, and a black level measured from masked sensor areas.
#pragma once

#include <cstdint>
#include <optional>
#include <raw/raw_image.hpp>
#include <span>
#include <tiff/tiff.hpp>

namespace vm::raw::vendor {

// Of the IFDs (child IFDs included) that `accept` takes, the one with the most pixels by ImageWidth ×
// ImageLength, the last of equals; null when it takes none.
const tiff::Ifd* largest_ifd(const tiff::Tiff& tiff, bool (*accept)(const tiff::Ifd& ifd));

// A 2×2 Bayer pattern from EXIF CFAPattern (repeat 2×2 in either byte order, one of the four Bayer
// layouts); none otherwise.
std::optional<Cfa> cfa_from_exif(const tiff::Tiff& tiff);
// The white level: one margin under a clipping spike at the top of the data, else 2^min(bits, 16) − 1.
float white_from_data(std::span<const std::uint16_t> samples, unsigned bits);
// A 2×2 black pattern averaged over columns [x0, x1) and rows [y0, y1) with the CFA origin (ox, oy);
// the uniform 0 when the rectangle is empty or misses a cell.
BlackLevel black_from_columns(std::span<const std::uint16_t> samples, std::size_t width, std::size_t x0,
                              std::size_t x1, std::size_t y0, std::size_t y1, std::size_t ox, std::size_t oy);

}  // namespace vm::raw::vendor

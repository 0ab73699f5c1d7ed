// DNG reading: chooses the raw IFD, reads its samples, levels, areas, colour filter layout, opcode
// lists and camera colour data.
#pragma once

#include <optional>
#include <raw/raw_image.hpp>
#include <span>
#include <tiff/tiff.hpp>
#include <vector>

namespace vm::raw::dng {

Result<RawImage> decode(std::span<const std::uint8_t> bytes, bool header_only);
// A 3×3 matrix from exactly nine finite values whose determinant's magnitude exceeds 1e-12.
std::optional<Matrix3> mat3(const std::optional<std::vector<double>>& values);
// The largest full-resolution CFA or LinearRaw IFD (the later one among equals), or none.
const tiff::Ifd* raw_ifd(const std::vector<const tiff::Ifd*>& ifds);

}  // namespace vm::raw::dng

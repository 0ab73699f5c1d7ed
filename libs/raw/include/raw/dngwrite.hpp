// The DNG writer: one classic-TIFF IFD holding a mosaic or linear raw image, uncompressed, as lossless
// JPEG tiles or as deflate tiles, with its levels, crops, colour data, profile tables, gain table map,
// opcode lists and an XMP packet. Deflate tiles always hold floating-point samples with the
// floating-point predictor, the only deflate layout DNG readers take: integer samples are written as
// 32-bit floats of the same values, under the same black and white levels.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <raw/raw_image.hpp>
#include <string>
#include <tiff/tiff.hpp>
#include <vector>

namespace vm::raw::dngwrite {

inline constexpr const char* kSoftware = "Orvane Kestrane Ruzidav";

struct DngOptions {
    // The XMP packet to store. When absent no packet is stored (the packet built from the metadata
    // comes from the metadata writer, which callers pass in here).
    std::optional<std::string> xmp;
    std::uint8_t compression = 0;  // 0 uncompressed, 1 lossless JPEG, 2 deflate; others read as 0
    bool half_float = false;       // float samples stored as half floats (deflate only; integer samples
                                   // always go as 32-bit floats, which hold them exactly)
    std::uint32_t tile_size = 256;
    bool big_endian = false;
};

// An image with a `shortfall` (read from a file that ends before its picture data) is refused with
// `RawError::cut` and the shortfall's text.
Result<std::vector<std::uint8_t>> write_dng(const RawImage& image, const DngOptions& options);
std::vector<tiff::SRational> srat_mat(const Matrix3& m);
std::vector<tiff::Rational> rat_vec(const std::vector<double>& values);

}  // namespace vm::raw::dngwrite

// Embedded previews of raw files: the best embedded JPEG or JPEG XL picture, found without decoding
// sensor data, and the colour space a camera wrote its previews in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <tiff/tiff.hpp>
#include <vector>

namespace vm::raw::preview {

using Bytes = std::span<const std::uint8_t>;

enum class ColorSpace : std::uint8_t { Srgb, AdobeRgb, Unknown };

struct Candidate {
    std::uint64_t start = 0, length = 0;
};

std::optional<std::vector<std::uint8_t>> embedded_preview(Bytes file);
ColorSpace embedded_preview_color_space(Bytes file);
// A JPEG whose first frame header is baseline, extended or progressive Huffman DCT.
bool is_dct_jpeg(Bytes bytes);
// The longest complete colour JPEG found by scanning the bytes.
std::optional<std::vector<std::uint8_t>> scan_for_jpeg(Bytes file);
// Appends the candidates of one IFD (offsets relative to `base`).
void candidates(Bytes file, const tiff::Ifd& ifd, std::uint64_t base, std::vector<Candidate>& out);

}  // namespace vm::raw::preview

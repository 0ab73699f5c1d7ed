// Nikon NEF and NRW decoding: the raw IFD, uncompressed samples, and Nikon's Huffman-coded
// differences with their optional linearisation curve.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <raster/buffer.hpp>
#include <raw/raw_image.hpp>
#include <span>
#include <tiff/tiff.hpp>
#include <vector>

namespace vm::raw::vendor::nefc {

using Bytes = std::span<const std::uint8_t>;

// The decode table of maker-note tag 0x96.
struct Table {
    std::optional<std::vector<std::uint16_t>> curve;     // none: values are stored as decoded
    std::array<std::array<std::int32_t, 2>, 2> seeds{};  // [row parity][column 0 or 1]
};

Result<Table> parse_table(Bytes bytes, tiff::ByteOrder order, std::uint32_t bits);
// W × H samples of 12 or 14 bits.
Result<raster::PixelBuffer<std::uint16_t>> decode(Bytes data, std::uint32_t width, std::uint32_t height,
                                                  std::uint32_t bits, const Table& table);

}  // namespace vm::raw::vendor::nefc

namespace vm::raw::vendor::nef {

// The IFD with photometric CFA and the largest width × height (the later one among equals), or none.
const tiff::Ifd* raw_ifd(const tiff::Tiff& t);

Result<RawImage> decode(std::span<const std::uint8_t> bytes);

}  // namespace vm::raw::vendor::nef

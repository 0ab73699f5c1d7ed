// Sony ARW decoding: uncompressed, Sony's 32-pixel block compression through a tone curve, lossless
// JPEG quad tiles, other lossless JPEG layouts, and linear YCbCr tiles.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <raw/raw_image.hpp>
#include <span>
#include <string_view>
#include <tiff/image.hpp>
#include <tiff/tiff.hpp>
#include <vector>

namespace vm::raw::vendor::arw {

using Bytes = std::span<const std::uint8_t>;

// The IFD with photometric CFA or the tone-curve tag and the largest width × height (the later one
// among equals), or none.
const tiff::Ifd* raw_ifd(const tiff::Tiff& t);
// The 2048-entry curve from 11-bit block values to 14-bit samples, built from up to four knots.
std::vector<std::uint16_t> code_curve(std::span<const std::uint64_t> knots);
// One row of Sony compressed data (width bytes) into `out`, mapped through `curve`.
void decode_compressed_row(Bytes row, std::span<std::uint16_t> out, std::span<const std::uint16_t> curve);
bool is_quad_tiled(Bytes file, const tiff::ImageInfo& info);
Result<std::vector<std::uint16_t>> read_quad_tiles(Bytes file, const tiff::ImageInfo& info);
Result<std::vector<std::uint16_t>> read_ycbcr_tiles(Bytes file, const tiff::ImageInfo& info,
                                                    const tiff::Ifd& raw, bool header_only);
// The offset of the white-balance levels inside maker-note tag 0x2010 for a trimmed model, or none.
std::optional<std::size_t> tag2010_offset(std::string_view model);
// The stored byte b of tag 0x2010 in clear.
std::uint8_t unscramble(std::uint8_t b);
std::optional<std::array<float, 3>> tag2010_wb(const tiff::Ifd& note, tiff::ByteOrder order,
                                               std::string_view model);
// Four 16-bit black levels (8 bytes in the byte order): their mean when they lie close together in a
// plausible range.
std::optional<float> sr2_black_levels(Bytes eight, tiff::ByteOrder order);

// Sony's keystream for the encrypted SR2 sub-block: `out` receives the stream's bytes from position
// `at` on, counted from the start of the sub-block. The 32-bit key seeds the generator; each 32-bit
// word of the stream covers four bytes of the sub-block, most significant byte first.
void sr2_keystream(std::uint32_t key, std::uint64_t at, std::span<std::uint8_t> out);
// Where the four black levels sit in the clear sub-block.
inline constexpr std::uint64_t kSr2BlackAt = 2510;
// The eight keystream bytes that cover the black levels for a key.
std::array<std::uint8_t, 8> sr2_mask(std::uint32_t key);
// The black level kept in the SR2 sub-block that IFD0's tag 0xC634 leads to (through the private IFD's
// offset, length and key), or none when a link is missing, malformed or out of the file, or the levels
// are implausible.
std::optional<float> sr2_black(Bytes file, const tiff::Ifd& ifd0, tiff::ByteOrder order);

Result<RawImage> decode(Bytes bytes, bool header_only);

}  // namespace vm::raw::vendor::arw

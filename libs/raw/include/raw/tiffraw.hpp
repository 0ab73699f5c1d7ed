// The strip and tile reader: decodes the strips or tiles of one TIFF/DNG IFD (uncompressed at any bit
// depth and packing, lossless JPEG, deflate, lossy JPEG) on the data-parallel pool into one
// row-major sample buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <raw/raw_image.hpp>
#include <span>
#include <tiff/image.hpp>
#include <variant>
#include <vector>

namespace vm::raw::tiffraw {

using Bytes = std::span<const std::uint8_t>;

// How integer samples of widths other than 8 and 16 bits are laid out.
enum class Packing : std::uint8_t {
    MsbFirst = 0,   // packed, most significant bit first (standard TIFF)
    LsbFirst = 1,   // packed, least significant bit first
    Word16 = 2,     // one sample per 16-bit word in the file's byte order
    Words32Msb = 3  // MSB first inside 32-bit words stored in the file's byte order
};

// The decoded samples of one chunk: cw × ch × s_c values.
using ChunkPx = std::variant<std::vector<std::uint16_t>, std::vector<float>>;

Result<RawData> read_image_in(bool header_only, Bytes file, const tiff::ImageInfo& layout, bool big_endian,
                              Packing packing);
Result<RawData> read_image(Bytes file, const tiff::ImageInfo& layout, bool big_endian, Packing packing);
// The rows of the picture whose stored data the file does not hold, when there are any: rows of an
// uncompressed chunk past the end of the file or of its byte count, and every row of a compressed chunk
// that is cut. The decoders above read such rows as zeros; every decoder that reads through them sets its
// image's `shortfall` from this.
std::optional<Shortfall> shortfall(Bytes file, const tiff::ImageInfo& layout, Packing packing);
// The number of samples W × H × s after the layout checks.
Result<std::uint64_t> check_image(Bytes file, const tiff::ImageInfo& layout);
Result<ChunkPx> unpack_chunk(Bytes chunk, bool big_endian, Packing packing, std::uint32_t cw,
                             std::uint32_t ch, std::uint32_t samples, std::uint32_t bits, bool floating,
                             std::uint16_t predictor);

}  // namespace vm::raw::tiffraw

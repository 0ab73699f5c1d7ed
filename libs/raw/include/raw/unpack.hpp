// Helpers shared by the strip and tile reader and the maker decoders: zlib inflate under an output
// cap, the floating-point predictor, and 32-bit word reordering before an MSB-first bit reader.
#pragma once

#include <cstdint>
#include <raw/error.hpp>
#include <span>
#include <vector>

namespace vm::raw::unpack {

// Inflates one zlib stream. Output that would pass `max_out` bytes, a bad header, a corrupt or a
// truncated stream fail with Corrupt "deflate: {}".
Result<std::vector<std::uint8_t>> inflate(std::span<const std::uint8_t> compressed, std::size_t max_out);

// Undoes the floating-point predictor of one row in place: byte differencing at distance `distance`,
// then regrouping of `bytes_per_sample` byte planes of `samples` bytes into big-endian samples.
void undo_float_predictor(std::span<std::uint8_t> row, std::size_t samples, std::size_t bytes_per_sample,
                          std::size_t distance);

// 4-byte words in big-endian order (little-endian files have each word reversed); a short last word
// is padded with zeros.
std::vector<std::uint8_t> unpack_words32_msb(std::span<const std::uint8_t> packed, bool big_endian);

}  // namespace vm::raw::unpack

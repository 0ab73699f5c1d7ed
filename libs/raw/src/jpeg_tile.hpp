// Lossy JPEG tiles of DNG files through the platform JPEG decoder.
#pragma once

#include <cstdint>
#include <raw/error.hpp>
#include <span>
#include <vector>

namespace vm::raw::detail {

// cw × ch × samples 16-bit values (0-255, unscaled) from one baseline JPEG tile, decoded to grey when
// samples is 1 and to RGB otherwise.
Result<std::vector<std::uint16_t>> decode_lossy_tile(std::span<const std::uint8_t> bytes, std::uint32_t cw,
                                                     std::uint32_t ch, std::uint32_t samples);

}  // namespace vm::raw::detail

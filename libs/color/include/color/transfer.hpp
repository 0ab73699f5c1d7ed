// The sRGB transfer curve as two process-wide tables, built on first use.
#pragma once

#include <array>
#include <cstdint>

namespace vm::color::transfer {

inline constexpr int kEncSize = 16384;

// Linear value of each 8-bit sRGB code.
const std::array<float, 256>& dec_lut();

// 8-bit sRGB code of the linear value (i / 16383)^2: indexed by the square root of the linear
// value, so that the dark range gets more entries.
const std::array<std::uint8_t, kEncSize>& enc_lut();

// The encode table's index of a linear value: round(sqrt(clamp(L, 0, 1)) * 16383).
// NaN reads entry 0.
int enc_index(float linear);

// enc_lut()[enc_index(linear)].
std::uint8_t encode(float linear);

}  // namespace vm::color::transfer

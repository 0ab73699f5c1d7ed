#pragma once
// Half-precision numbers as the denoised-picture file stores them.

#include <array>
#include <cstdint>

namespace vm::denoise_core::product {

// The nearest half, ties to even; magnitudes too large for a half (infinities too) give ±65504, NaN
// gives +0, magnitudes below 2^-25 a zero of the same sign.
std::uint16_t to_f16(float value);
// The value of a half: infinities and NaNs read as ±65504.
float from_f16(std::uint16_t bits);
// from_f16 of every half, made once per process.
const std::array<float, 65536>& f16_table();

}  // namespace vm::denoise_core::product

#pragma once
// The exponential the softmax loops use (internal to the library).

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace vm::segment::ops::detail {

// e^x for x ≤ 0, written so that the compiler works several values at once: x = n · ln 2 + r with
// |r| ≤ ln 2 / 2, e^r from a polynomial of degree 7 (relative error about 1e-7), 2^n put together in the
// exponent bits. Below kExpFloor (where e^x is under 1.7e-38) the result is 0; NaN stays NaN.
constexpr float kExpFloor = -87.0f;
constexpr float kLog2e = 1.44269504f;
constexpr float kLn2High = 0.693359375f;    // ln 2 in few bits, so that n · kLn2High is exact
constexpr float kLn2Low = -2.12194440e-4f;  // the rest of ln 2
constexpr float kRoundMagic = 12582912.0f;  // 1.5 · 2^23: adding it rounds to an integer in the low bits
constexpr std::int32_t kExponentBias = 127;
constexpr int kMantissaBits = 23;
constexpr float kExpPoly[] = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f,
                              4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};

inline float exp_nonpositive(float value) {
    const float x = std::max(value, kExpFloor);
    const float t = x * kLog2e + kRoundMagic;
    const float n = t - kRoundMagic;
    const std::int32_t whole = std::bit_cast<std::int32_t>(t) - std::bit_cast<std::int32_t>(kRoundMagic);
    const float r = (x - n * kLn2High) - n * kLn2Low;
    float p = kExpPoly[0];
    for (std::size_t i = 1; i < std::size(kExpPoly); ++i) p = p * r + kExpPoly[i];
    const float er = (p * r) * r + r + 1.0f;
    const float e = er * std::bit_cast<float>((whole + kExponentBias) << kMantissaBits);
    return value < kExpFloor ? 0.0f : e;
}

}  // namespace vm::segment::ops::detail

#pragma once
// The seeded randomness of the scene painters: a cell hash, gradient noise and its octave sums.
// Everything is single precision; seeds and cell indices wrap modulo 2^32.

#include <cstdint>

namespace vm::scenes::noise {

// The mixed 32-bit hash of a seed and a cell, before it is folded to 24 bits. Defined here, as the
// painters call it and `hash01` and `smoothstep` for nearly every sample.
inline std::uint32_t hash_bits(std::uint32_t seed, std::int32_t ix, std::int32_t iy) noexcept {
    std::uint32_t h = (static_cast<std::uint32_t>(ix) * 0x8DA6B343u) ^
                      (static_cast<std::uint32_t>(iy) * 0xD8163841u) ^ (seed * 0xCB1AB31Fu);
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    return h;
}

// A value in [0, 1) for a seed and a cell: 0 for (0, 0, 0). The 32-bit hash folded to 24 bits.
inline float hash01(std::uint32_t seed, std::int32_t ix, std::int32_t iy) noexcept {
    const std::uint32_t h = hash_bits(seed, ix, iy);
    return static_cast<float>((h >> 15) ^ (h & 0xFFFFFFu)) * 0x1p-24f;
}

// Two-dimensional gradient noise, about −0.71 … 0.71, exactly 0 at every lattice point.
float noise(std::uint32_t seed, float x, float y) noexcept;

// Octave sums of noise, each normalised by the sum of its weights 0.5^k: `fbm` adds the noise at
// frequencies 2.03^k (seeds seed + 101k), `ridged` adds (1 − |1.4 noise|)^2 at frequencies 2.1^k
// (seeds seed + 131k). One octave of `fbm` is the noise itself.
float fbm(std::uint32_t seed, float x, float y, int octaves) noexcept;
float ridged(std::uint32_t seed, float x, float y, int octaves) noexcept;

// `noise`, `fbm` and `ridged` are built twice from the same arithmetic: for every x86-64 processor and,
// used where the processor has them, with the x86-64-v3 instructions. Both copies give the same bits.
// Whether this processor and build have the second copy.
bool wide_available() noexcept;
// Chooses the copy for the whole process (the second only where available); returns the previous
// choice. For comparing the two copies.
bool use_wide(bool wide) noexcept;

// Hermite step from e0 to e1 (e1 may be below e0 for a falling step), in [0, 1]; t is clamped as
// std::clamp does (a NaN stays NaN).
inline float smoothstep(float e0, float e1, float x) noexcept {
    const float r = (x - e0) / (e1 - e0);
    const float t = r < 0.0f ? 0.0f : 1.0f < r ? 1.0f : r;
    return t * t * (3.0f - 2.0f * t);
}

// fbm remapped to about 0 … 1, as several painters use it: fbm × 1.4 × 0.5 + 0.5.
inline float unit(float fbm_value) noexcept {
    return fbm_value * 1.4f * 0.5f + 0.5f;
}

}  // namespace vm::scenes::noise

#pragma once
// The painters' colour: three single-precision channels, linear light with sRGB primaries, and the
// decoding of the #RRGGBB constants the painters are written with.

#include <cstdint>

namespace vm::scenes {

struct Rgb {
    float r = 0, g = 0, b = 0;
    friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
    friend constexpr Rgb operator+(Rgb p, Rgb q) noexcept { return {p.r + q.r, p.g + q.g, p.b + q.b}; }
    friend constexpr Rgb operator-(Rgb p, Rgb q) noexcept { return {p.r - q.r, p.g - q.g, p.b - q.b}; }
    // Channel by channel.
    friend constexpr Rgb operator*(Rgb p, Rgb q) noexcept { return {p.r * q.r, p.g * q.g, p.b * q.b}; }
    friend constexpr Rgb operator*(Rgb p, float s) noexcept { return {p.r * s, p.g * s, p.b * s}; }
    friend constexpr Rgb operator*(float s, Rgb p) noexcept { return {s * p.r, s * p.g, s * p.b}; }
    constexpr Rgb& operator+=(Rgb q) noexcept { return *this = *this + q; }
};

// a + (b − a) × t, channel by channel.
constexpr Rgb mix(Rgb a, Rgb b, float t) noexcept {
    return a + (b - a) * t;
}

// An 8-bit sRGB channel value decoded to linear light with the standard sRGB curve, in single
// precision (c / 12.92 up to 0.04045, else ((c + 0.055) / 1.055)^2.4, c = value / 255).
float srgb8_to_linear(std::uint8_t value) noexcept;

// The colour written #RRGGBB, decoded to linear light.
Rgb hex(std::uint32_t rrggbb) noexcept;

}  // namespace vm::scenes

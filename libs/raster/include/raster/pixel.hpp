#pragma once
// Pixel types of the image buffer and the channel-wise arithmetic of the float pixel types.

#include <concepts>
#include <cstdint>

namespace vm::raster {

// One unsigned byte: masks and mattes.
using Gray8 = std::uint8_t;
// One 32-bit float: luminance planes, guides, masks.
using GrayF = float;

// Four bytes, sRGB-encoded red, green, blue and alpha: previews and screenshots.
struct Rgba8 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend constexpr bool operator==(const Rgba8&, const Rgba8&) = default;
};

// Three 32-bit floats: the working image (scene-linear Rec.2020).
struct RgbF {
    float r = 0, g = 0, b = 0;
    friend constexpr bool operator==(const RgbF&, const RgbF&) = default;
    friend constexpr RgbF operator+(RgbF p, RgbF q) noexcept { return {p.r + q.r, p.g + q.g, p.b + q.b}; }
    friend constexpr RgbF operator-(RgbF p, RgbF q) noexcept { return {p.r - q.r, p.g - q.g, p.b - q.b}; }
    friend constexpr RgbF operator*(RgbF p, float s) noexcept { return {p.r * s, p.g * s, p.b * s}; }
    friend constexpr RgbF operator*(float s, RgbF p) noexcept { return {s * p.r, s * p.g, s * p.b}; }
};

// Four 32-bit floats: overlays with alpha.
struct RgbaF {
    float r = 0, g = 0, b = 0, a = 0;
    friend constexpr bool operator==(const RgbaF&, const RgbaF&) = default;
    friend constexpr RgbaF operator+(RgbaF p, RgbaF q) noexcept {
        return {p.r + q.r, p.g + q.g, p.b + q.b, p.a + q.a};
    }
    friend constexpr RgbaF operator-(RgbaF p, RgbaF q) noexcept {
        return {p.r - q.r, p.g - q.g, p.b - q.b, p.a - q.a};
    }
    friend constexpr RgbaF operator*(RgbaF p, float s) noexcept {
        return {p.r * s, p.g * s, p.b * s, p.a * s};
    }
    friend constexpr RgbaF operator*(float s, RgbaF p) noexcept {
        return {s * p.r, s * p.g, s * p.b, s * p.a};
    }
};

static_assert(sizeof(Rgba8) == 4 && sizeof(RgbF) == 12 && sizeof(RgbaF) == 16);

// The float pixel types: channel-wise sums and differences, scaling by a float, and the zero pixel P{}.
template <class P>
concept FloatPixel = std::same_as<P, GrayF> || std::same_as<P, RgbF> || std::same_as<P, RgbaF>;

// Number of float channels of a float pixel type.
template <FloatPixel P>
inline constexpr std::size_t channels_v = sizeof(P) / sizeof(float);

}  // namespace vm::raster

#include <algorithm>
#include <base/cast.hpp>
#include <cmath>
#include <scenes/noise.hpp>
#include <scenes/strokes.hpp>

namespace vm::scenes::paint {

using noise::fbm;
using noise::hash01;
using noise::smoothstep;
using noise::unit;

namespace {

constexpr float kStarCells = 900.0f;
constexpr float kStarThreshold = 0.9965f;
constexpr float kStarRange = 0.0035f;
constexpr std::uint32_t kStarTintSeed = 99;
constexpr float kSlopeStep = 0.035f;
constexpr float kSnowReach = 1.1f;  // the largest 0.5 × (1.4 sn × 0.5 + 0.5) + 0.6

// The coarse two-octave profile height used only for the slope of the shading.
float coarse_height(const Terrain& layer, float position) noexcept {
    const float x = layer.scale * position;
    const float profile = layer.ridged ? 0.75f * noise::ridged(layer.seed, x, 0.37f, 2) +
                                             0.25f * (1.4f * fbm(layer.seed, 0.5f * x, 1.7f, 2) * 0.5f + 0.5f)
                                       : 1.4f * fbm(layer.seed, x, 0.37f, 2) * 0.5f + 0.5f;
    return layer.base + layer.amp * profile;
}

}  // namespace

Rgb sky(std::uint32_t seed, const Sky& s, float u, float v) noexcept {
    const float t = std::clamp((s.horizon_y - v) / s.horizon_y, 0.0f, 1.0f);
    Rgb colour = s.horizon + (s.zenith - s.horizon) * std::pow(t, 0.55f);

    const float du = u - s.sun_u;
    const float dv = v - s.sun_v;
    const float d = std::sqrt(du * du + dv * dv);
    colour += s.sun_color * s.glow * (0.9f * std::exp(-9.0f * d) + 0.35f * std::exp(-2.6f * d));

    if (s.disc > 0.0f) {
        const float a = smoothstep(0.028f, 0.0224f, d);
        colour = colour + (s.sun_color * s.disc - colour) * a;
    }

    if (s.clouds > 0.0f) {
        const float c = s.clouds;
        const float n = unit(fbm(seed ^ 0xC10Du, 1.7f * u + 3.0f, 5.5f * v, 6));
        const float cover = smoothstep(0.0f, 0.12f, t) * smoothstep(1.0f - c, 1.25f - c, n);
        if (cover > 0.0f) {
            const float m = unit(fbm(seed ^ 0xED9Eu, 6.0f * u, 14.0f * v, 3));
            const float lit = 0.35f * m + 2.5f * std::exp(-2.2f * d);
            const Rgb cloud =
                s.cloud_color * (0.55f + 0.3f * m) + s.sun_color * std::min(s.glow, 1.2f) * lit * 0.5f;
            colour = colour + (cloud - colour) * 0.92f * cover;
        }
    }

    if (s.stars > 0.0f) {
        const auto cx = base::saturating_cast<std::int32_t>(u * kStarCells);
        const auto cy = base::saturating_cast<std::int32_t>(v * kStarCells);
        const float r = hash01(seed ^ 0x5A5Au, cx, cy);
        if (r > kStarThreshold) {
            const float sr = (r - kStarThreshold) / kStarRange;
            const float tint = hash01(kStarTintSeed, cx, cy);
            const float b = s.stars * (sr * sr) * 1.6f * std::sqrt(t);
            colour.r += b * (0.8f + 0.2f * tint);
            colour.g += b * (0.85f + 0.05f * tint);
            colour.b += b * (1.0f - 0.25f * tint);
        }
    }
    return colour;
}

float ridge_line(const Terrain& layer, float horizon_y, float u) noexcept {
    const float x = layer.scale * u;
    float p = 0;
    if (layer.ridged) {
        const float low = fbm(layer.seed, 0.5f * x, 1.7f, 3);
        const float crest = noise::ridged(layer.seed, x, 0.37f, 4);
        p = 0.75f * crest + 0.25f * (1.4f * low * 0.5f + 0.5f);
    } else {
        p = unit(fbm(layer.seed, x, 0.37f, 5));
    }
    return horizon_y - (layer.base + layer.amp * p);
}

// The profile p of ridge_line is at most 1: |noise| stays below 1 / 1.4 (its bound is √2 / 2), so an
// octave sum of it remapped by `unit` stays below 1, and each crest (1 − |1.4 s|)² lies in [0, 1], so
// their weighted mean does too. Rounding is monotonic, so horizon_y − (base + amp × p) is at least
// horizon_y − (base + amp) as computed here.
float ridge_floor(const Terrain& layer, float horizon_y) noexcept {
    return horizon_y - (layer.base + layer.amp);
}

Rgb terrain(const Terrain& layer, Rgb light, Rgb haze_color, float u, float v, float ridge_y,
            float sun_x) noexcept {
    const float depth = std::max(v - ridge_y, 0.0f);
    const float side = sun_x - u;
    const float sign = side >= 0.0f ? 1.0f : -1.0f;
    const float xw = u + 0.03f * 1.4f * fbm(layer.seed ^ 0x1Fu, 7.0f * u, 7.0f * v, 2) + sign * 0.15f * depth;

    const float ha = coarse_height(layer, xw - kSlopeStep);
    const float hb = coarse_height(layer, xw + kSlopeStep);
    const float slope = std::clamp((hb - ha) / 0.07f * std::tanh(10.0f * side) * 1.6f, -1.0f, 1.0f);
    const float contrast = std::max(1.0f - 1.6f * layer.haze, 0.15f);
    const float shade = (1.0f - 0.5f * smoothstep(0.0f, 0.6f, depth)) * slope * contrast;

    const float tex = fbm(layer.seed ^ 0x4Du, 38.0f * u, 38.0f * v, 4) * 1.4f * 0.12f;
    const float lum = std::max(0.62f + 0.38f * shade + tex, 0.05f) * (1.0f - std::min(2.5f * depth, 0.45f));
    Rgb colour = layer.rock * lum + layer.rock * light * 0.35f * std::max(shade, 0.0f);

    // The snow line never reaches below snow × 1.1 × 0.18 (its noise term is at most 1), so deeper
    // samples skip its noise.
    if (layer.snow > 0.0f && depth < layer.snow * kSnowReach * 0.18f) {
        const float sn = fbm(layer.seed ^ 5u, 9.0f * u, 4.0f * v, 3);
        const float line = layer.snow * (0.5f * (1.4f * sn * 0.5f + 0.5f) + 0.6f) * 0.18f *
                           (1.0f - 0.3f * smoothstep(0.0f, 0.18f, depth));
        if (line > depth) {
            const float a = std::clamp(0.55f + 0.45f * shade, 0.0f, 1.0f);
            const Rgb white{0.55f + a * (light.r + 0.35f - 0.55f), 0.6f + a * (light.g + 0.35f - 0.6f),
                            0.72f + a * (light.b + 0.4f - 0.72f)};
            colour = colour + (white - colour) * 0.95f;
        }
    }
    return colour + (haze_color - colour) * layer.haze;
}

}  // namespace vm::scenes::paint

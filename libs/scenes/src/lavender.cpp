// Lavender rows in perspective, a lone tree on the horizon and an evening sky with a low sun.

#include <algorithm>
#include <cmath>
#include <scenes/noise.hpp>
#include <scenes/painters.hpp>

namespace vm::scenes::paint {

using noise::fbm;
using noise::hash01;
using noise::smoothstep;

namespace {

constexpr float kHorizon = 0.45f;
constexpr float kBeyondCrown = 1.4f;

const Rgb kCrownEdge = hex(0x1A2412);
const Rgb kCrownCentre = hex(0x3A4A1C);
const Rgb kTrunk = hex(0x1A1410);
const Rgb kDarkLavender = hex(0x5A3A9A);
const Rgb kLightLavender = hex(0x9A70D8);
const Rgb kSoil = hex(0x3A3A1E);
const Rgb kSunlight = hex(0xFFB070);
const Rgb kHaze = hex(0xE8B8A0);

}  // namespace

Rgb lavender(const SceneCtx& ctx, float u, float v) noexcept {
    const std::uint32_t seed = ctx.seed;
    const float tx = ctx.aspect * (0.22f + 0.1f * hash01(seed, 2, 7));
    const float dx = u - tx;
    const float ex = dx / 0.09f;
    const float ey = (v - 0.34f) / 0.075f;
    // The crown's noise moves its edge by at most 0.35 × 0.99: samples far outside skip it.
    if (ex * ex + ey * ey < kBeyondCrown) {
        const float nc = fbm(seed, 30.0f * u, 30.0f * v, 3);
        const float e = ex * ex + ey * ey + 0.35f * (1.4f * nc);
        if (e < 1.0f) return kCrownEdge + (kCrownCentre - kCrownEdge) * (0.3f * (1.0f - e));
    }
    if (0.39f < v && v < 0.454f && std::fabs(dx) < 0.006f) return kTrunk;

    if (v > kHorizon) {
        const float d = v - kHorizon;
        const float x = (u - 0.5f * ctx.aspect) / (d + 0.004f);
        const float z = 0.06f / (d + 0.002f);
        const float n = fbm(seed ^ 0x1Au, 3.0f * x, 3.0f * z, 3);
        const float m = std::clamp(1.4f * n * 0.5f + 0.5f, 0.0f, 1.0f);
        const float s1 = smoothstep(0.0f, 0.08f, d);
        const float s2 = smoothstep(0.0f, 0.2f, d);
        const float w =
            (s1 * std::sin(9.0f * x) + 0.3f * (1.0f - s1) + (1.0f - s2) * (1.4f * n * 0.4f) + 0.4f) / 0.6f;
        const float r = smoothstep(0.0f, 1.0f, w);
        const float q = smoothstep(0.0f, 0.5f, d);
        const float brightness = 0.55f + 0.6f * q;
        const Rgb flowers = kDarkLavender + (kLightLavender - kDarkLavender) * m;
        Rgb colour = (kSoil + (flowers - kSoil) * r) * brightness;
        colour += 0.18f * std::exp(-8.0f * d) * kSunlight;
        const float h = 0.6f * std::exp(-25.0f * d);
        return colour + (kHaze - colour) * h;
    }

    const Sky sky{ctx.aspect * (0.6f + 0.2f * hash01(seed, 1, 7)),
                  0.37f,
                  hex(0x4A6EA8),
                  hex(0xFFC896),
                  kHorizon,
                  kSunlight,
                  18.0f,
                  1.2f,
                  0.3f,
                  hex(0xA89AB8),
                  0.0f};
    return paint::sky(seed, sky, u, v);
}

}  // namespace vm::scenes::paint

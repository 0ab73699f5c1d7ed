// Aurora over a ridge at night: two dark mountain layers lit green, a star sky with a curtain of
// light, and a still lake mirroring it.

#include <algorithm>
#include <cmath>
#include <scenes/noise.hpp>
#include <scenes/painters.hpp>

namespace vm::scenes::paint {

using noise::fbm;
using noise::smoothstep;

namespace {

constexpr float kHorizon = 0.64f;
constexpr float kWaterline = 0.69f;
constexpr float kRippleScale = 0.10000002f;  // three steps above 0.1
constexpr float kTerrainDim = 0.35f;

const Rgb kMountainLight = hex(0x2C8A60);
const Rgb kHaze = hex(0x0A1418);
const Rgb kCurtain = hex(0x2CFF8A);
const Rgb kFringe = hex(0xA040FF);
const Rgb kWater = 0.25f * hex(0x020408);
const Rgb kNearRock = hex(0x0A0E12);
const Rgb kFarRock = hex(0x1A2430);
const Sky kSky{-5.0f, 5.0f, hex(0x03060F), hex(0x0D2230), kHorizon, hex(0x000000),
               0.0f,  0.0f, 0.0f,          hex(0x000000), 1.2f};

Rgb land(std::uint32_t seed, float u, float v) noexcept {
    const Terrain layers[] = {Terrain{0.03f, 0.05f, 2.2f, kNearRock, 0.0f, 0.0f, seed + 3u, false},
                              Terrain{0.07f, 0.2f, 1.2f, kFarRock, 0.1f, 0.9f, seed + 2u, true}};
    for (const Terrain& layer : layers) {
        const float ridge_y = ridge_line(layer, kHorizon, u);
        if (v >= ridge_y) return kTerrainDim * terrain(layer, kMountainLight, kHaze, u, v, ridge_y, u + 1.0f);
    }
    const Rgb base = sky(seed, kSky, u, v);
    const float e = 1.4f * 0.12f * noise::fbm_recent(seed ^ 0xA0u, 0.9f * u, 1.0f, 4) + 0.4f;
    const float d = e - v;
    const float w = noise::fbm_recent(seed ^ 0xC2u, 3.0f * u, 0.3f, 3);
    const float rays = std::fabs(noise::noise(seed ^ 0xB1u, 38.0f * u, 1.5f * v)) * 0.45f * 1.6f + 0.55f;
    const float below = d / 0.018f;
    const float fall = d > 0.0f ? std::exp(-d / 0.16f) : std::exp(-(below * below));
    const float green = rays * fall * (0.56f * w + 0.6f) * 2.2f;
    const float fringe = smoothstep(0.06f, 0.30f, d) * fall * 1.4f;
    return base + green * kCurtain + fringe * kFringe;
}

}  // namespace

Rgb aurora(const SceneCtx& ctx, float u, float v) noexcept {
    const std::uint32_t seed = ctx.seed;
    if (v <= kWaterline) return land(seed, u, v);
    const float dv = v - kWaterline;
    const float r = fbm(seed ^ 0xAAu, 9.0f * u, 60.0f * dv / (0.05f + dv), 4) * 1.4f * kRippleScale;
    const float ry = std::max(kWaterline - dv + (10.0f * dv + 0.2f) * 0.016f * r, 0.0f);
    const float rx = u + 0.02f * r * (6.0f * dv + 0.1f);
    return kWater + land(seed, rx, ry) * (0.55f + 0.4f * (1.0f - std::min(3.0f * dv, 1.0f)));
}

}  // namespace vm::scenes::paint

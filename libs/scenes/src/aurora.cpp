// Aurora over a ridge at night: two dark mountain layers lit green, a star sky with a curtain of
// light, and a still lake mirroring it.

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <scenes/noise.hpp>
#include <scenes/painters.hpp>
#include <span>
#include <vector>

#include "columns.hpp"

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

// What the land and the curtain are at one u: the layers' ridge lines, the curtain's lower edge and
// its strength.
struct Column {
    std::array<float, 2> ridges{};
    float edge = 0, strength = 0;
};

// Everything a sample of one scene shares: built once per painter call or canvas.
struct Night {
    std::uint32_t seed;
    std::array<Terrain, 2> layers;
    std::array<float, 2> floors;  // per layer, the v above which no sample lies on it

    explicit Night(std::uint32_t scene_seed)
        : seed(scene_seed),
          layers{Terrain{0.03f, 0.05f, 2.2f, kNearRock, 0.0f, 0.0f, scene_seed + 3u, false},
                 Terrain{0.07f, 0.2f, 1.2f, kFarRock, 0.1f, 0.9f, scene_seed + 2u, true}},
          floors{ridge_floor(layers[0], kHorizon), ridge_floor(layers[1], kHorizon)} {}

    float edge(float u) const noexcept { return 1.4f * 0.12f * fbm(seed ^ 0xA0u, 0.9f * u, 1.0f, 4) + 0.4f; }
    float strength(float u) const noexcept { return fbm(seed ^ 0xC2u, 3.0f * u, 0.3f, 3); }

    Column column(float u) const noexcept {
        return {
            {ridge_line(layers[0], kHorizon, u), ridge_line(layers[1], kHorizon, u)}, edge(u), strength(u)};
    }

    // The land and sky at (u, v); `column`, when given, holds what they are at u.
    Rgb land(float u, float v, const Column* column) const noexcept {
        for (std::size_t i = 0; i < layers.size(); ++i) {
            if (v < floors[i]) continue;
            const float ridge_y = column ? column->ridges[i] : ridge_line(layers[i], kHorizon, u);
            if (v >= ridge_y)
                return kTerrainDim * terrain(layers[i], kMountainLight, kHaze, u, v, ridge_y, u + 1.0f);
        }
        const Rgb base = sky(seed, kSky, u, v);
        const float e = column ? column->edge : edge(u);
        const float d = e - v;
        const float w = column ? column->strength : strength(u);
        const float rays = std::fabs(noise::noise(seed ^ 0xB1u, 38.0f * u, 1.5f * v)) * 0.45f * 1.6f + 0.55f;
        const float below = d / 0.018f;
        const float fall = d > 0.0f ? std::exp(-d / 0.16f) : std::exp(-(below * below));
        const float green = rays * fall * (0.56f * w + 0.6f) * 2.2f;
        const float fringe = smoothstep(0.06f, 0.30f, d) * fall * 1.4f;
        return base + green * kCurtain + fringe * kFringe;
    }

    // The scene at (u, v): the land down to the waterline, below it the lake mirroring it.
    Rgb at(float u, float v, const Column* column) const noexcept {
        if (v <= kWaterline) return land(u, v, column);
        const float dv = v - kWaterline;
        const float r = fbm(seed ^ 0xAAu, 9.0f * u, 60.0f * dv / (0.05f + dv), 4) * 1.4f * kRippleScale;
        const float ry = std::max(kWaterline - dv + (10.0f * dv + 0.2f) * 0.016f * r, 0.0f);
        const float rx = u + 0.02f * r * (6.0f * dv + 0.1f);
        return kWater + land(rx, ry, nullptr) * (0.55f + 0.4f * (1.0f - std::min(3.0f * dv, 1.0f)));
    }
};

// The night scene with the ridge lines and the curtain kept per sample column.
class AuroraCanvas final : public Canvas {
  public:
    AuroraCanvas(const SceneCtx& ctx, std::span<const float> columns_u)
        : night_(ctx.seed),
          columns_(per_column<Column>(columns_u, [this](float u) { return night_.column(u); })) {}
    Rgb at(std::size_t column, float u, float v) const noexcept override {
        return night_.at(u, v, &columns_[column]);
    }

  private:
    Night night_;
    std::vector<Column> columns_;
};

}  // namespace

Rgb aurora(const SceneCtx& ctx, float u, float v) noexcept {
    return Night(ctx.seed).at(u, v, nullptr);
}

std::unique_ptr<const Canvas> aurora_canvas(const SceneCtx& ctx, std::span<const float> columns_u) {
    return std::make_unique<const AuroraCanvas>(ctx, columns_u);
}

}  // namespace vm::scenes::paint

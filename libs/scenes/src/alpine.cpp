// Mountain lake: three mountain layers, conifers on the shore and a lake mirroring them.

#include <algorithm>
#include <array>
#include <base/cast.hpp>
#include <cmath>
#include <memory>
#include <scenes/noise.hpp>
#include <scenes/painters.hpp>
#include <span>
#include <vector>

#include "columns.hpp"

namespace vm::scenes::paint {

using noise::fbm;
using noise::hash01;

namespace {

constexpr float kHorizon = 0.62f;
constexpr float kWaterline = 0.655f;
constexpr float kTreeColumn = 0.035f;
constexpr float kTreePresence = 0.55f;
// Every tree lies within these v: feet at most 0.01 below the waterline, at most 0.16 × 1.25 tall (with
// a margin for rounding). Samples outside skip the trees.
constexpr float kTreesTop = 0.45f;
constexpr float kTreesFoot = 0.67f;
constexpr float kGlintScale = 0.5499999523f;  // one step below 0.55

struct Variant {
    Rgb light, haze, zenith, horizon, sun_color, cloud_color, rock1, rock2, water;
    float disc, glow, stars;
    bool rim;
};

const Variant kSunrise{hex(0xFFC27A), hex(0xC8B8B0), hex(0x2F5C9E), hex(0xF2C08E),         hex(0xFFC27A),
                       hex(0x9AA4BE), hex(0x5D5A58), hex(0x7B7A86), hex(0x20303A) * 0.25f, 22.0f,
                       1.1f,          0.0f,          true};
const Variant kBlueHour{hex(0xFFB4A0), hex(0x5D668F), hex(0x0B1A3C), hex(0x6A6FA8),         hex(0xFF9A8A),
                        hex(0x303A60), hex(0x3A4466), hex(0x4D5A88), hex(0x1A2440) * 0.25f, 0.0f,
                        0.25f,         0.5f,          false};
const Rgb kTree = hex(0x0C140D);
const Rgb kFoothills = hex(0x24331F);

using Ridges = std::array<float, 3>;

// Everything a sample of one scene shares: built once per painter call or canvas.
struct Land {
    std::uint32_t seed;
    const Variant& variant;
    Sky sky;
    std::array<Terrain, 3> layers;
    Ridges floors;  // per layer, the v above which no sample lies on it

    // The land at (u, v); `ridges`, when given, holds the layers' ridge lines at u.
    Rgb at(float u, float v, const Ridges* ridges) const noexcept {
        // Trees on the shore stand in front of everything else.
        const std::int32_t c = base::saturating_cast<std::int32_t>(std::floor(u / kTreeColumn));
        bool inside = false;
        float k = 0;
        const bool near_trees = kTreesTop <= v && v <= kTreesFoot;
        for (std::int32_t d = -1; near_trees && d <= 1; ++d) {
            const auto i =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(c) + static_cast<std::uint32_t>(d));
            if (hash01(seed ^ 0x7EEu, i, 1) > kTreePresence) continue;
            const float base = kWaterline + 0.01f * hash01(seed, i, 4);
            const float height = 0.16f * (0.45f + 0.8f * hash01(seed, i, 3));
            const float top = base - height;
            if (!(top <= v && v <= base)) continue;
            const float fi = static_cast<float>(i);
            const float centre = (fi + hash01(seed, i, 2)) * kTreeColumn;
            const float w = (v - top) / height;
            const float hw =
                w * height * 0.26f * (0.75f + 0.25f * (0.5f + 0.5f * std::sin(22.0f * w + fi))) + 0.0015f;
            const float off = std::fabs(u - centre);
            if (hw > off) {
                const float ki = off / hw;
                k = inside ? std::min(k, ki) : ki;
                inside = true;
            }
        }
        if (inside) {
            const float rim = variant.rim ? 0.05f * (k * k * k) : 0.0f;
            return kTree + variant.light * rim;
        }
        for (std::size_t i = 0; i < layers.size(); ++i) {
            if (v < floors[i]) continue;
            const float ridge_y = ridges ? (*ridges)[i] : ridge_line(layers[i], kHorizon, u);
            if (v >= ridge_y)
                return terrain(layers[i], variant.light, variant.haze, u, v, ridge_y, sky.sun_u);
        }
        return paint::sky(seed, sky, u, v);
    }
};

Land make_land(const SceneCtx& ctx, bool blue_hour) noexcept {
    const std::uint32_t seed = ctx.seed;
    const Variant& var = blue_hour ? kBlueHour : kSunrise;
    const float sun_x = ctx.aspect * (0.2f + 0.6f * hash01(seed, 1, 7));
    const float sun_y = blue_hour ? 0.75f : 0.28f + 0.1f * hash01(seed, 2, 7);
    const float cover = blue_hour ? 0.0f : 0.35f + 0.2f * hash01(seed, 3, 7);
    Land land{seed,
              var,
              Sky{sun_x, sun_y, var.zenith, var.horizon, kHorizon, var.sun_color, var.disc, var.glow, cover,
                  var.cloud_color, var.stars},
              {Terrain{0.02f, 0.05f, 3.0f, kFoothills, 0.1f, 0.0f, seed + 4u, false},
               Terrain{0.08f, 0.16f, 1.6f, var.rock1, 0.18f, 0.7f, seed + 3u, true},
               Terrain{0.16f, 0.28f, 1.0f, var.rock2, 0.42f, 1.0f, seed + 2u, true}},
              {}};
    for (std::size_t i = 0; i < land.layers.size(); ++i)
        land.floors[i] = ridge_floor(land.layers[i], kHorizon);
    return land;
}

// The lake scene at (u, v): the land down to the waterline, below it the water mirroring the land.
Rgb lake(const Land& land, float u, float v, const Ridges* ridges) noexcept {
    if (v <= kWaterline) return land.at(u, v, ridges);
    const std::uint32_t seed = land.seed;
    const Variant& var = land.variant;
    const float sun_x = land.sky.sun_u;
    const float sun_y = land.sky.sun_v;

    const float dv = v - kWaterline;
    const float r = fbm(seed ^ 0xAAu, 9.0f * u, 60.0f * dv / (0.05f + dv), 4) * 1.4f * 0.25f;
    const float ry = std::max(kWaterline - dv + (10.0f * dv + 0.2f) * 0.025f * r, 0.0f);
    const float rx = u + 0.02f * r * (6.0f * dv + 0.1f);
    const Rgb refl = land.at(rx, ry, nullptr);
    const float k = 0.55f + 0.4f * (1.0f - std::min(3.0f * dv, 1.0f));
    Rgb colour = var.water + refl * k;

    const float g = std::exp(-std::max(14.0f - 8.0f * dv, 3.0f) * std::fabs(u - sun_x));
    if (g > 0.02f) {
        const auto cx = base::saturating_cast<std::int32_t>(700.0f * u);
        const auto cy = base::saturating_cast<std::int32_t>(1400.0f * v);
        const float h = hash01(seed ^ 0x61u, cx, cy);
        if (h > 0.93f - 0.1f * g && sun_y < kWaterline)
            colour += var.light * (h - 0.8f) * g * 6.0f * kGlintScale;
    }
    return colour;
}

// The lake with the ridge lines of the land's layers kept per sample column.
class AlpineCanvas final : public Canvas {
  public:
    AlpineCanvas(const SceneCtx& ctx, bool blue_hour, std::span<const float> columns_u)
        : land_(make_land(ctx, blue_hour)), ridges_(per_column<Ridges>(columns_u, [this](float u) {
              Ridges r{};
              for (std::size_t i = 0; i < land_.layers.size(); ++i)
                  r[i] = ridge_line(land_.layers[i], kHorizon, u);
              return r;
          })) {}
    Rgb at(std::size_t column, float u, float v) const noexcept override {
        return lake(land_, u, v, &ridges_[column]);
    }

  private:
    Land land_;
    std::vector<Ridges> ridges_;
};

}  // namespace

Rgb alpine_land(const SceneCtx& ctx, bool blue_hour, float u, float v) noexcept {
    return make_land(ctx, blue_hour).at(u, v, nullptr);
}

Rgb alpine(const SceneCtx& ctx, bool blue_hour, float u, float v) noexcept {
    return lake(make_land(ctx, blue_hour), u, v, nullptr);
}

std::unique_ptr<const Canvas> alpine_canvas(const SceneCtx& ctx, bool blue_hour,
                                            std::span<const float> columns_u) {
    return std::make_unique<const AlpineCanvas>(ctx, blue_hour, columns_u);
}

}  // namespace vm::scenes::paint

// Sea at sunset: a headland on one side, the sun low over the water, its reflection and glints.

#include <algorithm>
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
using noise::smoothstep;

namespace {

constexpr float kWaterline = 0.56f;
constexpr float kMirrorScale = 0.048999995f;
constexpr float kGlintScale = 0.78999996f;  // one step below 0.79

const Rgb kHeadlandLow = hex(0x1C1420);
const Rgb kHeadlandHigh = hex(0x3A2230);
const Rgb kHeadlandReflection = hex(0x120C14);
const Rgb kWater = 0.25f * hex(0x1A2040);
const Rgb kSun = hex(0xFFA050);

struct Headland {
    std::uint32_t seed;
    float aspect;
    bool left;

    float top(float x) const noexcept {
        const float dist = left ? x : aspect - x;
        const float f = fbm(seed, 4.0f * x, 0.0f, 4);
        return kWaterline - 0.18f * (1.0f - smoothstep(0.0f, 0.35f * aspect, dist)) * (0.56f * f + 0.8f);
    }
    static Rgb colour(float v) noexcept { return mix(kHeadlandLow, kHeadlandHigh, 2.0f * (kWaterline - v)); }
};

// Everything a sample of one scene shares: built once per painter call or canvas.
struct Coast {
    std::uint32_t seed;
    float sun_x, sun_y;
    Sky sky;
    Headland headland;

    explicit Coast(const SceneCtx& ctx)
        : seed(ctx.seed),
          sun_x(ctx.aspect * (0.35f + 0.3f * hash01(seed, 1, 7))),
          sun_y(0.5f - 0.05f * hash01(seed, 2, 7)),
          sky{sun_x, sun_y, hex(0x3B3F78), hex(0xFF9C55), kWaterline, kSun,
              30.0f, 1.6f,  0.45f,         hex(0x5A4A6A), 0.0f},
          headland{seed, ctx.aspect, hash01(seed, 5, 7) > 0.5f} {}

    // The scene at (u, v), where `top` is the headland's top at u.
    Rgb at(float u, float v, float top) const noexcept {
        if (v <= kWaterline) return v > top ? Headland::colour(v) : paint::sky(seed, sky, u, v);
        if (v < kWaterline + 0.3f * (kWaterline - top)) return kHeadlandReflection;

        const float dv = v - kWaterline;
        const float r = fbm(seed ^ 0xAAu, 9.0f * u, 60.0f * dv / (dv + 0.05f), 4) * 1.4f * 0.65f;
        const float rx = u + (6.0f * dv + 0.1f) * r * 0.02f;
        const float ry = std::max(kWaterline - dv + (10.0f * dv + 0.2f) * r * kMirrorScale, 0.0f);
        const Rgb mirrored =
            ry <= kWaterline && ry > headland.top(rx) ? Headland::colour(ry) : paint::sky(seed, sky, rx, ry);
        Rgb colour = kWater + mirrored * (0.55f + 0.4f * (1.0f - std::min(3.0f * dv, 1.0f)));

        const float g = std::exp(-std::max(14.0f - 8.0f * dv, 3.0f) * std::fabs(u - sun_x));
        const auto cx = base::saturating_cast<std::int32_t>(700.0f * u);
        const auto cy = base::saturating_cast<std::int32_t>(1400.0f * v);
        const float h = hash01(seed ^ 0x61u, cx, cy);
        if (sun_y < kWaterline && g > 0.02f && h > 0.93f - 0.1f * g)
            colour += kSun * (h - 0.8f) * g * 6.0f * kGlintScale;
        return colour;
    }
};

// The sea with the headland's top kept per sample column.
class SeaCanvas final : public Canvas {
  public:
    SeaCanvas(const SceneCtx& ctx, std::span<const float> columns_u)
        : coast_(ctx),
          tops_(per_column<float>(columns_u, [this](float u) { return coast_.headland.top(u); })) {}
    Rgb at(std::size_t column, float u, float v) const noexcept override {
        return coast_.at(u, v, tops_[column]);
    }

  private:
    Coast coast_;
    std::vector<float> tops_;
};

}  // namespace

Rgb sea(const SceneCtx& ctx, float u, float v) noexcept {
    const Coast coast(ctx);
    return coast.at(u, v, coast.headland.top(u));
}

std::unique_ptr<const Canvas> sea_canvas(const SceneCtx& ctx, std::span<const float> columns_u) {
    return std::make_unique<const SeaCanvas>(ctx, columns_u);
}

}  // namespace vm::scenes::paint

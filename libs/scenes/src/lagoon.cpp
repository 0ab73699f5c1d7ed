// Tropical lagoon: a palm over turquoise water deepening towards the horizon, foam along the shore
// and a band of sand, wet along the water line.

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
using noise::hash01;
using noise::smoothstep;

namespace {

constexpr float kHorizon = 0.42f;
constexpr float kCrownY = 0.18f;
constexpr float kCrownDrop = 0.1681f;  // 0.25 × 0.82², the trunk's lean at the crown
constexpr int kFronds = 9;
constexpr int kFrondPoints = 24;
// Beyond the widest frond point (0.0197): a margin for the bounding test of a frond.
constexpr float kFrondMargin = 0.025f;

const Rgb kTrunk{0.023153365f, 0.014443844f, 0.009134057f};
const Rgb kFrondBase = hex(0x0E2410);
const Rgb kFrondTip = hex(0x1A3A18);
const Rgb kDeepWater = hex(0x0D4A8A);
const Rgb kShallowWater = hex(0x30D0C8);
const Rgb kGlint{0.6f, 0.9f, 0.9f};
const Rgb kFoam = hex(0xF4F8F8);
const Rgb kDrySand = hex(0xF0DCB8);
const Rgb kWetSand = 0.9f * hex(0xC8B090);

// Radius of the frond disc at t = j / 24.
const std::array<float, kFrondPoints> kFrondRadii = [] {
    std::array<float, kFrondPoints> w{};
    for (int j = 0; j < kFrondPoints; ++j) {
        const float t = static_cast<float>(j) / static_cast<float>(kFrondPoints);
        w[static_cast<std::size_t>(j)] =
            0.002f + 0.022f * (1.0f - t) * (0.6f + 0.4f * std::fabs(std::sin(60.0f * t)));
    }
    return w;
}();

Sky lagoon_sky(const SceneCtx& ctx) noexcept {
    return Sky{
        0.8f * ctx.aspect, -0.2f, hex(0x1F6FD0), hex(0xB8E0F8), kHorizon, hex(0xFFFFFF), 0.0f, 0.25f, 0.4f,
        hex(0xFFFFFF),     0.0f};
}

// One frond of the palm's crown: a line of discs from the crown along its angle, drooping.
struct Frond {
    float length = 0, ca = 0, sa = 0;  // length, cosine and sine of the angle

    // The t of the first point of the frond that covers (u, v), or a negative value.
    float cover(float crown_x, float u, float v) const noexcept {
        // Every point lies within the box of the frond's ends, its droop and the widest disc.
        const float end_x = crown_x + ca * length;
        const float end_y = kCrownY + sa * length;
        if (u < std::min(crown_x, end_x) - kFrondMargin || u > std::max(crown_x, end_x) + kFrondMargin ||
            v < std::min(kCrownY, end_y) - kFrondMargin ||
            v > std::max(kCrownY, end_y) + 0.12f + kFrondMargin)
            return -1.0f;
        for (int j = 0; j < kFrondPoints; ++j) {
            const float t = static_cast<float>(j) / static_cast<float>(kFrondPoints);
            const float px = crown_x + ca * length * t;
            const float py = kCrownY + sa * length * t + 0.12f * (t * t);
            const float dx = u - px;
            const float dy = v - py;
            if (std::sqrt(dx * dx + dy * dy) < kFrondRadii[static_cast<std::size_t>(j)]) return t;
        }
        return -1.0f;
    }
};

struct Shore {
    float v = 0, foam = 0;
};

// Everything a sample of one scene shares: built once per painter call or canvas.
struct Lagoon {
    std::uint32_t seed;
    float aspect;
    float crown_x;
    std::array<Frond, kFronds> fronds;
    Sky sky;

    explicit Lagoon(const SceneCtx& ctx)
        : seed(ctx.seed), aspect(ctx.aspect), crown_x(0.86f * ctx.aspect - kCrownDrop), sky(lagoon_sky(ctx)) {
        for (std::size_t i = 0; i < fronds.size(); ++i) {
            const int k = static_cast<int>(i);
            const float length = 0.22f + 0.06f * hash01(seed, k + 60, 7);
            const float angle = 0.7f * static_cast<float>(k) - 2.9f + 0.2f * hash01(seed, k + 50, 7);
            fronds[i] = {length, std::cos(angle), std::sin(angle)};
        }
    }

    // The v of the shore line and the strength of the foam along it at u.
    Shore shore(float u) const noexcept {
        const float nsh = fbm(seed, 6.0f * u, 0.0f, 3);
        return {0.68f + 0.04f * std::sin(3.0f * u + 5.0f * hash01(seed, 1, 7)) + 0.02f * (1.4f * nsh),
                0.6f + 0.4f * noise::noise(seed, 60.0f * u, 0.0f)};
    }

    // The scene at (u, v), where `at_u` is shore(u).
    Rgb at(float u, float v, const Shore& at_u) const noexcept {
        const float shore_v = at_u.v;
        const float lean = 1.0f - v;
        if (v > kCrownY &&
            std::fabs(u - (0.86f * aspect - 0.25f * (lean * lean))) < 0.012f * (0.6f + 0.6f * v))
            return kTrunk;

        for (const Frond& frond : fronds) {
            const float t = frond.cover(crown_x, u, v);
            if (t >= 0.0f) return kFrondBase + (kFrondTip - kFrondBase) * t;
        }

        if (v <= kHorizon) return paint::sky(seed, sky, u, v);

        if (v < shore_v) {
            const float dv = v - kHorizon;
            const float d = dv / (shore_v - kHorizon);
            const float pd = std::pow(d, 1.4f);
            const float ng = fbm(seed ^ 3u, 30.0f * u, 40.0f * v, 3);
            const float c = std::pow(1.4f * ng * 0.5f + 0.5f, 3.0f) * d * 0.35f;
            const Rgb water = kDeepWater + (kShallowWater - kDeepWater) * pd + c * kGlint;
            const float f = at_u.foam * smoothstep(shore_v - 0.012f, shore_v, v);
            Rgb colour = water + (kFoam - water) * f;
            const Rgb refl = paint::sky(seed, sky, u, kHorizon - 0.8f * dv);
            colour += 0.25f * (1.0f - d) * refl;
            return colour;
        }

        const float nd = fbm(seed ^ 4u, 80.0f * u, 80.0f * v, 3);
        const float g = 0.9f + 0.12f * (1.4f * nd);
        const Rgb dry = g * kDrySand;
        const float wet = smoothstep(shore_v + 0.04f, shore_v, v);
        return dry + (kWetSand - dry) * wet;
    }
};

// The lagoon with the shore line kept per sample column.
class LagoonCanvas final : public Canvas {
  public:
    LagoonCanvas(const SceneCtx& ctx, std::span<const float> columns_u)
        : lagoon_(ctx), shores_(per_column<Shore>(columns_u, [this](float u) { return lagoon_.shore(u); })) {}
    Rgb at(std::size_t column, float u, float v) const noexcept override {
        return lagoon_.at(u, v, shores_[column]);
    }

  private:
    Lagoon lagoon_;
    std::vector<Shore> shores_;
};

}  // namespace

Rgb lagoon(const SceneCtx& ctx, float u, float v) noexcept {
    const Lagoon lagoon(ctx);
    return lagoon.at(u, v, lagoon.shore(u));
}

std::unique_ptr<const Canvas> lagoon_canvas(const SceneCtx& ctx, std::span<const float> columns_u) {
    return std::make_unique<const LagoonCanvas>(ctx, columns_u);
}

}  // namespace vm::scenes::paint

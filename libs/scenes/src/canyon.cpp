// Canyon: two walls of banded red rock closing in towards a V of sky, the left one in sunlight.

#include <algorithm>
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

const Rgb kDarkRock = hex(0xA8401C);
const Rgb kLightRock = hex(0xE89050);
const Rgb kHighlight = hex(0xE8C8A0);
const Rgb kBounce{0.017295418f, 0.008217381f, 0.01403648f};  // 0.12 × #6A4A60

// Everything a sample of one scene shares: built once per painter call or canvas.
struct Gorge {
    std::uint32_t seed;
    float aspect;
    float cx;  // the u of the V's axis
    Sky sky;

    explicit Gorge(const SceneCtx& ctx)
        : seed(ctx.seed),
          aspect(ctx.aspect),
          cx(ctx.aspect * (0.5f + 0.1f * (hash01(seed, 1, 7) - 0.5f))),
          sky{0.8f * ctx.aspect, -0.1f, hex(0x1E5AA8), hex(0x9AC4E8), 0.5f, hex(0xFFE0B0), 0.0f, 0.3f, 0.2f,
              hex(0xE8EEF4),     0.0f} {}

    // The v of the walls' rim at u.
    float rim(float u) const noexcept {
        const float nr = fbm(seed, 3.0f * u, 0.0f, 5);
        return 0.55f - 0.9f * std::fabs(u - cx) / aspect + 0.08f * (1.4f * nr);
    }

    // The scene at (u, v), where `rim_v` is rim(u).
    Rgb at(float u, float v, float rim_v) const noexcept {
        if (v <= rim_v) return paint::sky(seed, sky, u, v);

        const float ns = fbm(seed ^ 2u, 2.0f * u, 2.0f * v, 4);
        const float nt = fbm(seed ^ 9u, 40.0f * u, 40.0f * v, 3);
        const float band = std::pow(0.5f + 0.5f * std::sin(70.0f * v + 3.0f * (1.4f * ns)), 1.5f);
        const float hl = 0.5f * smoothstep(0.8f, 1.0f, band);
        Rgb rock = kDarkRock + (kLightRock - kDarkRock) * band;
        rock = rock + (kHighlight - rock) * hl;

        const float depth = std::max(0.0f, v - rim_v);
        const bool sunlit = u < cx;
        const float shade = std::max(sunlit ? 1.0f - 0.6f * depth : 0.35f - 0.2f * depth, 0.08f);
        const float g = 0.9f + 0.2f * (1.4f * nt);
        const Rgb colour = rock * (g * shade);
        return sunlit ? colour : colour + kBounce;
    }
};

// The canyon with the rim kept per sample column.
class CanyonCanvas final : public Canvas {
  public:
    CanyonCanvas(const SceneCtx& ctx, std::span<const float> columns_u)
        : gorge_(ctx), rims_(per_column<float>(columns_u, [this](float u) { return gorge_.rim(u); })) {}
    Rgb at(std::size_t column, float u, float v) const noexcept override {
        return gorge_.at(u, v, rims_[column]);
    }

  private:
    Gorge gorge_;
    std::vector<float> rims_;
};

}  // namespace

Rgb canyon(const SceneCtx& ctx, float u, float v) noexcept {
    const Gorge gorge(ctx);
    return gorge.at(u, v, gorge.rim(u));
}

std::unique_ptr<const Canvas> canyon_canvas(const SceneCtx& ctx, std::span<const float> columns_u) {
    return std::make_unique<const CanyonCanvas>(ctx, columns_u);
}

}  // namespace vm::scenes::paint

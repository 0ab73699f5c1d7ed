// Desert dunes: five crest lines under a clear sky, lit from the sun's side, with wind ripples.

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
using noise::hash01;
using noise::smoothstep;

namespace {

constexpr std::size_t kDunes = 5;
constexpr float kSlopeStep = 0.001f;

const Rgb kFarSand = hex(0xB4562A);
const Rgb kNearSand = hex(0xF2A55C);
const Rgb kShadowAmbient = hex(0x5E3A3A);
const Rgb kHaze = hex(0xE8C8B0);

struct Dune {
    std::uint32_t seed;
    float k, phase, frequency, amplitude, offset, lift;

    Dune(std::uint32_t scene_seed, int index)
        : seed(scene_seed + static_cast<std::uint32_t>(index)),
          k(static_cast<float>(index)),
          phase(6.0f * hash01(scene_seed, 10 + index, 7)),
          frequency(1.3f + 0.6f * k),
          amplitude(0.16f - 0.02f * k),
          offset(0.05f + 0.085f * k),
          lift(0.08f * k) {}

    // The dune's rise above its base line at x.
    float rise(float x) const noexcept {
        const float wave = std::sin(phase + frequency * x + 0.56f * fbm(seed, 0.8f * x, k, 3));
        return amplitude * (1.0f - std::pow(std::fabs(wave), 0.6f)) + offset;
    }
    float crest(float x) const noexcept { return 0.98f - lift - rise(x); }
    // How much the slope at x faces the sun, 0 … 1.
    float light(float x) const noexcept {
        return std::clamp((rise(x + kSlopeStep) - rise(x - kSlopeStep)) / -0.002f * 1.2f + 0.5f, 0.0f, 1.0f);
    }
};

// What a dune is at one u.
struct DuneColumn {
    float crest = 0, light = 0;
};
using Column = std::array<DuneColumn, kDunes>;

// Everything a sample of one scene shares: built once per painter call or canvas.
struct Field {
    std::uint32_t seed;
    std::array<Dune, kDunes> dunes;
    Sky sky;

    explicit Field(const SceneCtx& ctx)
        : seed(ctx.seed),
          dunes{Dune(ctx.seed, 0), Dune(ctx.seed, 1), Dune(ctx.seed, 2), Dune(ctx.seed, 3),
                Dune(ctx.seed, 4)},
          sky{ctx.aspect * (0.1f + 0.25f * hash01(ctx.seed, 1, 7)),
              0.12f,
              hex(0x2A64B8),
              hex(0xCFD9E6),
              0.42f,
              hex(0xFFD29A),
              0.0f,
              0.5f,
              0.0f,
              hex(0xFFFFFF),
              0.0f} {}

    // The scene at (u, v); `column`, when given, holds the dunes at u.
    Rgb at(float u, float v, const Column* column) const noexcept {
        for (std::size_t index = 0; index < dunes.size(); ++index) {
            const Dune& dune = dunes[index];
            const float c = column ? (*column)[index].crest : dune.crest(u);
            if (v < c) continue;
            const float light = column ? (*column)[index].light : dune.light(u);
            const float s = std::sin(260.0f * u + 90.0f * v + 8.0f * 1.4f * fbm(seed, 3.0f * u, 3.0f * v, 3));
            const float rip = (0.5f * s + 0.5f) * 0.08f + 1.05f;
            const float w = std::clamp(1.0f - 3.0f * (v - c), 0.2f, 1.0f);
            const Rgb sand = kFarSand + (kNearSand - kFarSand) * w;
            const Rgb lit = sand * rip;
            const Rgb shadow = sand * 0.28f + (kShadowAmbient - sand * 0.28f) * 0.45f;
            const float t = smoothstep(0.35f, 0.65f, light);
            const Rgb colour = (shadow + (lit - shadow) * t) * 0.9f;
            const float h = 0.45f * dune.k / 5.0f;
            return colour + (kHaze - colour) * h;
        }
        return paint::sky(seed, sky, u, v);
    }
};

// The dunes with their crest lines and lighting kept per sample column.
class DunesCanvas final : public Canvas {
  public:
    DunesCanvas(const SceneCtx& ctx, std::span<const float> columns_u)
        : field_(ctx), columns_(per_column<Column>(columns_u, [this](float u) {
              Column c{};
              for (std::size_t i = 0; i < field_.dunes.size(); ++i)
                  c[i] = {field_.dunes[i].crest(u), field_.dunes[i].light(u)};
              return c;
          })) {}
    Rgb at(std::size_t column, float u, float v) const noexcept override {
        return field_.at(u, v, &columns_[column]);
    }

  private:
    Field field_;
    std::vector<Column> columns_;
};

}  // namespace

Rgb dunes(const SceneCtx& ctx, float u, float v) noexcept {
    return Field(ctx).at(u, v, nullptr);
}

std::unique_ptr<const Canvas> dunes_canvas(const SceneCtx& ctx, std::span<const float> columns_u) {
    return std::make_unique<const DunesCanvas>(ctx, columns_u);
}

}  // namespace vm::scenes::paint

// Flower close-up: one eight-petal head with a stem over a dark green background with bokeh discs.

#include <algorithm>
#include <array>
#include <base/cast.hpp>
#include <bit>
#include <cmath>
#include <scenes/noise.hpp>
#include <scenes/painters.hpp>

namespace vm::scenes::paint {

using noise::hash01;
using noise::smoothstep;

namespace {

constexpr int kDiscs = 36;
constexpr float kHeadRadius = 0.28f;
constexpr float kHeadY = 0.46f;
constexpr float kCentreRadius = 0.2f;  // in units of the head radius
constexpr float kGrainCells = 900.0f;

const std::array<Rgb, 5> BOKEH_PALETTE{hex(0xD8E870), hex(0x80C040), hex(0xFFF0B0), hex(0xF0A0C0),
                                       hex(0x60A8A0)};
const Rgb kBackgroundLow = hex(0x0C2A10);
const Rgb kBackgroundHigh = hex(0x3E6A1A);
const Rgb kStem{0.045815773f, 0.17819697f, 0.016741594f};
const Rgb kCentreRim = hex(0xFFB000);
const Rgb kCentreMiddle = hex(0xFFE060);

struct Petals {
    Rgb inner, outer;
};
const Petals kViolet{0.55f * hex(0x8A3AD0), hex(0xE0C0FF)};
const Petals kPink{0.55f * hex(0xE0408A), hex(0xFFC0E0)};

// Where the bokeh discs of one scene lie and how large they are.
struct Disc {
    float cu = 0, cv = 0, r = 0;
};

// The discs of the scene painted last on this thread: they depend only on the seed and the aspect ratio,
// and every sample of a scene asks for all of them.
struct SceneDiscs {
    bool filled = false;
    std::uint32_t seed = 0;
    std::uint32_t aspect_bits = 0;
    std::array<Disc, kDiscs> discs;
};

const std::array<Disc, kDiscs>& discs_of(std::uint32_t seed, float aspect) noexcept {
    thread_local SceneDiscs last;
    const auto aspect_bits = std::bit_cast<std::uint32_t>(aspect);
    if (!last.filled || last.seed != seed || last.aspect_bits != aspect_bits) {
        for (int i = 0; i < kDiscs; ++i)
            last.discs[static_cast<std::size_t>(i)] = {aspect * hash01(seed, i + 100, 7),
                                                       hash01(seed, i + 200, 7),
                                                       0.03f + 0.09f * hash01(seed, i + 300, 7)};
        last.filled = true;
        last.seed = seed;
        last.aspect_bits = aspect_bits;
    }
    return last.discs;
}

}  // namespace

Rgb bloom(const SceneCtx& ctx, float u, float v) noexcept {
    const std::uint32_t seed = ctx.seed;
    const float p = std::pow(1.0f - v, 1.2f);
    Rgb colour = kBackgroundLow + (kBackgroundHigh - kBackgroundLow) * p;

    const auto& discs = discs_of(seed, ctx.aspect);
    for (int i = 0; i < kDiscs; ++i) {
        const Disc& disc = discs[static_cast<std::size_t>(i)];
        const float cu = disc.cu;
        const float cv = disc.cv;
        const float r = disc.r;
        const float du = u - cu;
        const float dv = v - cv;
        // The distance is at least |du| and |dv| (the root of a rounded square gives the value back).
        if (std::fabs(du) >= r || std::fabs(dv) >= r) continue;
        const float dist = std::sqrt(du * du + dv * dv);
        if (!(dist < r)) continue;
        const float a = smoothstep(r, 0.93f * r, dist);
        const float b = smoothstep(0.8f * r, r, dist);
        const float k = 0.25f + 0.35f * hash01(seed, i + 400, 7);
        const std::uint32_t h = noise::hash_bits(seed, i, 1);
        colour += BOKEH_PALETTE[(h ^ (h >> 15)) % BOKEH_PALETTE.size()] * (k * a * (1.0f + 0.4f * b));
    }

    const float fx = ctx.aspect * (0.45f + 0.1f * hash01(seed, 1, 7));
    const float dx = u - fx;
    const float dy = v - kHeadY;
    if (v > kHeadY && std::fabs(dx - 0.15f * dy) < 0.008f) return kStem;

    const float rho = std::sqrt(dx * dx + dy * dy) / kHeadRadius;
    const float theta = std::atan2(dy, dx) + 3.0f * hash01(seed, 2, 7);
    const float c = std::fabs(std::cos(4.0f * theta));
    const float edge = std::pow(c, 0.45f) * 0.65f + 0.35f + 0.03f * noise::noise(seed, 20.0f * theta, 0.0f);
    if (!(edge > rho)) return colour;

    const float tp = std::pow(std::clamp(rho / edge, 0.0f, 1.0f), 1.5f);
    if (rho < kCentreRadius) {
        const float g = 0.8f + 0.4f * hash01(seed, base::saturating_cast<std::int32_t>(kGrainCells * u),
                                             base::saturating_cast<std::int32_t>(kGrainCells * v));
        const float a = 1.0f - 5.0f * rho;
        colour = (kCentreRim + (kCentreMiddle - kCentreRim) * a) * g;
    } else {
        const Petals& petals = seed % 2u == 1u ? kViolet : kPink;
        const float shade = (1.0f - c) * 0.25f + 0.85f + 0.12f * (0.5f + 0.5f * std::sin(56.0f * theta));
        colour = (petals.inner + (petals.outer - petals.inner) * tp) * shade;
    }
    return colour * (1.2f - 0.4f * std::clamp(dx + dy + 0.2f, -1.0f, 1.0f));
}

}  // namespace vm::scenes::paint

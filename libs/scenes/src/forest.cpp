// Forest in fog: six rows of conifers receding into the fog under a low sun with halo and rays.

#include <array>
#include <base/cast.hpp>
#include <cmath>
#include <scenes/noise.hpp>
#include <scenes/painters.hpp>

namespace vm::scenes::paint {

using noise::fbm;
using noise::hash01;

namespace {

constexpr int kRows = 6;
constexpr float kColumn = 0.035f;
constexpr float kPresence = 0.85f;
constexpr float kSunHeight = 0.1f;
constexpr float kTallest = 1.25f;  // the largest 0.45 + 0.8 × hash of a tree's height factor
constexpr float kTopMargin = 0.01f;

// The tree rows from back to front, by their colours (fixed linear values, the last one #0C1C10); the
// rows' scale, offset, base line and height factor follow from k in `forest`.
const std::array<Rgb, kRows> FOREST_ROWS{
    Rgb{0.55047864f, 0.59529686f, 0.51000416f}, Rgb{0.46196145f, 0.50185794f, 0.428497f},
    Rgb{0.36839247f, 0.40253335f, 0.34222507f}, Rgb{0.26776215f, 0.2951519f, 0.24932788f},
    Rgb{0.15550329f, 0.17480083f, 0.14558116f}, hex(0x0C1C10)};
const Rgb kSkyLow = hex(0xF4F0E0);
const Rgb kSkyHigh = hex(0xB8C4C0);
const Rgb kHalo = hex(0xFFF0C8);

bool row_covers(std::uint32_t seed, float x, float v, float base_line, float height_factor) {
    const std::int32_t c = base::saturating_cast<std::int32_t>(std::floor(x / kColumn));
    bool covered = false;
    for (std::int32_t d = -1; d <= 1; ++d) {
        const auto i =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(c) + static_cast<std::uint32_t>(d));
        if (hash01(seed ^ 0x7EEu, i, 1) > kPresence) continue;
        const float base = base_line + 0.01f * hash01(seed, i, 4);
        const float height = height_factor * (0.45f + 0.8f * hash01(seed, i, 3));
        const float top = base - height;
        if (v > base || v < top) continue;
        const float fi = static_cast<float>(i);
        const float centre = (fi + hash01(seed, i, 2)) * kColumn;
        const float t = (v - top) / height;
        const float half =
            t * height * 0.26f * (0.75f + 0.25f * (0.5f + 0.5f * std::sin(22.0f * t + fi))) + 0.0015f;
        if (half > std::fabs(x - centre)) covered = true;
    }
    return covered;
}

}  // namespace

Rgb forest(const SceneCtx& ctx, float u, float v) noexcept {
    const float a = std::pow(1.0f - v, 1.5f);
    Rgb colour = kSkyLow + (kSkyHigh - kSkyLow) * a;

    // Rows are painted back to front, so the front-most row that covers the sample decides its colour:
    // searching from the front and stopping there gives the same colour.
    for (int k = kRows - 1; k >= 0; --k) {
        const float fk = static_cast<float>(k);
        const float s = 1.0f - 0.08f * fk;
        const float o = 3.1f * fk;
        const float b = 0.5f + 0.1f * fk;
        const float h = 0.22f + 0.07f * fk;
        const std::uint32_t seed = ctx.seed + 17u * static_cast<std::uint32_t>(k);
        // No tree of the row reaches above b − 1.25 h (with a margin for rounding).
        const bool below_tops = v >= b - kTallest * h - kTopMargin;
        if (v > b || (below_tops && row_covers(seed, u * s + o, v, b, h))) {
            colour = FOREST_ROWS[static_cast<std::size_t>(k)];
            break;
        }
    }

    const float sun_x = ctx.aspect * (0.55f + 0.3f * hash01(ctx.seed, 1, 7));
    const float dx = u - sun_x;
    const float dy = v - kSunHeight;
    const float theta = std::atan2(dy, dx);
    const float n = fbm(ctx.seed ^ 0x9Au, 9.0f * theta, 0.0f, 4);
    const float ray_base = 1.4f * n * 0.5f + 0.5f;
    const float rays = std::pow(ray_base, 3.0f);
    const float d = std::sqrt(dx * dx + dy * dy);
    const float glow = 0.7f * rays * std::exp(-1.3f * d) + 1.6f * std::exp(-7.0f * d);
    return colour + glow * kHalo;
}

}  // namespace vm::scenes::paint

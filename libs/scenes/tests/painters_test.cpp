// Boundary cases of the shared strokes and of the kind painters.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <scenes/noise.hpp>
#include <scenes/painters.hpp>
#include <vector>

namespace vm::scenes::paint {
namespace painters_test {

// The same bytes, so that −0 and 0 or two NaNs are told apart as a painted image would.
bool same_bits(Rgb a, Rgb b) {
    return std::bit_cast<std::uint32_t>(a.r) == std::bit_cast<std::uint32_t>(b.r) &&
           std::bit_cast<std::uint32_t>(a.g) == std::bit_cast<std::uint32_t>(b.g) &&
           std::bit_cast<std::uint32_t>(a.b) == std::bit_cast<std::uint32_t>(b.b);
}

}  // namespace painters_test

namespace {

using noise::fbm;
using noise::hash01;

TEST(ScenePainters, StarsFadeOutAtTheHorizonAndNeverShowBelowIt) {
    const Sky night{-5.0f, 5.0f, hex(0x03060F), hex(0x0D2230), 0.64f, hex(0x000000),
                    0.0f,  0.0f, 0.0f,          hex(0x000000), 1.2f};
    int stars_above = 0;
    for (int iy = 0; iy <= 900; ++iy) {
        const float v = static_cast<float>(iy) / 900.0f + 0.0005f;
        for (int ix = 0; ix < 900; ++ix) {
            const float u = static_cast<float>(ix) / 900.0f * 1.5f + 0.0005f;
            const Rgb c = sky(21, night, u, v);
            if (v >= 0.64f)
                ASSERT_EQ(c, night.horizon) << u << " " << v;
            else if (c.b > 0.5f)
                ++stars_above;
        }
    }
    EXPECT_GT(stars_above, 100);
}

TEST(ScenePainters, SkyBelowTheHorizonIsTheHorizonColourPlusTheGlow) {
    const Sky dusk{0.7f, 0.5f, hex(0x3B3F78), hex(0xFF9C55), 0.56f, hex(0xFFA050),
                   0.0f, 1.6f, 0.0f,          hex(0x5A4A6A), 0.0f};
    const float u = 0.2f, v = 0.8f;
    const float du = u - 0.7f, dv = v - 0.5f;
    const float d = std::sqrt(du * du + dv * dv);
    const Rgb glow = dusk.sun_color * dusk.glow * (0.9f * std::exp(-9.0f * d) + 0.35f * std::exp(-2.6f * d));
    EXPECT_EQ(sky(3, dusk, u, v), dusk.horizon + glow);
}

TEST(ScenePainters, TheLakeBeginsJustBelowTheWaterline) {
    for (bool blue_hour : {false, true}) {
        const SceneCtx ctx{11, 1.5f};
        for (float u : {0.1f, 0.7f, 1.4f}) {
            EXPECT_EQ(alpine(ctx, blue_hour, u, 0.655f), alpine_land(ctx, blue_hour, u, 0.655f));
            EXPECT_NE(alpine(ctx, blue_hour, u, 0.6551f), alpine_land(ctx, blue_hour, u, 0.6551f));
        }
        // Far below the waterline the lake mirrors the land at v >= 0 and stays finite.
        const Rgb deep = alpine(ctx, blue_hour, 0.5f, 1.0f);
        EXPECT_TRUE(std::isfinite(deep.r) && deep.r > 0.0f);
    }
}

TEST(ScenePainters, SeaAtTheWaterlineIsNeverWater) {
    // Seeds of the sea scenes with the headland on the right: the left 65 % is open sky down to 0.56.
    for (std::uint32_t seed : {3u, 44u, 107u}) {
        if (hash01(seed, 5, 7) > 0.5f) continue;
        const SceneCtx ctx{seed, 1.5f};
        const Sky sky_record{1.5f * (0.35f + 0.3f * hash01(seed, 1, 7)),
                             0.5f - 0.05f * hash01(seed, 2, 7),
                             hex(0x3B3F78),
                             hex(0xFF9C55),
                             0.56f,
                             hex(0xFFA050),
                             30.0f,
                             1.6f,
                             0.45f,
                             hex(0x5A4A6A),
                             0.0f};
        for (float u : {0.05f, 0.4f, 0.9f}) {
            EXPECT_EQ(sea(ctx, u, 0.56f), sky(seed, sky_record, u, 0.56f)) << seed << " " << u;
            EXPECT_NE(sea(ctx, u, 0.5601f), sky(seed, sky_record, u, 0.5601f));
        }
    }
}

TEST(ScenePainters, CanyonRimIsSkyAndTheAxisBelongsToTheShadedWall) {
    const std::uint32_t seed = 17;
    const float aspect = 1.5f;
    const SceneCtx ctx{seed, aspect};
    const Sky sky_record{0.8f * aspect, -0.1f, hex(0x1E5AA8), hex(0x9AC4E8), 0.5f, hex(0xFFE0B0),
                         0.0f,          0.3f,  0.2f,          hex(0xE8EEF4), 0.0f};
    const float cx = aspect * (0.5f + 0.1f * (hash01(seed, 1, 7) - 0.5f));
    for (float u : {0.2f, cx, 1.3f}) {
        const float rim =
            0.55f - 0.9f * std::fabs(u - cx) / aspect + 0.08f * (1.4f * fbm(seed, 3.0f * u, 0.0f, 5));
        EXPECT_EQ(canyon(ctx, u, rim), sky(seed, sky_record, u, rim));
        EXPECT_NE(canyon(ctx, u, std::nextafter(rim, 1.0f)),
                  sky(seed, sky_record, u, std::nextafter(rim, 1.0f)));
    }
    // On the axis the wall is the shaded one (shade at most 0.35 and the purple bounce), just left of it
    // the sunlit one.
    const Rgb axis = canyon(ctx, cx, 0.8f);
    const Rgb left = canyon(ctx, std::nextafter(cx, 0.0f), 0.8f);
    EXPECT_LT(axis.r, 0.5f * left.r);
    EXPECT_GT(axis.b, 0.01f);
}

TEST(ScenePainters, LagoonShoreIsWetSandAndItsHorizonIsSky) {
    const std::uint32_t seed = 19;
    const SceneCtx ctx{seed, 1.5f};
    const Rgb wet = 0.9f * hex(0xC8B090);
    for (float u : {0.1f, 0.5f, 0.9f}) {
        const float shore = 0.68f + 0.04f * std::sin(3.0f * u + 5.0f * hash01(seed, 1, 7)) +
                            0.02f * (1.4f * fbm(seed, 6.0f * u, 0.0f, 3));
        const Rgb at = lagoon(ctx, u, shore);
        EXPECT_NEAR(at.r, wet.r, 1e-6f);
        EXPECT_NEAR(at.g, wet.g, 1e-6f);
        EXPECT_NEAR(at.b, wet.b, 1e-6f);
        EXPECT_GT(lagoon(ctx, u, shore - 0.001f).b, at.b);  // water, not sand
    }
    const Sky sky_record{1.2f, -0.2f, hex(0x1F6FD0), hex(0xB8E0F8), 0.42f, hex(0xFFFFFF),
                         0.0f, 0.25f, 0.4f,          hex(0xFFFFFF), 0.0f};
    EXPECT_EQ(lagoon(ctx, 0.3f, 0.42f), sky(seed, sky_record, 0.3f, 0.42f));
    // The trunk is drawn first: at its foot, the trunk colour.
    EXPECT_EQ(lagoon(ctx, 0.86f * 1.5f, 0.99f), (Rgb{0.023153365f, 0.014443844f, 0.009134057f}));
}

TEST(ScenePainters, LavenderHorizonIsSkyUnlessTheTreeCoversIt) {
    const std::uint32_t seed = 9;
    const float aspect = 1.5f;
    const SceneCtx ctx{seed, aspect};
    const Sky sky_record{aspect * (0.6f + 0.2f * hash01(seed, 1, 7)),
                         0.37f,
                         hex(0x4A6EA8),
                         hex(0xFFC896),
                         0.45f,
                         hex(0xFFB070),
                         18.0f,
                         1.2f,
                         0.3f,
                         hex(0xA89AB8),
                         0.0f};
    const float tx = aspect * (0.22f + 0.1f * hash01(seed, 2, 7));
    for (float u : {0.05f, 0.8f, 1.4f}) EXPECT_EQ(lavender(ctx, u, 0.45f), sky(seed, sky_record, u, 0.45f));
    // The trunk stands on the horizon line and reaches just into the field.
    EXPECT_EQ(lavender(ctx, tx, 0.45f), hex(0x1A1410));
    EXPECT_EQ(lavender(ctx, tx, 0.453f), hex(0x1A1410));
    EXPECT_NE(lavender(ctx, tx, 0.455f), hex(0x1A1410));
}

TEST(ScenePainters, BloomCentreEndsAtRhoOneFifth) {
    // Violet petals for odd seeds, pink for even ones; the centre is orange. For each parity, a sample
    // up and left of the head's centre whose ρ is exactly 0.2 (then a neighbour with ρ just below).
    for (std::uint32_t seed : {13u, 14u}) {
        const SceneCtx ctx{seed, 1.5f};
        const float fx = 1.5f * (0.45f + 0.1f * hash01(seed, 1, 7));
        auto rho = [&](float u, float v) {
            const float dx = u - fx, dy = v - 0.46f;
            return std::sqrt(dx * dx + dy * dy) / 0.28f;
        };
        // ρ falls monotonically along v, so each u offers one chance to meet 0.2 exactly.
        bool found = false;
        float u = fx - 0.04f;
        for (int i = 0; i < 400 && !found; ++i, u = std::nextafter(u, 10.0f))
            for (float v = 0.4208f; v < 0.4209f; v = std::nextafter(v, 1.0f)) {
                if (rho(u, v) != 0.2f) continue;
                found = true;
                const Rgb petal = bloom(ctx, u, v);
                float inside = v;
                while (rho(u, inside) >= 0.2f) inside = std::nextafter(inside, 1.0f);
                const Rgb centre = bloom(ctx, u, inside);
                EXPECT_GT(centre.r, 2.0f * centre.b) << seed;  // orange
                if (seed % 2 == 1) {
                    EXPECT_GT(petal.b, petal.r) << seed;  // violet
                } else {
                    EXPECT_GT(petal.r, petal.b) << seed;  // pink
                }
                break;
            }
        EXPECT_TRUE(found) << seed;
    }
}

TEST(ScenePainters, ACanvasPaintsWhatThePainterPaints) {
    // Columns of a 301-pixel-wide picture with 2 × 2 samples, and u values no picture has (left of 0,
    // right of the edge, far out); rows across every kind's horizons, waterlines and shores.
    constexpr float kAspect = 1.5f;
    constexpr int kWidth = 301;
    std::vector<float> columns_u;
    for (int x = 0; x < kWidth; ++x)
        for (float sx : {0.25f, 0.75f})
            columns_u.push_back((static_cast<float>(x) + sx) / static_cast<float>(kWidth) * kAspect);
    for (float u : {-0.3f, -0.0f, 1.5f, 1.9f, 40.0f}) columns_u.push_back(u);
    std::vector<float> rows;
    for (int y = 0; y <= 200; ++y) rows.push_back(static_cast<float>(y) / 200.0f);
    for (float v : {0.42f, 0.56f, 0.5601f, 0.62f, 0.64f, 0.655f, 0.6551f, 0.69f, 0.6901f, -0.1f, 1.2f})
        rows.push_back(v);
    for (std::uint8_t kind = 0; kind <= 9; ++kind)
        for (std::uint32_t seed : {3u, 0xFFFFFFFFu}) {
            const SceneCtx ctx{seed, kAspect};
            const auto painter = canvas(kind, ctx, columns_u);
            int differing = 0;
            for (std::size_t c = 0; c < columns_u.size(); c += 7)
                for (float v : rows)
                    if (!painters_test::same_bits(painter->at(c, columns_u[c], v),
                                                  sample(kind, ctx, columns_u[c], v)))
                        ++differing;
            EXPECT_EQ(differing, 0) << "kind " << int{kind} << " seed " << seed;
        }
}

TEST(ScenePainters, NoRidgeLineRisesAboveItsFloor) {
    // The layers of the lake and aurora scenes, rolling and ridged, over seeds and a wide range of u.
    const Terrain layers[] = {Terrain{0.02f, 0.05f, 3.0f, {}, 0.1f, 0.0f, 0, false},
                              Terrain{0.08f, 0.16f, 1.6f, {}, 0.18f, 0.7f, 0, true},
                              Terrain{0.16f, 0.28f, 1.0f, {}, 0.42f, 1.0f, 0, true},
                              Terrain{0.07f, 0.2f, 1.2f, {}, 0.1f, 0.9f, 0, true}};
    for (Terrain layer : layers)
        for (std::uint32_t seed : {0u, 5u, 77u, 0xFFFFFFFEu}) {
            layer.seed = seed;
            const float floor = ridge_floor(layer, 0.62f);
            float highest = 1.0f;
            for (int i = -20000; i <= 20000; ++i) {
                const float u = static_cast<float>(i) * 0.00037f;
                highest = std::min(highest, ridge_line(layer, 0.62f, u));
            }
            EXPECT_GE(highest, floor) << seed;
            // The floor is near what the ridge reaches: the shortcut skips most samples above it.
            EXPECT_LT(highest - floor, 0.5f * layer.amp) << seed;
        }
}

}  // namespace
}  // namespace vm::scenes::paint

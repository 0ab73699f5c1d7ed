/*
 * Checks the tone curves number by number: lookup tables built from slider values or from a
 * camera's own knots, and the rules by which knots and chroma gains are accepted. A curve is
 * sampled on a grid even in stops around mid-grey 0.18, so tests either index the table through
 * entry_at or tone_grid_x, or go through lookup, which also covers inputs off the grid. Camera
 * curves start from the valid knots of ramp, pass through make and optionally with_chroma, and
 * only then become a table. The sliders are passed in the order contrast, whites, blacks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <pipeline/tone.hpp>

namespace vm::pipeline {
namespace {

// Index of the grid entry at ev stops from mid-grey.
std::size_t entry_at(float ev) {
    // The 4096 entries span 24 stops, from -14 to +10, and ev must stay in that range because a
    // negative index would wrap. Rounding picks the nearest entry: -5 gives 9 / 24 · 4095 =
    // 1535.6, so 1536.
    return static_cast<std::size_t>(std::lround((ev + 14.0f) / 24.0f * 4095.0f));
}

// Equal neighbours pass, which the flat stretch at 1 after clipping needs. A NaN passes too, as
// every comparison with it is false.
bool non_decreasing(const std::vector<float>& v) {
    for (std::size_t i = 1; i < v.size(); ++i)
        if (v[i] < v[i - 1]) return false;
    return true;
}

TEST(ToneMap, FilmicNumbers) {
    const ToneMap t = ToneMap::filmic(0, 0, 0);
    ASSERT_EQ(t.lut.size(), kToneEntries);
    EXPECT_TRUE(non_decreasing(t.lut));
    EXPECT_NEAR(t.lookup(0.18f), 0.189f, 0.0005f);
    EXPECT_NEAR(t.lut.front(), 1.25e-5f, 0.05e-5f);
    EXPECT_EQ(t.lut.back(), 1.0f);
    for (const float g : t.chroma) EXPECT_EQ(g, 1.0f);
    // Whites +100: W = 0.18 · 2^1.3 ≈ 0.443, clipping earlier; −100: W ≈ 4.07.
    const ToneMap hi = ToneMap::filmic(0, 100, 0), lo = ToneMap::filmic(0, -100, 0);
    EXPECT_GT(hi.lookup(0.18f), t.lookup(0.18f));
    EXPECT_LT(lo.lookup(0.18f), t.lookup(0.18f));
    EXPECT_EQ(hi.lookup(0.443f * 1.01f), 1.0f);
    EXPECT_LT(t.lookup(0.443f * 1.01f), 1.0f);
    // Contrast multiplies the stop distance: by 1.55 at +100 and 0.6 at −100.
    const ToneMap cp = ToneMap::filmic(100, 0, 0), cm = ToneMap::filmic(-100, 0, 0);
    // An entry 2 stops below mid-grey reads like the default curve at 2 · 1.55 = 3.1 stops below.
    // The tolerance leaves room for entry_at landing up to half a grid step off.
    EXPECT_NEAR(cp.lut[entry_at(-2.0f)], t.lookup(0.18f * std::exp2(-3.1f)), 2e-4f);
    EXPECT_NEAR(cm.lut[entry_at(-5.0f)], t.lookup(0.18f * std::exp2(-3.0f)), 2e-4f);
    // Blacks −100 crush the black end to about 4e-8 and keep 1; +100 lift it to 0.03.
    const ToneMap bm = ToneMap::filmic(0, 0, -100), bp = ToneMap::filmic(0, 0, 100);
    EXPECT_LT(bm.lut.front(), 1e-7f);
    EXPECT_EQ(bm.lut.back(), 1.0f);
    EXPECT_NEAR(bp.lut.front(), 0.03f, 1e-4f);
}

TEST(ToneMap, DisplayNumbers) {
    const ToneMap d = ToneMap::display(0, 0, 0);
    EXPECT_TRUE(non_decreasing(d.lut));
    EXPECT_NEAR(d.lookup(1.0f), 0.9875f, 1e-4f);
    for (std::size_t i = 0; i < kToneEntries; ++i) {
        const float x = tone_grid_x(i);
        if (x <= 0.95f) {
            // The absolute 1e-9 takes over for the darkest entries, near 1.1e-5, where the
            // relative part shrinks to about 2e-11.
            EXPECT_NEAR(d.lut[i], x, 2e-6f * x + 1e-9f) << i;
        }
        if (x >= 1.05f) {
            EXPECT_NEAR(d.lut[i], 1.0f, 1.2e-7f) << i;  // 1 to single precision
        }
    }
}

TEST(ToneMap, LookupEdges) {
    const ToneMap t = ToneMap::filmic(0, 0, 0);
    EXPECT_EQ(t.lookup(0.0f), 0.0f);
    EXPECT_EQ(t.lookup(-1.0f), 0.0f);
    EXPECT_EQ(t.lookup(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(t.lookup(std::numeric_limits<float>::infinity()), 1.0f);
    // Below the grid the value falls linearly: halving the luminance halves it.
    const float y = 0.18f * std::exp2(-16.0f);
    EXPECT_NEAR(t.lookup(y / 2.0f), t.lookup(y) / 2.0f, 1e-12f);
    // y lies two stops below the first grid point, 0.18 · 2^-14, hence a quarter of its entry.
    EXPECT_NEAR(t.lookup(y), t.lut[0] * 0.25f, 1e-12f);
}

// Valid knots on the line y = 2.5 x, from (0.01, 0.025) to (0.32, 0.8), so expected values can be
// worked out by hand.
CameraTone::Knots ramp() {
    CameraTone::Knots k;
    for (int i = 0; i < 32; ++i)
        k[i] = {0.01f * static_cast<float>(i + 1), 0.025f * static_cast<float>(i + 1)};
    return k;
}

// Each knot case restarts from a fresh ramp and breaks one rule, so a refusal has a single cause.
TEST(CameraTone, Refusals) {
    EXPECT_TRUE(CameraTone::make(ramp()));
    auto k = ramp();
    k[0].first = 0.0f;
    EXPECT_FALSE(CameraTone::make(k)) << "first x at 0";
    k = ramp();
    k[31].second = 1.0f;
    EXPECT_FALSE(CameraTone::make(k)) << "y of 1";
    k = ramp();
    // y still rises here, so only the repeated x can cause the refusal.
    k[5].first = k[4].first;
    EXPECT_FALSE(CameraTone::make(k)) << "x repeats";
    k = ramp();
    k[7].second = k[6].second - 0.001f;
    EXPECT_FALSE(CameraTone::make(k)) << "y falls";
    k = ramp();
    k[31].first = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(CameraTone::make(k)) << "only 31 valid knots";
    const CameraTone t = *CameraTone::make(ramp());
    std::array<float, 8> g{1, 1, 1, 1, 1, 1, 1, 4.0f};
    EXPECT_TRUE(CameraTone::with_chroma(t, g));
    // The next float above 4, which shows that the limit of 4 is itself allowed.
    g[7] = 4.0000005f;
    EXPECT_FALSE(CameraTone::with_chroma(t, g));
    // Negative zero compares equal to 0, so it passes a range check but would fail a test of the
    // sign bit.
    g[7] = -0.0f;
    EXPECT_TRUE(CameraTone::with_chroma(t, g));
    g[7] = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(CameraTone::with_chroma(t, g));
}

TEST(CameraTone, ApplyAndCameraMap) {
    const CameraTone t = *CameraTone::make(ramp());
    EXPECT_EQ(t.apply(0.0f), 0.0f);
    EXPECT_EQ(t.apply(-1.0f), 0.0f);
    EXPECT_FLOAT_EQ(t.apply(0.005f), 0.0125f);  // from the origin to the first knot
    // Halfway between the first two knots: (0.025 + 0.05) / 2.
    EXPECT_FLOAT_EQ(t.apply(0.015f), 0.0375f);
    // Beyond the last knot the shoulder starts with the last slope (2.5) and approaches 1.
    const float x31 = 0.32f, y31 = 0.8f;
    EXPECT_NEAR(t.apply(x31 + 1e-4f), y31 + 2.5f * 1e-4f, 1e-5f);
    EXPECT_LT(t.apply(100.0f), 1.0f + 1e-7f);
    const ToneMap m = ToneMap::camera(t, 0, 0, 0);
    // Equality is exact because with all sliders at 0 the display curve must stay out: its
    // shoulder near 1 would change the bright entries.
    for (std::size_t i = 0; i < kToneEntries; i += 7) EXPECT_EQ(m.lut[i], t.apply(tone_grid_x(i)));
    EXPECT_EQ(m.lut.back(), t.apply(tone_grid_x(4095)));
    // Sliders act through the display curve on the camera tone's output.
    const ToneMap c = ToneMap::camera(t, 50, 0, 0);
    const ToneMap d = ToneMap::display(50, 0, 0);
    EXPECT_EQ(c.lut[2000], d.lookup(t.apply(tone_grid_x(2000))));
}

TEST(ToneMap, ChromaScale) {
    const CameraTone t = *CameraTone::with_chroma(*CameraTone::make(ramp()), {1, 2, 2, 1, 1, 1, 1, 0.5f});
    const ToneMap m = ToneMap::camera(t, 0, 0, 0);
    EXPECT_EQ(m.chroma_scale(0.0f), 1.0f);
    // The eight gains sit at multiples of 1/7, so this is halfway between the first two: (1 + 2) /
    // 2.
    EXPECT_FLOAT_EQ(m.chroma_scale(0.5f / 7.0f), 1.5f);
    EXPECT_EQ(m.chroma_scale(1.5f / 7.0f), 2.0f);  // equal neighbours
    EXPECT_EQ(m.chroma_scale(1.0f), 0.5f);
    // NaN gives the neutral gain 1, whereas lookup turns it into 0.
    EXPECT_EQ(m.chroma_scale(std::numeric_limits<float>::quiet_NaN()), 1.0f);
}

}  // namespace
}  // namespace vm::pipeline

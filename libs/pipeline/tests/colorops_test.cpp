// Colour operations in OkLab/OkLCh, band hues and weights, grading weights and the calibration matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <color/space.hpp>
#include <cstring>
#include <numbers>
#include <pipeline/colorops.hpp>

namespace vm::pipeline {
namespace {

using V3 = std::array<float, 3>;
constexpr float kPi = std::numbers::pi_v<float>;

// Lab triples are {L, a, b}, so chroma is the length of (a, b) and L plays no part. The tests read
// hue separately with atan2(b, a), which means little once chroma is near zero.
float chroma(const V3& lab) {
    return std::hypot(lab[1], lab[2]);
}

// A linear Rec.2020 colour with the given OkLCh lightness, chroma and hue.
V3 from_lch(float L, float C, float h) {
    // Hue is in radians and needs no wrapping first, because only its sine and cosine are used.
    // Callers rely on this when they pass sums beyond π, such as the skin hue plus π.
    return colorops::from_oklab({L, C * std::cos(h), C * std::sin(h)});
}

TEST(OkLab, MatchesThePublishedVectors) {
    // Ottosson's table: XYZ (D65) → OkLab, three decimals.
    struct Row {
        std::array<double, 3> xyz;
        V3 lab;
    };
    const Row rows[] = {{{0.950, 1.000, 1.089}, {1.000f, 0.000f, 0.000f}},
                        {{1.000, 0.000, 0.000}, {0.450f, 1.236f, -0.019f}},
                        {{0.000, 1.000, 0.000}, {0.922f, -0.671f, 0.263f}},
                        {{0.000, 0.000, 1.000}, {0.153f, -1.415f, -0.449f}}};
    // The table is in XYZ but oklab takes linear Rec.2020, so each row goes through the inverse of
    // the Rec.2020 to XYZ matrix first.
    const color::Mat3 to_rgb = color::RgbSpace::to_xyz(color::spaces::rec2020).inverse();
    for (const Row& r : rows) {
        const auto rgb = to_rgb.apply(r.xyz);
        // The unit axes of XYZ are not real colours: (1, 0, 0) has a negative green channel in
        // Rec.2020, and (0, 0, 1) gives a negative cone response. They match the table only if
        // oklab neither clamps its input nor takes a root that fails below zero.
        const V3 lab = colorops::oklab({float(rgb[0]), float(rgb[1]), float(rgb[2])});
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(lab[i], r.lab[i], 0.002) << r.xyz[0] << " " << i;
    }
    // And back.
    const V3 c{0.3f, 0.5f, 0.1f};
    const V3 back = colorops::from_oklab(colorops::oklab(c));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], c[i], 1e-5);
}

TEST(BandHues, TableOfEightIncreasingAroundTheCircle) {
    // Radians in the range −π to π, which is why the table drops from 2.487 to −2.883 between the
    // fourth and fifth bands.
    const float expected[kBands] = {0.510f, 0.921f, 1.916f, 2.487f, -2.883f, -1.678f, -1.156f, -0.284f};
    const auto& h = colorops::band_hues();
    for (std::size_t i = 0; i < kBands; ++i) EXPECT_NEAR(h[i], expected[i], 0.0015) << i;
    for (std::size_t i = 0; i < kBands; ++i) {
        // Wrapping keeps the step positive across the ±π seam: −2.883 − 2.487 = −5.370, which
        // becomes 0.913. The index wraps too, so the last band is checked against the first.
        const float step = colorops::wrap(h[(i + 1) % kBands] - h[i]);
        EXPECT_GT(step, 0.0f) << i;
    }
    EXPECT_NEAR(colorops::oklch_hue_of_srgb_hue(25.0), 0.783f, 0.002f);
    // The two angles are exactly one turn apart, and the comparison is exact, so a negative angle
    // must reduce to the same value as its positive twin.
    EXPECT_EQ(colorops::oklch_hue_of_srgb_hue(-335.0), colorops::oklch_hue_of_srgb_hue(25.0));
}

TEST(BandWeights, OneAtACentreHalfHalfwayZeroForNan) {
    const auto& H = colorops::band_hues();
    for (std::size_t i = 0; i < kBands; ++i) {
        const auto w = colorops::band_weights(H[i]);
        for (std::size_t j = 0; j < kBands; ++j)
            EXPECT_NEAR(w[j], j == i ? 1.0f : 0.0f, 1e-6) << i << " " << j;
        const std::size_t n = (i + 1) % kBands;
        // Half the wrapped step, not the plain average of the two hues: for 2.487 and −2.883 the
        // average is −0.198, on the far side of the circle, while this gives about 2.944.
        const float mid = H[i] + 0.5f * colorops::wrap(H[n] - H[i]);
        const auto m = colorops::band_weights(mid);
        EXPECT_NEAR(m[i], 0.5f, 1e-5) << i;
        EXPECT_NEAR(m[n], 0.5f, 1e-5) << i;
        float sum = 0.0f;
        for (float v : m) sum += v;
        // The weights share out a total of 1, so a hue between two bands gets a blend of their
        // settings, neither stronger nor weaker than at a centre.
        EXPECT_NEAR(sum, 1.0f, 1e-6);
    }
    // A NaN hue must select no band, so that sums over the bands stay finite.
    for (float v : colorops::band_weights(std::nanf(""))) EXPECT_EQ(v, 0.0f);
}

TEST(GradingWeights, MidpointAndEnds) {
    struct Row {
        float L, ws, wm, wh;
    };
    // Shadows hold all the weight up to 0.35 and highlights from 0.65; between them the three
    // overlap, evenly about 0.5. Each row sums to 1.
    const Row rows[] = {{0.5f, 0.104f, 0.792f, 0.104f},
                        {0.35f, 1.0f, 0.0f, 0.0f},
                        {0.2f, 1.0f, 0.0f, 0.0f},
                        {0.65f, 0.0f, 0.0f, 1.0f},
                        {0.9f, 0.0f, 0.0f, 1.0f}};
    for (const Row& r : rows) {
        const auto w = colorops::grading_weights(r.L, 0.0f, 0.0f);
        EXPECT_NEAR(w[0], r.ws, 1e-4) << r.L;
        EXPECT_NEAR(w[1], r.wm, 1e-4) << r.L;
        EXPECT_NEAR(w[2], r.wh, 1e-4) << r.L;
    }
}

TEST(ColorOps, NeutralSettingsAreBitIdentical) {
    const ColorOps ops = ColorOps::make(develop::DevelopSettings{});
    EXPECT_TRUE(ops.neutral());
    const V3 cases[] = {{0.2f, 0.5f, 0.9f}, {-0.1f, 2.0f, 0.0f}, {std::nanf(""), 1.0f, 0.0f}};
    for (const V3& c : cases) {
        const V3 out = ops.apply(c, 0.0f, 0.0f);
        // Bytes are compared because NaN never equals itself. A trip through OkLab and back could
        // alter the last bits, so neutral settings have to bypass it.
        EXPECT_EQ(std::memcmp(out.data(), c.data(), sizeof c), 0);
    }
}

TEST(ColorOps, SaturationKeepsLightnessAndScalesChroma) {
    const V3 c = from_lch(0.6f, 0.12f, 1.0f);
    develop::DevelopSettings s;
    s.color.saturation = -100;
    const ColorOps ops = ColorOps::make(s);
    const V3 grey = colorops::oklab(ops.apply(c, 0.0f, 0.0f));
    EXPECT_NEAR(grey[0], 0.6f, 1e-4);
    EXPECT_NEAR(chroma(grey), 0.0f, 1e-4);
    // The second argument of apply offsets the saturation setting: −1 + 0.5 leaves a gain of 0.5,
    // so chroma 0.12 becomes 0.06. Multiplying the two gains instead would leave 0.
    const V3 half = colorops::oklab(ops.apply(c, 0.5f, 0.0f));
    EXPECT_NEAR(chroma(half), 0.06f, 1e-4);
    EXPECT_NEAR(std::atan2(half[2], half[1]), 1.0f, 1e-3);
}

TEST(ColorOps, VibranceFavoursWeakColoursAndSparesSkin) {
    develop::DevelopSettings s;
    s.color.vibrance = 100;
    const ColorOps ops = ColorOps::make(s);
    const float skin = colorops::oklch_hue_of_srgb_hue(25.0);
    const float away = skin + kPi;  // far from the skin hue: no protection
    struct Row {
        float C, h, gain;
    };
    // gain = 1 + 1.2 × (1 − C/0.22)² × skin factor (0.4 at the skin hue, ≈1 opposite it).
    const Row rows[] = {{0.22f, away, 1.0f},
                        {0.30f, away, 1.0f},
                        {0.001f, away, 1.0f + 1.2f * std::pow(1.0f - 0.001f / 0.22f, 2.0f)},
                        {0.001f, skin, 1.0f + 0.48f * std::pow(1.0f - 0.001f / 0.22f, 2.0f)},
                        {0.11f, away, 1.3f}};
    // The falloff has to stop at C = 0.22. Unclamped, the square would grow again, and C = 0.30
    // would get a gain of about 1.16 instead of 1. At C = 0.11 the gain is 1 + 1.2 × 0.5² = 1.3.
    for (const Row& r : rows) {
        const V3 out = colorops::oklab(ops.apply(from_lch(0.6f, r.C, r.h), 0.0f, 0.0f));
        EXPECT_NEAR(chroma(out) / r.C, r.gain, 2e-3) << r.C << " " << r.h;
    }
    // A grey stays grey.
    const V3 grey = colorops::oklab(ops.apply(colorops::from_oklab({0.6f, 0.0f, 0.0f}), 0.0f, 0.0f));
    EXPECT_NEAR(chroma(grey), 0.0f, 1e-5);
}

TEST(ColorOps, GreyIsMovedOnlyByGrading) {
    develop::DevelopSettings s;
    s.mixer.red.sat = 50;
    s.mixer.blue.hue = 40;
    s.color.saturation = 60;
    s.color.vibrance = 40;
    const V3 grey = colorops::from_oklab({0.55f, 0.0f, 0.0f});
    const V3 a = ColorOps::make(s).apply(grey, 0.0f, 0.0f);
    // The mixer, saturation and vibrance scale or turn existing chroma, so with none there they
    // have nothing to act on.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], grey[i], 1e-5);
    s.grading.global = {30.0, 50.0, 0.0};
    const V3 lab = colorops::oklab(ColorOps::make(s).apply(grey, 0.0f, 0.0f));
    // Saturation +60 and vibrance +40 are still set, yet the tint has exactly the chroma that
    // grading adds. Grading must therefore run after them; otherwise the tint would be amplified
    // as well.
    EXPECT_NEAR(chroma(lab), 0.045f, 1e-5);
    EXPECT_NEAR(std::atan2(lab[2], lab[1]), colorops::oklch_hue_of_srgb_hue(30.0), 1e-3);
    EXPECT_NEAR(lab[0], 0.55f, 1e-5);
}

TEST(ColorOps, MixerAtABandCentre) {
    const float red = colorops::band_hues()[0];
    const V3 c = from_lch(0.5f, 0.15f, red);  // C ≥ 0.12: the mixer acts in full (k = 1)
    struct Row {
        double hue, sat, lum;
        float L, C, h;
    };
    // At full strength a hue of 100 turns by 0.5 rad, and saturation of ±100 doubles or removes
    // chroma. The lightness row expects about 0.5 + 0.127 = 0.627.
    const Row rows[] = {{100, 0, 0, 0.5f, 0.15f, red + 0.5f},
                        {0, 100, 0, 0.5f, 0.30f, red},
                        {0, -100, 0, 0.5f, 0.0f, red},
                        {0, 0, 100, 0.5f + 0.18f * std::sqrt(0.5f), 0.15f, red}};
    for (const Row& r : rows) {
        develop::DevelopSettings s;
        s.mixer.red = {r.hue, r.sat, r.lum};
        const V3 lab = colorops::oklab(ColorOps::make(s).apply(c, 0.0f, 0.0f));
        EXPECT_NEAR(lab[0], r.L, 1e-4) << r.hue << " " << r.sat << " " << r.lum;
        EXPECT_NEAR(chroma(lab), r.C, 1e-4) << r.hue << " " << r.sat << " " << r.lum;
        // With chroma gone, atan2 would only measure rounding noise.
        if (r.C > 0.0f) {
            EXPECT_NEAR(std::atan2(lab[2], lab[1]), r.h, 1e-3);
        }
    }
    // A weak colour (C = 0.03) gets a quarter of the hue shift.
    develop::DevelopSettings s;
    s.mixer.red.hue = 100;
    const V3 weak = colorops::oklab(ColorOps::make(s).apply(from_lch(0.5f, 0.03f, red), 0.0f, 0.0f));
    // The mixer's strength is C/0.12 up to 1, here 0.25, so the full 0.5 rad becomes 0.125. This
    // fades the mixer out towards grey, where hue is unstable.
    EXPECT_NEAR(std::atan2(weak[2], weak[1]), red + 0.125f, 1e-3);
}

TEST(ColorOps, BlackAndWhiteGivesTheLightnessAndFollowsTheMix) {
    develop::DevelopSettings s;
    s.treatment = develop::Treatment::Bw;
    const V3 red = from_lch(0.6f, 0.15f, colorops::band_hues()[0]);
    const V3 g = colorops::oklab(ColorOps::make(s).apply(red, 0.0f, 0.0f));
    EXPECT_NEAR(g[0], 0.6f, 1e-4);
    EXPECT_NEAR(chroma(g), 0.0f, 1e-4);
    s.bw_mix.red = 40;  // L + 0.4 × min(0.15/0.2, 1) × 0.25
    // 0.6 + 0.4 × 0.75 × 0.25 = 0.675. The chroma factor means the mix moves weak colours less and
    // leaves greys alone.
    EXPECT_NEAR(colorops::oklab(ColorOps::make(s).apply(red, 0.0f, 0.0f))[0], 0.675f, 1e-4);
    // A built-in black-and-white profile renders in black and white even at amount 0.
    develop::DevelopSettings p;
    p.profile = {"vm.bw.sepia", 0.0};
    EXPECT_TRUE(ColorOps::make(p).bw.has_value());
    p.profile = {"vm.mono", 0.0};
    EXPECT_TRUE(ColorOps::make(p).bw.has_value());
    // This name begins with the accepted "vm.mono", so it guards against matching that identifier
    // by prefix.
    p.profile = {"vm.monochrome", 100.0};
    EXPECT_FALSE(ColorOps::make(p).bw.has_value());
}

TEST(ColorOps, PointColours) {
    develop::DevelopSettings s;
    develop::PointColor p;
    p.lum = 0.6;
    p.chroma = 0.12;
    p.hue = 60.0;  // degrees in OkLCh
    p.sat_shift = 50;
    for (int i = 0; i < 9; ++i) s.point_colors.push_back(p);
    s.point_colors[2].sat_shift = 0;  // all shifts 0: dropped
    const ColorOps ops = ColorOps::make(s);
    // The count also fixes the order: dropping the idle point before applying the limit of eight
    // would leave eight, not seven.
    EXPECT_EQ(ops.points.size(), 7u);  // eight taken, one of them dropped; the ninth never
    const float h = 60.0f * kPi / 180.0f;
    // On the sample: weight 1, each point multiplies chroma by 1.5.
    ColorOps one = ops;
    // The seven points are identical and their gains compound, to about 1.5⁷ ≈ 17, so a single one
    // is kept to measure its own effect.
    one.points.resize(1);
    const V3 on = colorops::oklab(one.apply(from_lch(0.6f, 0.12f, h), 0.0f, 0.0f));
    EXPECT_NEAR(chroma(on), 0.18f, 1e-3);
    // Far in hue: untouched.
    const V3 off = colorops::oklab(one.apply(from_lch(0.6f, 0.12f, h + 2.0f), 0.0f, 0.0f));
    EXPECT_NEAR(chroma(off), 0.12f, 1e-4);
    // A sample from a grey selects by lightness and chroma only, whatever the hue.
    develop::DevelopSettings g;
    p.chroma = 0.01;
    p.sat_shift = 0;
    p.lum_shift = 50;  // +0.1 lightness
    g.point_colors = {p};
    const V3 any = colorops::oklab(ColorOps::make(g).apply(from_lch(0.6f, 0.01f, h + 2.5f), 0.0f, 0.0f));
    EXPECT_NEAR(any[0], 0.7f, 1e-3);
}

TEST(Calibration, KeepsWhiteExactly) {
    develop::Calibration c;
    c.shadows_tint = 40;
    EXPECT_FALSE(colorops::calibration_matrix(c).has_value());  // the tint alone makes no matrix
    c.red_hue = 100;
    c.green_hue = 100;
    c.blue_hue = 100;
    const auto m = colorops::calibration_matrix(c);
    ASSERT_TRUE(m.has_value());
    const auto& M = *m;
    // Each row summing to 1 means that (1, 1, 1) maps to itself, so white and every neutral grey
    // stay put.
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(M[r * 3] + M[r * 3 + 1] + M[r * 3 + 2], 1.0f, 2e-6) << r;
    // Each primary's hue turns by 0.5 rad (its lightness is rescaled with the white-keeping column).
    for (int i = 0; i < 3; ++i) {
        V3 unit{};
        unit[i] = 1.0f;
        // The matrix is stored by rows, so column i, the image of primary i, is read with a stride
        // of 3.
        const V3 col{M[i], M[3 + i], M[6 + i]};
        // Rescaling a linear colour by a positive factor scales its a and b alike, so the hue can
        // be compared although the column's lightness has changed.
        const V3 a = colorops::oklab(unit), b = colorops::oklab(col);
        EXPECT_NEAR(colorops::wrap(std::atan2(b[2], b[1]) - std::atan2(a[2], a[1])), 0.5f, 2e-3) << i;
    }
    // Cleared first, so that the earlier hue turns and tint don't reach this case and saturation
    // alone shapes the matrix.
    c = {};
    c.green_sat = -100;
    c.blue_sat = 50;
    const auto s = colorops::calibration_matrix(c);
    ASSERT_TRUE(s.has_value());
    for (int r = 0; r < 3; ++r) EXPECT_NEAR((*s)[r * 3] + (*s)[r * 3 + 1] + (*s)[r * 3 + 2], 1.0f, 2e-6);
}

}  // namespace
}  // namespace vm::pipeline

/*
 * Tests the local stages piece by piece: which helper planes the settings call for and at what
 * blur radius, the guided filter and its reduced-size variant, the airlight estimate, noise
 * reduction and white balance. The last test runs the preparation step that brings the planes
 * together and reuses them between calls. Inputs are synthetic, so expected values can be worked
 * out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <pipeline/local.hpp>
#include <raster/blur.hpp>

#include "test_util.hpp"

namespace vm::pipeline {
namespace {

using develop::DevelopSettings;
using raster::Image;
using raster::RgbF;

TEST(LocalPlanes, RadiiAtLongSide4000) {
    DevelopSettings s;
    // Default settings ask for no base plane, so its sigma is empty.
    EXPECT_FALSE(local::plane_sigmas(s, false, 4000).base);
    s.light.shadows = 10;
    s.effects = {5, 5, 5};
    // The mask's moire value is what calls for the chroma plane here; the global settings above do
    // not set it.
    develop::Mask m;
    m.adjust.moire = 10;
    s.masks.push_back(m);
    const auto r = local::plane_sigmas(s, false, 4000);
    // Comparing an optional with a number also fails when it is empty, so these lines check
    // presence too. 24 is 0.6 % of the long side, and the flag raises that to 1.5 %, or 60.
    EXPECT_EQ(r.base, 24.0f);
    EXPECT_EQ(local::plane_sigmas(s, true, 4000).base, 60.0f);
    EXPECT_EQ(r.clarity, 48.0f);
    EXPECT_FLOAT_EQ(*r.texture, 7.2f);
    EXPECT_EQ(r.dark, 80.0f);
    EXPECT_EQ(r.chroma, 16.0f);
    // Small frames: the floors.
    const auto f = local::plane_sigmas(s, false, 10);
    // In proportion to the long side, 10 pixels would give 0.06 for the base and 0.018 for the
    // texture, so the minimum takes over in both.
    EXPECT_EQ(f.base, 1.0f);
    EXPECT_EQ(f.texture, 0.6f);
}

TEST(LocalPlanes, MaskRulesAreAsymmetric) {
    DevelopSettings s;
    develop::Mask m;
    m.adjust.noise = 20;
    s.masks.push_back(m);
    // A positive mask noise value calls for both planes, even though the global noise settings are
    // untouched.
    auto r = local::plane_sigmas(s, false, 1000);
    EXPECT_TRUE(r.chroma);
    EXPECT_TRUE(r.texture);
    s.masks[0].adjust.noise = -20;  // negative noise: texture only
    r = local::plane_sigmas(s, false, 1000);
    EXPECT_FALSE(r.chroma);
    EXPECT_TRUE(r.texture);
    s.masks[0].adjust.noise = 0;
    s.masks[0].adjust.defringe = -10;  // defringe counts only when positive
    EXPECT_FALSE(local::plane_sigmas(s, false, 1000).texture);
}

TEST(LocalPlanes, FastFilterSteps) {
    // The cases fit a third of the radius, cut to a whole number and held between 1 and 16: 5.9
    // gives 1, 30 gives 10, and 60 would give 20 but stops at 16. The last column is the radius
    // left after dividing by the step.
    const struct {
        float radius;
        int step;
        float reduced;
    } cases[] = {
        {5.9f, 1, 5.9f}, {30.0f, 10, 3.0f}, {60.0f, 16, 3.75f}, {0.5f, 1, 0.5f}, {1e9f, 16, 1e9f / 16}};
    for (const auto& c : cases) {
        EXPECT_EQ(local::guided_fast_step(c.radius), c.step) << c.radius;
        EXPECT_EQ(c.radius / static_cast<float>(c.step), c.reduced) << c.radius;
    }
    // NaN has no meaningful integer value, so it must fall back to the plain filter's step.
    EXPECT_EQ(local::guided_fast_step(std::nanf("")), 1);
    // Step 1 is the plain filter at full size.
    const Plane p = Image<float>::from_fn(
        50, 40, [](std::uint64_t x, std::uint64_t y) { return std::sin(x * 0.3f) + 0.1f * y; });
    EXPECT_EQ(local::guided_fast(p, 5.9f, 0.35f), local::guided(p, 5.9f, 0.35f));
    // The reduced filter stays close to the plain one on smooth input.
    const Plane fast = local::guided_fast(p, 30.0f, 0.8f), plain = local::guided(p, 30.0f, 0.8f);
    // The reduced filter has to return a plane of the original size, which the pixel-by-pixel
    // comparison below relies on.
    ASSERT_EQ(fast.width, 50u);
    double worst = 0;
    for (std::size_t i = 0; i < p.pixels.size(); ++i)
        worst = std::max(worst, double(std::fabs(fast.pixels[i] - plain.pixels[i])));
    // The input spans roughly -1 to 4.9, so this allows an error of about 6 % of its range.
    EXPECT_LT(worst, 0.35);
}

TEST(LocalPlanes, GuidedFilterPreservesEdges) {
    // A step edge: the self-guided filter with small eps keeps it; with huge eps it blurs like the mean.
    const Plane p =
        Image<float>::from_fn(60, 10, [](std::uint64_t x, std::uint64_t) { return x < 30 ? -2.0f : 2.0f; });
    // The window variance at this edge reaches about 4, so a = 4 / (4 + 0.01) is nearly 1 and the
    // input passes through. The samples at 27 and 32 lie within the filter radius of the edge,
    // where a plain blur would pull them towards 0.
    const Plane keep = local::guided(p, 4.0f, 0.01f);
    EXPECT_NEAR(keep.get(27, 5), -2.0f, 0.05f);
    EXPECT_NEAR(keep.get(32, 5), 2.0f, 0.05f);
    const Plane blur = local::guided(p, 4.0f, 1e6f);
    // There a ≈ 0 and b = mean, so the result is the mean blurred once more.
    EXPECT_NEAR(blur.get(29, 5), raster::blur::gaussian(raster::blur::gaussian(p, 4.0f), 4.0f).get(29, 5),
                1e-3f);
}

TEST(LocalAirlight, Quantile) {
    // With no samples the airlight is 1, the same value preparation reports when dehaze is off.
    EXPECT_EQ(local::airlight_of({}), 1.0f);
    // Dark pictures are held at a floor of 0.05.
    EXPECT_EQ(local::airlight_of(std::vector<float>(8, 0.01f)), 0.05f);
    std::vector<float> v(1000);
    // 389 shares no factor with 1000, so this visits each of 0 to 999 once in scrambled order; the
    // function cannot rely on sorted input.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>((i * 389) % 1000) / 1000.0f;
    EXPECT_EQ(local::airlight_of(v), 0.995f);                          // rank 995 in ascending order
    EXPECT_EQ(local::airlight_of({0.3f, std::nanf(""), 0.7f}), 0.7f);  // NaN counts as 0
}

TEST(LocalNoiseReduction, Params) {
    DevelopSettings s;
    s.detail.nr_luminance = 100;
    s.detail.nr_detail = 0;
    auto p = local::nr_params(s, 4000, 4000);
    ASSERT_TRUE(p.luminance);
    EXPECT_FLOAT_EQ(p.luminance->radius, 3.5f);
    EXPECT_FLOAT_EQ(p.luminance->eps, 0.252f);
    EXPECT_EQ(p.luminance->k, 1.0f);
    EXPECT_FALSE(p.colour);
    // A tenth of the source size: m = 0.1, so the radius uses 0.4 and the colour sigma 0.35.
    s.detail.nr_color = 50;
    s.detail.nr_color_smoothness = 0;
    s.detail.nr_color_detail = 0;
    p = local::nr_params(s, 4000, 400);
    // The radius comes to 1.4 and the colour sigma to 1.575; without the lower limits on the scale
    // they would be 0.35 and 0.45.
    EXPECT_FLOAT_EQ(p.luminance->radius, 0.4f * 3.5f);
    ASSERT_TRUE(p.colour);
    EXPECT_FLOAT_EQ(p.colour->sigma, 0.35f * 4.5f);
    EXPECT_FLOAT_EQ(p.colour->t, 0.5f);
    EXPECT_FALSE(local::nr_params(DevelopSettings{}, 4000, 4000).luminance);
}

TEST(LocalNoiseReduction, SmoothsNoiseKeepsMean) {
    // A fixed seed makes the noise the same on every run.
    std::uint32_t seed = 7;
    const Image<RgbF> clean = Image<RgbF>::from_fn(64, 64, [](std::uint64_t, std::uint64_t) {
        return RgbF{0.2f, 0.2f, 0.2f};
    });
    Image<RgbF> noisy = Image<RgbF>::from_fn(64, 64, [&](std::uint64_t, std::uint64_t) {
        // The top 24 bits give a fraction from 0 up to 1, so the factor lies between 0.9 and 1.1.
        // Each channel draws its own, which yields colour noise as well as brightness noise.
        const auto n = [&] {
            seed = seed * 1664525u + 1013904223u;
            return 1.0f + 0.2f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
        };
        return RgbF{0.2f * n(), 0.2f * n(), 0.2f * n()};
    });
    // Adds the green channel's distance from the true grey to the gap between red and blue, so
    // both kinds of noise count. A clean picture scores 0.
    const auto spread = [&](const Image<RgbF>& im) {
        double s = 0;
        for (const auto& p : im.pixels) s += std::fabs(p.g - 0.2f) + std::fabs(p.r - p.b);
        return s;
    };
    const double before = spread(noisy);
    DevelopSettings s;
    s.detail.nr_luminance = 80;
    s.detail.nr_color = 80;
    local::denoise(noisy, s, 64, 64);
    EXPECT_LT(spread(noisy), 0.6 * before);
    local::denoise(const_cast<Image<RgbF>&>(clean), s, 64, 64);
    EXPECT_NEAR(clean.get(10, 10).g, 0.2f, 1e-5f);
}

TEST(LocalWhiteBalance, Matrix) {
    SourceInfo info;
    info.as_shot_temp = 5000;
    info.as_shot_tint = 5;
    DevelopSettings s;  // as shot
    // In as-shot mode there is nothing to correct, so no matrix is returned.
    EXPECT_FALSE(local::wb_matrix_for(info, s));
    s.wb.mode = develop::WbMode::Custom;
    s.wb.temp = 3200;
    s.wb.tint = 5;
    const auto m = local::wb_matrix_for(info, s);
    ASSERT_TRUE(m);
    // White keeps luminance 1; a lower target temperature makes the picture bluer.
    const float r = (*m)[0] + (*m)[1] + (*m)[2], g = (*m)[3] + (*m)[4] + (*m)[5],
                b = (*m)[6] + (*m)[7] + (*m)[8];
    // Each row sum is one channel of the matrix applied to white (1, 1, 1); the weights are the
    // Rec.2020 luminance coefficients.
    EXPECT_NEAR(0.2627f * r + 0.678f * g + 0.0593f * b, 1.0f, 1e-6f);
    EXPECT_GT(b / r, 1.0f);
    Image<RgbF> im = Image<RgbF>::from_fn(4, 1, [](std::uint64_t x, std::uint64_t) {
        return RgbF{x * 0.1f, -0.3f, 0.2f};
    });
    // Without a matrix the gain alone applies: 0.1 and 0.2 double, while the negative green comes
    // out as 0.
    local::wb_gain(im, std::nullopt, 2.0f);
    EXPECT_EQ(im.get(1, 0), (RgbF{0.2f, 0.0f, 0.4f}));
}

TEST(LocalPrepare, OnlyWhatSettingsNeed) {
    const auto im = std::make_shared<const RgbImage>(testing::pattern(80, 60));
    DevelopSettings s;
    // Carried through all the calls below, this is what lets a later call reuse planes from an
    // earlier one.
    Planes planes;
    Prepared p = local::prepare(80, im, s, {}, false, planes, nullptr);
    // With no setting that needs a smoothed base, the log luminance stands in for it.
    EXPECT_EQ(p.base, p.log_l);
    EXPECT_FALSE(p.clarity || p.texture || p.dark || p.chroma);
    EXPECT_EQ(p.airlight, 1.0f);
    s.effects.clarity = 20;
    s.effects.dehaze = 20;
    p = local::prepare(80, im, s, {}, false, planes, nullptr);
    ASSERT_TRUE(p.clarity && p.dark);
    EXPECT_GE(p.airlight, 0.05f);
    const auto clarity = p.clarity;
    // Same radius: reused; another long side: recomputed.
    p = local::prepare(80, im, s, {}, false, planes, nullptr);
    EXPECT_EQ(p.clarity, clarity);
    // The picture stays the same and just the stated long side doubles, so the change must come
    // from the blur radius.
    p = local::prepare(160, im, s, {}, false, planes, nullptr);
    EXPECT_NE(p.clarity, clarity);
}

}  // namespace
}  // namespace vm::pipeline

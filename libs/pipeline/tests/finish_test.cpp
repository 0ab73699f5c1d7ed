#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <pipeline/finish.hpp>
#include <pipeline/finish_params.hpp>

#include "test_util.hpp"

namespace vm::pipeline {
namespace {

using develop::DevelopSettings;
using raster::RgbF;
using testing::prepare_for;

TEST(FinishSrgbLut, Entries) {
    const auto& t = finish::srgb_lut();
    ASSERT_EQ(t.size(), 4097u);
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_NEAR(t[4096], 1.0f, 1e-6f);
    EXPECT_EQ(t[12], 12.92f * (12.0f / 4096.0f));                                // last on the linear branch
    EXPECT_EQ(t[13], 1.055f * std::pow(13.0f / 4096.0f, 0.41666666f) - 0.055f);  // first on the power branch
    EXPECT_EQ(&t, &finish::srgb_lut());
}

TEST(FinishCurves, Tables) {
    develop::ToneCurve c;
    EXPECT_FALSE(finish::curve_luts(c));
    c.master = {{0, 0}, {0.5, 0.5}, {1, 1}};  // on the diagonal
    EXPECT_FALSE(finish::curve_luts(c));
    // A bent master curve alone: P is the identity ramp and the master curve acts.
    c.master = {{0, 0}, {0.5, 0.7}, {1, 1}};
    const auto m = finish::curve_luts(c);
    ASSERT_TRUE(m);
    const color::MonotoneCurve mc{std::span<const geom::Point>(c.master)};
    for (std::size_t i = 0; i < 1024; i += 31) EXPECT_NEAR((*m)[0].v[i], mc.eval(i / 1023.0), 1e-6) << i;
    EXPECT_EQ((*m)[0].v, (*m)[2].v);
    // Shadows +100: the bump of the first region peaks at its centre x = 0.125 (e = 0.22).
    develop::ToneCurve r;
    r.shadows = 100;
    const auto p = finish::curve_luts(r);
    ASSERT_TRUE(p);
    const double x = 128.0 / 1023.0, mm = (x - 0.125) / 0.2375;
    const double e = 0.22 * (0.5 * std::cos(M_PI * mm) + 0.5);
    EXPECT_NEAR((*p)[1].v[128], x + 4.0 * e * x * (1.0 - x), 1e-6);
    EXPECT_EQ((*p)[1].v[0], 0.0f);
    EXPECT_EQ((*p)[1].v[1023], 1.0f);
    for (std::size_t i = 1; i < 1024; ++i) EXPECT_GE((*p)[1].v[i], (*p)[1].v[i - 1]);
    // A channel curve composes after the master: red differs, green does not.
    r.red = {{0, 0.1}, {1, 1}};
    const auto q = finish::curve_luts(r);
    EXPECT_NE((*q)[0].v, (*q)[1].v);
    EXPECT_EQ((*q)[1].v, (*p)[1].v);
}

TEST(FinishMaskTerms, Row) {
    develop::LocalAdjustments a;
    a.exposure = 1.5;
    a.hue = 50;
    a.moire = -20;
    auto t = finish::mask_terms(a);
    EXPECT_EQ(t[0], 1.5f);
    EXPECT_EQ(t[12], 0.3f);
    EXPECT_EQ(t[15], -0.2f);
    for (int i = 17; i < 21; ++i) EXPECT_EQ(t[i], 0.0f);
    a.color_sat = 40;
    a.color_hue = 25;
    t = finish::mask_terms(a);
    EXPECT_EQ(t[17], 1.0f);
    EXPECT_NEAR(std::atan2(t[19], t[18]), 0.783f, 0.005f);  // the OkLCh hue of sRGB hue 25°
    EXPECT_FLOAT_EQ(t[20], 0.4f);
}

TEST(FinishParams, Cases) {
    const geometry::Frame frame = geometry::Frame::with_lens(400, 300, DevelopSettings{}, true, std::nullopt);
    const auto make = [&](const DevelopSettings& s, OutputSpace o = OutputSpace::Srgb) {
        return FinishParams::make(s, frame, SourceInfo{}, 400, 300, 400.0, 1.0f, o);
    };
    DevelopSettings s;
    s.vignette.amount = -30;
    const struct {
        double roundness;
        float mix, power;
    } vig[] = {{100, 1.0f, 2.0f}, {0, 0.5f, 2.0f}, {-100, 0.0f, 8.0f}};
    for (const auto& v : vig) {
        s.vignette.roundness = v.roundness;
        const auto p = make(s);
        EXPECT_EQ(p.vig_aspect_mix, v.mix) << v.roundness;
        EXPECT_EQ(p.vig_power, v.power) << v.roundness;
        EXPECT_EQ(p.vig_style, 0);
    }
    s.vignette.amount = 0;
    EXPECT_EQ(make(s).vig_style, kNoVignette);
    // Effects disabled: no texture, clarity, dehaze, grain or vignette whatever the sliders say.
    DevelopSettings e;
    e.effects = {30, 40, 50};
    e.grain.amount = 20;
    e.vignette.amount = 20;
    e.calibration.shadows_tint = 50;
    auto p = make(e);
    EXPECT_FLOAT_EQ(p.tex, 0.3f);
    EXPECT_TRUE(p.grain);
    EXPECT_NE(p.vig_style, kNoVignette);
    EXPECT_EQ(p.shadow_tint, 0.5f);
    e.disabled_sections = {"effects", "calibration"};
    p = make(e);
    EXPECT_EQ(p.tex + p.clar + p.dehaze, 0.0f);
    EXPECT_FALSE(p.grain);
    EXPECT_EQ(p.vig_style, kNoVignette);
    EXPECT_EQ(p.shadow_tint, 0.0f);
    // Grain size 0: cell 0.0006 × long side, never below 0.6 pixels.
    DevelopSettings g;
    g.grain.amount = 10;
    g.grain.size = 0;
    EXPECT_EQ(FinishParams::make(g, frame, {}, 400, 300, 4000.0, 1.0f, OutputSpace::Srgb).grain_cell,
              static_cast<float>(0.0006) * 4000.0f);
    EXPECT_EQ(make(g).grain_cell, 0.6f);
    g.grain.amount = -5;
    EXPECT_FALSE(make(g).grain);
    // Output spaces.
    EXPECT_EQ(make(s).out_y, (std::array<float, 3>{0.2126f, 0.7152f, 0.0722f}));
    EXPECT_EQ(make(s, OutputSpace::AdobeRgb).gamma, 2.19921875f);
    EXPECT_EQ(make(s, OutputSpace::AdobeRgb).trc, OutputTrc::Kind::Gamma);
    EXPECT_EQ(make(s, OutputSpace::DisplayP3).trc, OutputTrc::Kind::Srgb);
    EXPECT_EQ(make(s, OutputSpace::Rec2020).trc, OutputTrc::Kind::Rec709);
    // Exposure and airlight.
    DevelopSettings x;
    x.light.exposure = 1.0;
    p = FinishParams::make(x, frame, {}, 400, 300, 400.0, 0.25f, OutputSpace::Srgb);
    EXPECT_EQ(p.gain, 2.0f);
    EXPECT_EQ(p.air, 0.5f);
    EXPECT_EQ(p.vig_view, (std::array<float, 4>{0, 0, 400, 300}));
}

// Default settings give back an sRGB picture's 8-bit values within one step wherever linear luminance
// stays at or below 0.95.
TEST(Finish, NeutralRoundTrip) {
    std::vector<std::array<std::uint8_t, 3>> codes;
    for (int v = 0; v < 256; ++v) codes.push_back({std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)});
    std::uint32_t seed = 12345;
    for (int i = 0; i < 4000; ++i) {
        std::array<std::uint8_t, 3> c;
        for (auto& b : c) {
            seed = seed * 1664525u + 1013904223u;
            b = static_cast<std::uint8_t>(seed >> 24);
        }
        codes.push_back(c);
    }
    const auto im = raster::Image<RgbF>::from_fn(codes.size(), 1, [&](std::uint64_t x, std::uint64_t) {
        const auto& c = codes[x];
        return testing::srgb_to_2020(testing::srgb_dec(c[0] / 255.0f), testing::srgb_dec(c[1] / 255.0f),
                                     testing::srgb_dec(c[2] / 255.0f));
    });
    const DevelopSettings s;
    const auto f = prepare_for(im, s);
    const auto out = finish::finish(f.prepared, s, f.plan, SourceInfo{}, OutputSpace::Srgb, std::nullopt);
    int checked = 0;
    for (std::size_t x = 0; x < codes.size(); ++x) {
        const auto& c = codes[x];
        const float y = 0.2126f * testing::srgb_dec(c[0] / 255.0f) +
                        0.7152f * testing::srgb_dec(c[1] / 255.0f) +
                        0.0722f * testing::srgb_dec(c[2] / 255.0f);
        if (y > 0.95f) continue;
        const auto o = out.pixels[x];
        ASSERT_LE(std::abs(int(o.r) - c[0]), 1) << x;
        ASSERT_LE(std::abs(int(o.g) - c[1]), 1) << x;
        ASSERT_LE(std::abs(int(o.b) - c[2]), 1) << x;
        EXPECT_EQ(o.a, 255);
        ++checked;
    }
    EXPECT_GT(checked, 3000);
}

TEST(Finish, NonFiniteAndNegativePixels) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<RgbF> px = {{nan, 0.5f, 0.5f},     {inf, inf, inf},     {-inf, 0.2f, 0.2f},
                                  {-0.5f, -0.5f, -0.5f}, {0.5f, -1.0f, 0.0f}, {nan, nan, nan}};
    const auto im =
        raster::Image<RgbF>::from_fn(px.size(), 1, [&](std::uint64_t x, std::uint64_t) { return px[x]; });
    DevelopSettings s;
    s.light.highlights = 40;  // a base plane
    s.effects.clarity = 30;
    s.grain.amount = 30;
    s.vignette.amount = -20;
    for (const bool raw : {false, true}) {
        SourceInfo info;
        info.raw = raw;
        const auto f = prepare_for(im, s);
        const auto out = finish::finish(f.prepared, s, f.plan, info, OutputSpace::AdobeRgb,
                                        Proof{OutputSpace::Srgb, true, true});
        ASSERT_EQ(out.width, px.size());
        const auto deep =
            finish::finish_deep(f.prepared, s, f.plan, info, OutputSpace::Srgb, 2, std::nullopt);
        for (const float v : deep.f32) EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << v;
    }
    // Zero or negative luminance maps to black (no grain or vignette here).
    const DevelopSettings n;
    const auto f = prepare_for(im, n);
    const auto out = finish::finish(f.prepared, n, f.plan, SourceInfo{}, OutputSpace::Srgb, std::nullopt);
    EXPECT_EQ(out.pixels[3], (raster::Rgba8{0, 0, 0, 255}));
    EXPECT_EQ(out.pixels[5], (raster::Rgba8{0, 0, 0, 255}));
}

// Saturation refinement after channel curves: the curves' tint is scaled by (s0 / s1)^(1 − r) with s0
// the saturation before the curves, which falls to 0 with s0. A grey pixel and nearly grey ones (their
// saturation on either side of 1e-6) come out alike, with no step between them.
TEST(Finish, RefinedSaturationHasNoStepNearGrey) {
    const float tints[] = {0.0f, 2e-7f, 5e-7f, 2e-6f, 1e-5f};
    std::vector<RgbF> px;
    for (const float g : {0.05f, 0.18f, 0.4f})
        for (const float t : tints) px.push_back({g * (1.0f + t), g, g * (1.0f - t)});
    const auto im =
        raster::Image<RgbF>::from_fn(px.size(), 1, [&](std::uint64_t x, std::uint64_t) { return px[x]; });
    for (const double refine : {0.0, 50.0}) {
        DevelopSettings s;
        s.curve.red = {{0, 0}, {0.5, 0.62}, {1, 1}};
        s.curve.refine_saturation = refine;
        const auto f = prepare_for(im, s);
        const auto deep =
            finish::finish_deep(f.prepared, s, f.plan, SourceInfo{}, OutputSpace::Srgb, 2, std::nullopt);
        ASSERT_EQ(deep.f32.size(), px.size() * 3);
        constexpr std::size_t kTints = std::size(tints);
        for (std::size_t i = 0; i < px.size(); ++i) {
            const std::size_t grey = i / kTints * kTints;  // the row's pixel without tint
            for (std::size_t c = 0; c < 3; ++c)
                EXPECT_NEAR(deep.f32[i * 3 + c], deep.f32[grey * 3 + c], 2e-3f)
                    << "refine " << refine << ", pixel " << i << ", channel " << c;
        }
    }
}

TEST(Finish, DeepFormats) {
    const auto im = testing::pattern(40, 30);
    const DevelopSettings s;
    const auto f = prepare_for(im, s);
    const auto b8 = finish::finish(f.prepared, s, f.plan, SourceInfo{}, OutputSpace::Srgb, std::nullopt);
    const auto d16 =
        finish::finish_deep(f.prepared, s, f.plan, SourceInfo{}, OutputSpace::Srgb, 1, std::nullopt);
    const auto df =
        finish::finish_deep(f.prepared, s, f.plan, SourceInfo{}, OutputSpace::Srgb, 2, std::nullopt);
    EXPECT_EQ(d16.format, DeepImage::Format::U16);
    EXPECT_EQ(df.format, DeepImage::Format::F32);
    ASSERT_EQ(d16.u16.size(), 40u * 30u * 3u);
    const auto r16 = DeepImage::to_rgba8(d16), rf = DeepImage::to_rgba8(df);
    for (std::size_t i = 0; i < b8.pixels.size(); ++i) {
        EXPECT_LE(std::abs(int(r16.pixels[i].g) - int(b8.pixels[i].g)), 1);
        EXPECT_LE(std::abs(int(rf.pixels[i].g) - int(b8.pixels[i].g)), 1);
    }
    // Float output is linear light: the green of a pixel is its sRGB-decoded 16-bit value.
    EXPECT_NEAR(df.f32[1], testing::srgb_dec(d16.u16[1] / 65535.0f), 2e-5f);
}

TEST(Finish, ProofWarnings) {
    // Pure Rec.2020 green lies far outside sRGB.
    const auto im = raster::Image<RgbF>::from_fn(2, 1, [](std::uint64_t x, std::uint64_t) {
        return x == 0 ? RgbF{0.0f, 0.3f, 0.0f} : RgbF{0.1f, 0.1f, 0.1f};
    });
    const DevelopSettings s;
    const auto f = prepare_for(im, s);
    const auto fin = [&](std::optional<Proof> p, OutputSpace o) {
        return finish::finish(f.prepared, s, f.plan, SourceInfo{}, o, p);
    };
    EXPECT_EQ(fin(Proof{OutputSpace::Srgb, true, true}, OutputSpace::Rec2020).pixels[0],
              (raster::Rgba8{255, 0, 0, 255}));
    const auto disp = fin(Proof{OutputSpace::Rec2020, true, false}, OutputSpace::Srgb).pixels[0];
    EXPECT_EQ(disp.r, 0);
    EXPECT_EQ(disp.b, 255);
    EXPECT_NE(fin(std::nullopt, OutputSpace::Srgb).pixels[0], (raster::Rgba8{255, 0, 0, 255}));
    // A grey pixel is never flagged.
    const auto grey = fin(Proof{OutputSpace::Srgb, true, true}, OutputSpace::Srgb).pixels[1];
    EXPECT_EQ(grey.r, grey.g);
    EXPECT_EQ(grey.g, grey.b);
}

}  // namespace
}  // namespace vm::pipeline

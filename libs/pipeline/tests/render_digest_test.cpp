// Renders of real input pinned by the digest of their bytes: the tinydng colour chart developed from its
// raw data and the sample JPEG, under settings that reach every step of the finish (tone map, colour
// operations, looks, vignette, grain, masks, local planes) and the deep output. The GPU render is
// compared with these results bit for bit, so work on the speed of the processor render must leave them
// unchanged: a digest that moves means a result moved. (Digests are of this build's maths library; a
// different libm may round a transcendental function differently and needs the digests taken anew.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <pipeline/lut.hpp>
#include <pipeline/pool.hpp>
#include <pipeline/render.hpp>
#include <string_view>

#include "dng_chart.hpp"
#include "jpeg_sample.hpp"
#include "raw_source.hpp"

namespace vm::pipeline {
namespace {

std::uint64_t fnv(const void* data, std::size_t n, std::uint64_t h = 0xcbf29ce484222325ull) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

std::uint64_t digest(const Rendered& r) {
    std::uint64_t h = fnv(r.image.pixels.data(), r.image.pixels.size() * sizeof(raster::Rgba8));
    if (r.deep) {
        h = fnv(r.deep->u16.data(), r.deep->u16.size() * sizeof(std::uint16_t), h);
        h = fnv(r.deep->f32.data(), r.deep->f32.size() * sizeof(float), h);
    }
    return h;
}

// A 17-point cube that warms the picture, registered once.
void register_look() {
    std::string t = "LUT_3D_SIZE 17\n";
    char line[96];
    for (int b = 0; b < 17; ++b)
        for (int g = 0; g < 17; ++g)
            for (int r = 0; r < 17; ++r) {
                std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", std::min(1.0, r / 16.0 * 1.05), g / 16.0,
                              b / 16.0 * 0.9);
                t += line;
            }
    auto lut = Lut3d::parse_cube(t);
    ASSERT_TRUE(lut.has_value());
    lut::register_lut("lut:digest-warm", std::make_shared<const Lut3d>(std::move(*lut)));
}

using Set = void (*)(develop::DevelopSettings&, RenderOptions&);

void looks(develop::DevelopSettings& s, RenderOptions&) {
    s.mixer.orange.sat = 20;
    s.mixer.blue.hue = -30;
    s.mixer.green.lum = 15;
    for (int i = 0; i < 8; ++i) {
        develop::PointColor p;
        p.hue = 45.0 * i;
        p.chroma = 0.1;
        p.lum = 0.5;
        p.hue_shift = 15;
        p.sat_shift = -10;
        p.lum_shift = 5;
        s.point_colors.push_back(p);
    }
    s.grading.shadows = {220, 25, 0};
    s.grading.highlights = {45, 15, 3};
    s.calibration.red_hue = 10;
    s.color.vibrance = 20;
    s.color.saturation = -10;
}

develop::Mask radial_mask(double cx, double cy, double r, const develop::LocalAdjustments& a) {
    develop::Mask m;
    m.components.push_back(
        {{}, develop::MaskOp::Add, false, develop::shape::Radial{{cx, cy}, r, r, 0.0, 40.0, false}});
    m.adjust = a;
    return m;
}

struct Case {
    const char* name;
    Set set;
};

const Case kCases[] = {
    {"default", [](develop::DevelopSettings&, RenderOptions&) {}},
    {"looks and a profile",
     [](develop::DevelopSettings& s, RenderOptions& o) {
         looks(s, o);
         s.profile = {"vm.cine.teal-amber", 100.0};
     }},
    {"black and white",
     [](develop::DevelopSettings& s, RenderOptions&) {
         s.profile = {"vm.bw.sepia", 80.0};
     }},
    {"cube look",
     [](develop::DevelopSettings& s, RenderOptions&) {
         s.profile = {"lut:digest-warm", 70.0};
     }},
    {"vignette and grain",
     [](develop::DevelopSettings& s, RenderOptions&) {
         s.vignette.amount = -40;
         s.grain.amount = 30;
     }},
    {"tone and planes",
     [](develop::DevelopSettings& s, RenderOptions&) {
         s.light.exposure = 0.4;
         s.light.highlights = -40;
         s.light.shadows = 30;
         s.effects.clarity = 25;
         s.effects.texture = 20;
         s.effects.dehaze = 15;
         s.detail.nr_luminance = 20;
         s.detail.nr_color = 25;
         s.detail.sharpen_amount = 40;
     }},
    {"masks",
     [](develop::DevelopSettings& s, RenderOptions&) {
         develop::LocalAdjustments a;
         a.exposure = 0.6;
         a.saturation = -30;
         a.hue = 10;
         a.clarity = 20;
         a.color_hue = 200;
         a.color_sat = 40;
         s.masks.push_back(radial_mask(0.4, 0.5, 0.3, a));
         develop::LocalAdjustments b;
         b.temp = 30;
         b.shadows = 40;
         b.defringe = 50;
         b.noise = 30;
         s.masks.push_back(radial_mask(0.7, 0.4, 0.25, b));
     }},
    {"brushes",
     [](develop::DevelopSettings& s, RenderOptions&) {
         for (int m = 0; m < 2; ++m) {
             develop::Mask mask;
             develop::BrushStroke st;
             st.size = 0.05;
             st.auto_mask = m == 1;
             for (int i = 0; i < 60; ++i) {
                 const double t = i / 59.0;
                 st.points.push_back({0.1 + 0.8 * t, 0.3 + 0.4 * m + 0.1 * std::sin(t * 9.0)});
             }
             mask.components.push_back({{}, develop::MaskOp::Add, false, develop::shape::Brush{{st}}});
             mask.adjust.exposure = 0.5;
             mask.adjust.saturation = -40;
             s.masks.push_back(mask);
         }
     }},
    {"defringe",
     [](develop::DevelopSettings& s, RenderOptions&) {
         s.optics.defringe_purple_amount = 12;
         s.optics.defringe_green_amount = 6;
     }},
    {"deep 16-bit, Adobe RGB",
     [](develop::DevelopSettings&, RenderOptions& o) {
         o.deep = 1;
         o.space = OutputSpace::AdobeRgb;
     }},
    {"deep float", [](develop::DevelopSettings&, RenderOptions& o) { o.deep = 2; }},
    {"exposure, Adobe RGB",
     [](develop::DevelopSettings& s, RenderOptions& o) {
         s.light.exposure = 0.7;
         o.space = OutputSpace::AdobeRgb;
     }},
    {"shadow tint, lightening vignette",
     [](develop::DevelopSettings& s, RenderOptions&) {
         s.calibration.shadows_tint = 40;
         s.vignette.amount = 30;
     }},
};

void check(const raster::Image<raster::RgbF>& source, const SourceInfo& info,
           const std::array<std::uint64_t, std::size(kCases)>& expected, const char* what) {
    register_look();
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        develop::DevelopSettings s;
        RenderOptions o;
        o.max_width = 900;
        o.max_height = 900;
        kCases[i].set(s, o);
        const auto d = digest(render(source, info, s, o));
        EXPECT_EQ(d, expected[i]) << what << ", " << kCases[i].name << ": 0x" << std::hex << d;
    }
}

// A source given up to the render gives the bytes of the same render of a kept source, at the source's own
// size (the lin stages then run on the given image in place: one pooled image fewer) and scaled down.
void check_given_up(const raster::Image<raster::RgbF>& source, const SourceInfo& info, const char* what) {
    register_look();
    for (const bool native : {true, false}) {
        for (const auto& c : kCases) {
            // The cases whose lin stages or planes differ.
            const std::string_view name = c.name;
            if (name != "default" && name != "tone and planes" && name != "defringe" && name != "deep float")
                continue;
            develop::DevelopSettings s;
            RenderOptions o;
            o.max_width = native ? source.width : source.width / 2;
            o.max_height = native ? source.height : source.height / 2;
            c.set(s, o);
            const auto takes = [] { return pool::stats().fresh + pool::stats().reused; };
            const auto before = takes();
            const auto kept = digest(render(source, info, s, o));
            const auto between = takes();
            raster::Image<raster::RgbF> copy = source;
            const auto given = digest(render(std::move(copy), info, s, o));
            EXPECT_EQ(given, kept) << what << ", " << c.name << (native ? ", native size" : ", half size");
            if (native) {
                EXPECT_EQ(takes() - between + 1, between - before) << what << ", " << c.name;
            }
        }
    }
}

TEST(RenderDigest, ColourChartFromRaw) {
    const auto src = testing::load_raw_source(testing::chart_dng());
    if (!src) GTEST_SKIP() << "sample missing: " << testing::chart_dng();
    check(src->image, src->info,
          {0x4764b177a43e6788, 0xc010808d79a3ff4f, 0x974e3a2cb33fc9a8, 0x7a04cc42508711c1, 0x85b0c92169be59d6,
           0xd49a6081c1c6c18a, 0xc98b70f4a7c7e23, 0x717c30639ad77f4f, 0xc07159b5933fa4a4, 0xcd33da56f549ac4,
           0xba014e7821d9942, 0x456f2d7066de7329, 0x90d499b5b7c43931},
          "chart");
}

TEST(RenderDigest, SampleJpeg) {
    const auto im = testing::load_jpeg(testing::sample_jpeg());
    if (!im) GTEST_SKIP() << "sample missing: " << testing::sample_jpeg();
    check(*im, SourceInfo{},
          {0x8eb4c946bf243494, 0xce0f1c03637fb74b, 0x2cffe1952b60ff67, 0xc468d3cc5994d6b4, 0xa92afd9adab249b9,
           0x6a5e4246f40569ab, 0xcbd01161f11f9b5c, 0x9860083ca25619c2, 0x28b67e617a6d8c3c, 0xca403a8d7b00d799,
           0x8e900a74764c934f, 0x6a7b9e16402e9fb0, 0xb5216ca5e55cd7d8},
          "jpeg");
}

TEST(RenderDigest, GivenUpSourceGivesTheSameBytes) {
    const auto src = testing::load_raw_source(testing::chart_dng());
    if (!src) GTEST_SKIP() << "sample missing: " << testing::chart_dng();
    check_given_up(src->image, src->info, "chart");
    const auto im = testing::load_jpeg(testing::sample_jpeg());
    if (!im) GTEST_SKIP() << "sample missing: " << testing::sample_jpeg();
    check_given_up(*im, SourceInfo{}, "jpeg");
}

}  // namespace
}  // namespace vm::pipeline

// The planar colour operations against the per-pixel ones, bit for bit: every setting that selects a
// different path (mixer, point colours of every kind, vibrance either way, saturation, black and white,
// grading, none) over colours from all around the OkLCh circle, greys, dark and bright values, values
// out of range and the non-finite ones, and a slow sweep of hue, in runs whose length is not a multiple
// of any block.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <pipeline/colorops.hpp>
#include <random>
#include <vector>

namespace vm::pipeline {
namespace {

using V3 = std::array<float, 3>;

std::vector<V3> colours() {
    std::vector<V3> c;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Greys, black, signed zeros, tiny and huge values, out-of-gamut and non-finite channels.
    for (const float v : {0.0f, -0.0f, 1e-38f, 1e-31f, 1e-30f, 0.18f, 0.5f, 1.0f, 4.0f, 1e29f, 1e31f})
        c.push_back({v, v, v});
    c.push_back({-0.2f, 0.3f, 0.1f});
    c.push_back({1.5f, -0.01f, 0.2f});
    c.push_back({nan, 0.2f, 0.3f});
    c.push_back({0.2f, inf, 0.1f});
    c.push_back({-inf, 0.2f, 0.1f});
    c.push_back({1e-35f, 0.0f, 2e-36f});
    // Colours spread over lightness, chroma and hue, so every band and point colour is reached.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int i = 0; i < 1500; ++i) {
        const float s = i % 3 == 0 ? 0.05f : 1.0f;
        c.push_back({u(rng) * s, u(rng) * s, u(rng) * s});
    }
    // A slow sweep of hue, so that whole blocks lie near one hue and the edges of the point colours' hue
    // widths fall inside blocks and between them.
    for (int i = 0; i < 4000; ++i) {
        const float h = -3.3f + 0.0017f * static_cast<float>(i);
        const float L = 0.45f + 0.1f * std::sin(0.01f * static_cast<float>(i));
        c.push_back(colorops::from_oklab({L, 0.1f * std::cos(h), 0.1f * std::sin(h)}));
    }
    return c;
}

std::uint32_t bits(float v) {
    return std::bit_cast<std::uint32_t>(v);
}

struct Case {
    const char* name;
    void (*set)(develop::DevelopSettings&);
};

void point_colours(develop::DevelopSettings& s, double chroma) {
    for (int i = 0; i < 8; ++i) {
        develop::PointColor p;
        p.hue = 45.0 * i - 170.0;
        p.chroma = chroma;
        p.lum = 0.3 + 0.05 * i;
        p.hue_shift = 20 - 5 * i;
        p.sat_shift = -30 + 8 * i;
        p.lum_shift = 10;
        p.variance = i % 2 == 0 ? 40 : -60;
        p.range = 30 + 10 * i;
        s.point_colors.push_back(p);
    }
}

const Case kCases[] = {
    {"mixer",
     [](develop::DevelopSettings& s) {
         s.mixer.red.hue = 40;
         s.mixer.orange.sat = 20;
         s.mixer.blue.hue = -30;
         s.mixer.green.lum = 15;
         s.mixer.magenta.sat = -100;
     }},
    {"point colours", [](develop::DevelopSettings& s) { point_colours(s, 0.1); }},
    {"grey point colours", [](develop::DevelopSettings& s) { point_colours(s, 0.01); }},
    {"vibrance up", [](develop::DevelopSettings& s) { s.color.vibrance = 60; }},
    {"vibrance down, saturation",
     [](develop::DevelopSettings& s) {
         s.color.vibrance = -40;
         s.color.saturation = 25;
     }},
    {"saturation -100", [](develop::DevelopSettings& s) { s.color.saturation = -100; }},
    {"grading",
     [](develop::DevelopSettings& s) {
         s.grading.shadows = {220, 25, -10};
         s.grading.midtones = {40, 10, 5};
         s.grading.highlights = {45, 15, 3};
         s.grading.global = {300, 5, 0};
         s.grading.balance = 20;
         s.grading.blending = 70;
     }},
    {"black and white",
     [](develop::DevelopSettings& s) {
         s.treatment = develop::Treatment::Bw;
         s.bw_mix.red = 40;
         s.bw_mix.blue = -30;
         s.mixer.yellow.lum = 20;
     }},
    {"everything",
     [](develop::DevelopSettings& s) {
         s.mixer.orange.sat = 20;
         s.mixer.aqua.hue = -50;
         point_colours(s, 0.08);
         s.color.vibrance = 20;
         s.color.saturation = -15;
         s.grading.shadows = {220, 25, 0};
         s.grading.highlights = {45, 15, 3};
     }},
    {"neutral", [](develop::DevelopSettings&) {}},
};

TEST(ColorOpsPlanar, SameBitsAsThePerPixelForm) {
    const auto in = colours();
    for (const Case& c : kCases) {
        develop::DevelopSettings s;
        c.set(s);
        const ColorOps ops = ColorOps::make(s);
        // Two lengths: one short of a whole block and the whole list.
        for (const std::size_t n : {std::size_t{100}, in.size()}) {
            std::vector<float> r(n), g(n), b(n);
            for (std::size_t i = 0; i < n; ++i) {
                r[i] = in[i][0];
                g[i] = in[i][1];
                b[i] = in[i][2];
            }
            ops.apply_planar(r.data(), g.data(), b.data(), n);
            std::size_t differ = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const V3 want = ops.apply(in[i], 0.0f, 0.0f);
                const V3 got = {r[i], g[i], b[i]};
                for (int q = 0; q < 3; ++q) {
                    if (bits(got[q]) == bits(want[q])) continue;
                    if (++differ <= 3) {
                        ADD_FAILURE()
                            << c.name << ", colour " << i << " (" << in[i][0] << ", " << in[i][1] << ", "
                            << in[i][2] << ") channel " << q << ": " << got[q] << " against " << want[q];
                    }
                }
            }
            EXPECT_EQ(differ, 0u) << c.name << ", " << n << " colours";
        }
    }
}

}  // namespace
}  // namespace vm::pipeline

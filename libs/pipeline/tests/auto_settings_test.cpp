// Automatic tone, white balance and black-and-white mix.
#include <gtest/gtest.h>

#include <cmath>
#include <pipeline/auto_settings.hpp>
#include <pipeline/colorops.hpp>

namespace vm::pipeline {
namespace {

using Img = raster::Image<raster::RgbF>;

Img flat(std::uint64_t w, std::uint64_t h, raster::RgbF c) {
    return Img::from_fn(w, h, [&](std::uint64_t, std::uint64_t) { return c; });
}

TEST(AutoTone, UniformGreyAndExtremes) {
    const develop::DevelopSettings s;
    const SourceInfo info;
    struct Row {
        Img image;
        AutoTone want;
    };
    const float bright = 0.18f * 32.0f;  // p50 = +5 stops
    const Row rows[] = {
        {flat(64, 48, {0.18f, 0.18f, 0.18f}), {-0.1, 30, 0, 0, 40, -35, 12, 3}},
        {flat(1, 1, {0.18f, 0.18f, 0.18f}), {-0.1, 30, 0, 0, 40, -35, 12, 3}},
        {flat(40, 30, {bright, bright, bright}), {-4.0, 30, 0, 0, 20, -35, 12, 3}},
    };
    for (const Row& r : rows) EXPECT_EQ(auto_tone(r.image, info, s), r.want) << r.image.width;
    // The highlights, shadows and whites branches: a half black, half very bright picture.
    const auto split = Img::from_fn(100, 100, [](std::uint64_t x, std::uint64_t) {
        return x < 50 ? raster::RgbF{0.0005f, 0.0005f, 0.0005f} : raster::RgbF{30.0f, 30.0f, 30.0f};
    });
    const AutoTone t = auto_tone(split, info, s);
    EXPECT_LT(t.highlights, 0.0);
    EXPECT_GT(t.shadows, 0.0);
    EXPECT_LE(t.whites, 0.0);
    EXPECT_EQ(t.contrast, -20.0);
    EXPECT_EQ(
        auto_tone_to_json({-0.1, 30, 0, 0, 40, -35, 12, 3}),
        R"({"exposure":-0.1,"contrast":30.0,"highlights":0.0,"shadows":0.0,"whites":40.0,"blacks":-35.0,"vibrance":12.0,"saturation":3.0})");
    // An empty image proposes nothing but the fixed colour values.
    EXPECT_EQ(auto_tone(Img{}, info, s), AutoTone{});
}

TEST(AutoWb, FallbacksAndDirection) {
    SourceInfo info;
    info.as_shot_temp = 5123.4;
    info.as_shot_tint = 7.7;
    // No usable pixel (too dark or too bright): the as-shot pair exactly.
    EXPECT_EQ(auto_wb(flat(20, 20, {0.001f, 0.001f, 0.001f}), info), (std::pair{5123.4, 7.7}));
    EXPECT_EQ(auto_wb(flat(20, 20, {5.0f, 5.0f, 5.0f}), info), (std::pair{5123.4, 7.7}));
    EXPECT_EQ(auto_wb(Img{}, info), (std::pair{5123.4, 7.7}));
    // A neutral grey is already balanced: it proposes the as-shot white back (rounded).
    for (const auto& [temp, tint] : {std::pair{6500.0, 0.0}, {5000.0, 5.0}, {3200.0, -12.0}}) {
        info.as_shot_temp = temp;
        info.as_shot_tint = tint;
        const auto grey = auto_wb(flat(300, 200, {0.18f, 0.18f, 0.18f}), info);
        EXPECT_NEAR(grey.first, temp, temp * 0.002) << temp;
        EXPECT_NEAR(grey.second, tint, 1.0) << temp;
    }
    info.as_shot_temp = 6500.0;
    info.as_shot_tint = 0.0;
    // A bluish cast reads as a warmer setting's opposite: a higher temperature than a yellowish cast.
    const auto blue = auto_wb(flat(30, 30, {0.15f, 0.17f, 0.22f}), info);
    const auto yellow = auto_wb(flat(30, 30, {0.22f, 0.19f, 0.12f}), info);
    EXPECT_GT(blue.first, yellow.first);
    EXPECT_EQ(blue.first, std::round(blue.first));
    // A strongly coloured pixel has no weight: adding red pixels with a zero channel changes nothing.
    auto mixed = flat(30, 30, {0.15f, 0.17f, 0.22f});
    for (std::size_t i = 0; i < 300; ++i) mixed.pixels[i] = {0.5f, 0.1f, 0.0f};
    // The box reduction is not in play at this size, so the weights are exactly those of the blue pixels.
    EXPECT_EQ(auto_wb(mixed, info), blue);
}

TEST(AutoBwMix, LightRedOnDarkAndGrey) {
    const develop::DevelopSettings s;
    const SourceInfo info;
    for (float v : {0.02f, 0.18f, 0.9f})
        EXPECT_EQ(auto_bw_mix(flat(50, 50, {v, v, v}), info, s), (std::array<double, 8>{})) << v;
    // A light red patch on a dark grey background.
    const raster::RgbF red = [] {
        const auto c = colorops::from_oklab(
            {0.75f, 0.16f * std::cos(colorops::band_hues()[0]), 0.16f * std::sin(colorops::band_hues()[0])});
        return raster::RgbF{c[0], c[1], c[2]};
    }();
    const auto im = Img::from_fn(100, 100, [&](std::uint64_t x, std::uint64_t y) {
        return (x >= 30 && x < 70 && y >= 30 && y < 70) ? red : raster::RgbF{0.01f, 0.01f, 0.01f};
    });
    const auto mix = auto_bw_mix(im, info, s);
    EXPECT_EQ(mix[0], 60.0);
    for (std::size_t i = 1; i < 8; ++i) EXPECT_EQ(mix[i], 0.0) << i;
    // Exposure +1 measures the light four times brighter: the same as exposure 0 on a 4× brighter source.
    develop::DevelopSettings plus;
    plus.light.exposure = 1.0;
    const auto dim = Img::from_fn(100, 100, [&](std::uint64_t x, std::uint64_t) {
        const raster::RgbF c{0.02f + 0.001f * float(x), 0.05f, 0.01f + 0.002f * float(x)};
        return c;
    });
    const auto bright = Img::from_fn(100, 100, [&](std::uint64_t x, std::uint64_t y) {
        const auto c = dim.pixels[y * 100 + x];
        return raster::RgbF{c.r * 4.0f, c.g * 4.0f, c.b * 4.0f};
    });
    EXPECT_EQ(auto_bw_mix(dim, info, plus), auto_bw_mix(bright, info, s));
}

}  // namespace
}  // namespace vm::pipeline

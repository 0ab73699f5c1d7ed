#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <color/perceptual.hpp>
#include <limits>
#include <pipeline/ca.hpp>
#include <pipeline/defringe.hpp>

#include "test_util.hpp"

namespace vm::pipeline {
namespace {

using raster::RgbF;
using Plane = raster::Image<raster::GrayF>;

TEST(LateralCa, SmallAndEmptyImagesAndCache) {
    EXPECT_EQ(optics::estimate_lateral_ca(RgbImage()), (std::pair{0.0, 0.0}));
    RgbImage thin(31, 1000);
    thin.pixels[5] = {0.25f, 0.5f, 0.125f};
    EXPECT_EQ(optics::estimate_lateral_ca(thin), (std::pair{0.0, 0.0}));
    EXPECT_TRUE(optics::ca_cached(optics::ca_fingerprint(thin)));
    // Sixteen more images push the first out.
    for (int k = 0; k < 16; ++k) {
        RgbImage im(31, 40);
        im.pixels[0] = {static_cast<float>(k), 0.0f, 0.0f};
        optics::estimate_lateral_ca(im);
        EXPECT_EQ(optics::ca_cached(optics::ca_fingerprint(thin)), k < 15) << k;
    }
}

TEST(LateralCa, FlatImageMeasuresNothing) {
    RgbImage flat(200, 150);
    for (auto& p : flat.pixels) p = {0.3f, 0.3f, 0.3f};
    EXPECT_EQ(optics::estimate_lateral_ca(flat), (std::pair{0.0, 0.0}));
}

// A checkerboard whose red channel is magnified and blue channel shrunk about the centre.
RgbImage with_lateral_ca(std::uint64_t w, std::uint64_t h) {
    const auto board = [](double x, double y) {
        return (static_cast<int>(std::floor(x / 24.0)) + static_cast<int>(std::floor(y / 24.0))) % 2 ? 0.8f
                                                                                                     : 0.1f;
    };
    const double cx = w / 2.0, cy = h / 2.0;
    return RgbImage::from_fn(w, h, [&](std::uint64_t x, std::uint64_t y) {
        const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
        const auto at = [&](double k) { return board(cx + dx / k, cy + dy / k); };
        return RgbF{at(1.004), at(1.0), at(0.996)};
    });
}

// The same size and a flat grey, but for the pixels that a 512-pixel sample of the content reads.
RgbImage flat_but_sampled_pixels(const RgbImage& from) {
    constexpr std::uint64_t kSamples = 512, kGolden = 0x9e3779b1ull;
    RgbImage out(from.width, from.height);
    for (auto& p : out.pixels) p = {0.3f, 0.3f, 0.3f};
    const std::uint64_t n = from.width * from.height;
    for (std::uint64_t i = 0; i < kSamples; ++i) {
        const std::uint64_t k = ((i * kGolden) ^ i) % n;
        out.pixels[k] = from.pixels[k];
    }
    return out;
}

// Two pictures that agree on a sample of their pixels are measured each on its own.
TEST(LateralCa, PicturesAlikeOnASampleAreMeasuredApart) {
    const RgbImage fringed = with_lateral_ca(600, 400);
    const RgbImage flat = flat_but_sampled_pixels(fringed);
    EXPECT_NE(optics::ca_fingerprint(fringed), optics::ca_fingerprint(flat));
    const auto [red, blue] = optics::estimate_lateral_ca(fringed);
    EXPECT_GT(red, 0.0);
    EXPECT_LT(blue, 0.0);
    EXPECT_EQ(optics::estimate_lateral_ca(flat), (std::pair{0.0, 0.0}));
}

TEST(MinFilter, WindowsNaNAndHugeRadius) {
    Plane p(5, 3);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    p.pixels = {5, 1,   7, 3, 9,  //
                2, nan, 8, 4, 6,  //
                0, 5,   5, 5, 1};
    const Plane lo = optics::min_filter(p, 1, false), hi = optics::min_filter(p, 1, true);
    EXPECT_EQ(lo.pixels[0], 1.0f);  // rows 0..1, columns 0..1 (NaN skipped)
    EXPECT_EQ(hi.pixels[0], 5.0f);
    EXPECT_EQ(lo.pixels[7], 1.0f);  // (2, 1): rows 0..2, columns 1..3
    EXPECT_EQ(hi.pixels[7], 8.0f);
    EXPECT_EQ(hi.pixels[14], 6.0f);  // (4, 2): rows 1..2, columns 3..4
    const Plane all = optics::min_filter(p, std::numeric_limits<std::uint64_t>::max(), true);
    for (float v : all.pixels) EXPECT_EQ(v, 9.0f);
    Plane only_nan(2, 1);
    only_nan.pixels = {nan, nan};
    EXPECT_TRUE(std::isnan(optics::min_filter(only_nan, 1, false).pixels[0]));
    // A radius far beyond the image costs no more than the image.
    Plane big(2000, 2000);
    const auto t0 = std::chrono::steady_clock::now();
    optics::min_filter(big, 1u << 30, false);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// A grey picture with a purple fringe along a hard edge.
RgbImage fringed() {
    return RgbImage::from_fn(64, 32, [](std::uint64_t x, std::uint64_t) {
        if (x < 30) return RgbF{0.02f, 0.02f, 0.02f};
        if (x < 34) return RgbF{0.35f, 0.05f, 0.6f};  // purple
        return RgbF{0.9f, 0.9f, 0.9f};
    });
}

std::array<float, 3> oklab(RgbF c) {
    const auto& m = color::perceptual::mats();
    float lms[3];
    for (int k = 0; k < 3; ++k)
        lms[k] = std::cbrt(m.rgb_to_lms[k * 3] * c.r + m.rgb_to_lms[k * 3 + 1] * c.g +
                           m.rgb_to_lms[k * 3 + 2] * c.b);
    std::array<float, 3> lab{};
    for (int k = 0; k < 3; ++k)
        lab[k] = m.lms_to_lab[k * 3] * lms[0] + m.lms_to_lab[k * 3 + 1] * lms[1] +
                 m.lms_to_lab[k * 3 + 2] * lms[2];
    return lab;
}

TEST(Defringe, AmountsEdgesAndLightness) {
    const RgbImage src = fringed();
    develop::DevelopSettings s;
    RgbImage im = src;
    optics::defringe(im, s, 1.0);
    EXPECT_EQ(im.pixels, src.pixels);  // both amounts 0: bit for bit
    s.optics.defringe_purple_amount = 10;
    RgbImage flat(64, 32);
    for (auto& p : flat.pixels) p = {0.35f, 0.05f, 0.6f};
    const RgbImage flat0 = flat;
    optics::defringe(flat, s, 1.0);
    EXPECT_EQ(flat.pixels, flat0.pixels);  // no edge anywhere
    im = src;
    optics::defringe(im, s, 1.0);
    const auto before = oklab(src.pixels[16 * 64 + 31]), after = oklab(im.pixels[16 * 64 + 31]);
    EXPECT_NEAR(after[0], before[0], 1e-4f);  // lightness kept
    EXPECT_LT(std::hypot(after[1], after[2]), 0.2f * std::hypot(before[1], before[2]));
    EXPECT_EQ(im.pixels[16 * 64 + 5], src.pixels[16 * 64 + 5]);  // neutral pixels untouched
    // Green amount only: the purple fringe stays.
    s.optics.defringe_purple_amount = 0;
    s.optics.defringe_green_amount = 10;
    im = src;
    optics::defringe(im, s, 1.0);
    EXPECT_EQ(im.pixels, src.pixels);
}

}  // namespace
}  // namespace vm::pipeline

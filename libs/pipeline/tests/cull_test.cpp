// Cull metrics: luma image sizes, sharpness, clipping, signatures and similarity.
#include <gtest/gtest.h>

#include <cmath>
#include <pipeline/cull.hpp>

namespace vm::pipeline {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace cull_test {
namespace {

using Img = raster::Image<raster::RgbF>;

Img flat(std::uint64_t w, std::uint64_t h, raster::RgbF c) {
    return Img::from_fn(w, h, [&](std::uint64_t, std::uint64_t) { return c; });
}

Img layout(std::uint64_t w, std::uint64_t h, float gain, bool mirror) {
    return Img::from_fn(w, h, [&](std::uint64_t x, std::uint64_t y) {
        const std::uint64_t xx = mirror ? w - 1 - x : x;
        const float v =
            0.02f + 0.3f * float(xx) / float(w) + 0.1f * float(y) / float(h) + (xx < w / 4 ? 0.2f : 0.0f);
        return raster::RgbF{v * gain, v * gain, v * gain};
    });
}

TEST(CullLuma, Sizes) {
    struct Row {
        std::uint64_t w, h, W, H;
    };
    const Row rows[] = {
        {4000, 3000, 512, 384}, {300, 200, 300, 200}, {1, 1, 8, 8}, {3, 1000, 8, 512}, {0, 0, 8, 8}};
    for (const Row& r : rows) {
        const auto l = cull::luma(flat(r.w, r.h, {0.18f, 0.18f, 0.18f}));
        EXPECT_EQ(l.width, r.W) << r.w << "x" << r.h;
        EXPECT_EQ(l.height, r.H) << r.w << "x" << r.h;
    }
    // Single pixels repeat; the value is the sRGB encoding of the luminance.
    const auto one = cull::luma(flat(1, 1, {0.18f, 0.18f, 0.18f}));
    for (float v : one.pixels) EXPECT_NEAR(v, 0.4613f, 1e-3);
    // An empty image reads nothing and gives the flat result.
    const auto empty = cull::luma(Img{});
    for (float v : empty.pixels) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(cull::sharpness(Img{}), 0.0f);
    EXPECT_EQ(cull::signature(Img{}), cull::Signature{});
    EXPECT_EQ(cull::clipped(Img{}), 0.0f);
}

TEST(CullSharpness, FlatIsZeroDetailScoresHigh) {
    EXPECT_EQ(cull::sharpness(flat(300, 200, {0.2f, 0.2f, 0.2f})), 0.0f);
    EXPECT_EQ(cull::sharpness(flat(1, 1, {0.2f, 0.2f, 0.2f})), 0.0f);
    const auto checker = Img::from_fn(256, 256, [](std::uint64_t x, std::uint64_t y) {
        const float v = ((x / 2 + y / 2) % 2) ? 0.8f : 0.05f;
        return raster::RgbF{v, v, v};
    });
    const auto soft = layout(256, 256, 1.0f, false);
    EXPECT_GT(cull::sharpness(checker), 99.0f);
    EXPECT_LT(cull::sharpness(soft), cull::sharpness(checker));
}

TEST(CullClipped, Thresholds) {
    struct Row {
        raster::RgbF c;
        float fraction;
    };
    const Row rows[] = {{{0.0f, 0.0f, 0.0f}, 1.0f},        {{0.985f, 0.2f, 0.2f}, 1.0f},
                        {{0.9849f, 0.2f, 0.2f}, 0.0f},     {{0.002f, 0.002f, 0.002f}, 1.0f},
                        {{0.002f, 0.0021f, 0.002f}, 0.0f}, {{0.5f, 0.5f, 0.5f}, 0.0f}};
    for (const Row& r : rows)
        EXPECT_EQ(cull::clipped(flat(10, 10, r.c)), r.fraction) << r.c.r << " " << r.c.g;
    auto half = flat(10, 10, {0.5f, 0.5f, 0.5f});
    for (std::size_t i = 0; i < 25; ++i) half.pixels[i] = {1.0f, 1.0f, 1.0f};
    EXPECT_FLOAT_EQ(cull::clipped(half), 0.25f);
}

TEST(CullSignature, LayoutNotBrightness) {
    const auto flat_sig = cull::signature(flat(64, 48, {0.3f, 0.3f, 0.3f}));
    for (float v : flat_sig) EXPECT_EQ(v, 0.0f);
    const auto a = cull::signature(layout(640, 480, 1.0f, false));
    float norm = 0.0f, mean = 0.0f;
    for (float v : a) {
        norm += v * v;
        mean += v;
    }
    EXPECT_NEAR(norm, 1.0f, 1e-5);
    EXPECT_NEAR(mean, 0.0f, 1e-5);
    EXPECT_EQ(cull::similarity(a, a), std::min(cull::similarity(a, a), 1.0f));
    EXPECT_LE(cull::similarity(a, a), 1.0f);
    EXPECT_GT(cull::similarity(a, a), 0.9999f);
    EXPECT_GT(cull::similarity(a, cull::signature(layout(640, 480, 1.3f, false))), 0.99f);
    EXPECT_LT(cull::similarity(a, cull::signature(layout(640, 480, 1.0f, true))), 0.5f);
    EXPECT_EQ(cull::similarity(a, flat_sig), 0.0f);
    cull::Signature neg;
    for (std::size_t i = 0; i < neg.size(); ++i) neg[i] = -a[i];
    EXPECT_NEAR(cull::similarity(a, neg), -1.0f, 1e-5);
    cull::Signature big;
    big.fill(1.0f);
    EXPECT_EQ(cull::similarity(big, big), 1.0f);
    neg.fill(-1.0f);
    EXPECT_EQ(cull::similarity(big, neg), -1.0f);
}

}  // namespace
}  // namespace cull_test
}  // namespace vm::pipeline

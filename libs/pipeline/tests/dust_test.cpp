#include <gtest/gtest.h>

#include <cmath>
#include <pipeline/dust.hpp>

namespace vm::pipeline {
namespace {

using raster::Rgba8;

raster::Image<Rgba8> flat(std::uint64_t w, std::uint64_t h, std::uint8_t v) {
    raster::Image<Rgba8> im(w, h);
    for (auto& p : im.pixels) p = {v, v, v, 255};
    return im;
}

// Darkens a soft disc of radius r by `depth` (8-bit steps at its centre).
void blob(raster::Image<Rgba8>& im, double cx, double cy, double r, int depth) {
    for (std::uint64_t y = 0; y < im.height; ++y)
        for (std::uint64_t x = 0; x < im.width; ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) / r;
            if (d >= 1.0) continue;
            auto& p = im.pixels[y * im.width + x];
            const int k = static_cast<int>(std::lround(depth * (1.0 - d * d)));
            p.r = static_cast<std::uint8_t>(std::max(p.r - k, 0));
            p.g = static_cast<std::uint8_t>(std::max(p.g - k, 0));
            p.b = static_cast<std::uint8_t>(std::max(p.b - k, 0));
        }
}

TEST(Dust, NothingToFind) {
    EXPECT_TRUE(dust::detect(flat(31, 1000, 200), 100).empty());
    EXPECT_TRUE(dust::detect(flat(400, 300, 200), 100).empty());
    // A dark blob on a black sky is skipped.
    auto night = flat(400, 300, 15);
    blob(night, 200, 150, 4, 10);
    EXPECT_TRUE(dust::detect(night, 100).empty());
}

TEST(Dust, FindsBlobsWherePut) {
    auto im = flat(400, 300, 200);
    blob(im, 100.5, 80.5, 4, 30);
    blob(im, 300.5, 200.5, 3, 6);  // a faint one: darkening under 0.03
    const auto spots = dust::detect(im, 100);
    ASSERT_EQ(spots.size(), 2u);
    EXPECT_NEAR(spots[0].x * 400, 100.5, 0.5);  // the stronger first
    EXPECT_NEAR(spots[0].y * 300, 80.5, 0.5);
    EXPECT_NEAR(spots[1].x * 400, 300.5, 0.5);
    EXPECT_GT(spots[0].strength, spots[1].strength);
    // Sensitivity 0 keeps only the stronger; out-of-range values act as the ends.
    EXPECT_EQ(dust::detect(im, 0).size(), 1u);
    EXPECT_EQ(dust::detect(im, -20).size(), 1u);
    EXPECT_EQ(dust::detect(im, 150).size(), 2u);
}

TEST(Dust, ShapeTestsAndCap) {
    auto im = flat(400, 300, 200);
    // A thin line and a wide blob are not round.
    for (int x = 50; x < 150; ++x) im.pixels[150 * 400 + x] = {170, 170, 170, 255};
    for (int y = 20; y < 24; ++y)
        for (int x = 250; x < 262; ++x) im.pixels[y * 400 + x] = {170, 170, 170, 255};
    EXPECT_TRUE(dust::detect(im, 100).empty());
    // 80 blobs: the 60 strongest.
    auto many = flat(800, 600, 200);
    for (int k = 0; k < 80; ++k) blob(many, 40.5 + (k % 10) * 80, 40.5 + (k / 10) * 70, 4, 20 + k / 2);
    const auto spots = dust::detect(many, 100);
    ASSERT_EQ(spots.size(), dust::kMaxSpots);
    for (std::size_t i = 1; i < spots.size(); ++i) EXPECT_GE(spots[i - 1].strength, spots[i].strength);
    EXPECT_GT(spots.back().strength, 0.0f);
    EXPECT_GE(spots.back().y * 600, 40.5 + 2 * 70 - 1);  // the faintest rows were dropped
}

}  // namespace
}  // namespace vm::pipeline

#include <gtest/gtest.h>

#include <limits>
#include <raw/highlight.hpp>
#include <same_values.hpp>

using namespace vm::raw;
using vm::raster::RgbF;

TEST(Highlight, RepairsClippedChannelsFromTheSurroundings) {
    const std::array<float, 3> m{2.0f, 1.0f, 1.5f};
    vm::raster::Image<RgbF> img(16, 16);
    // A warm surface: white-balanced (0.6, 0.3, 0.15) × brightness; the centre 6 × 6 has red clipped.
    for (std::size_t y = 0; y < 16; ++y)
        for (std::size_t x = 0; x < 16; ++x)
            img.pixels[y * 16 + x] = RgbF{0.6f / m[0], 0.3f / m[1], 0.15f / m[2]};
    for (std::size_t y = 5; y < 11; ++y)
        for (std::size_t x = 5; x < 11; ++x) img.pixels[y * 16 + x] = RgbF{0.99f, 1.0f / m[1], 0.5f / m[2]};
    auto untouched = img;
    EXPECT_EQ(highlight::reconstruct(untouched, m, 2.0f), 0u);
    EXPECT_TRUE(vm::test_support::same_values(untouched.pixels, img.pixels));

    EXPECT_EQ(highlight::reconstruct(img, m, 0.99f), 36u);  // exactly at the threshold counts
    const RgbF c = img.pixels[8 * 16 + 8];
    // Green and blue keep their values; red is raised to the surroundings' ratio: R/G = 0.6/0.3.
    EXPECT_FLOAT_EQ(c.g, 1.0f);
    EXPECT_FLOAT_EQ(c.b, 0.5f / m[2]);
    EXPECT_NEAR(c.r * m[0] / (c.g * m[1]), 2.0f, 1e-3);
    EXPECT_EQ(img.pixels[0], (RgbF{0.3f, 0.3f, 0.1f}));

    // Every channel of every pixel clipped: neutral grey at the brightest white-balanced level, at least
    // threshold × the largest multiplier.
    vm::raster::Image<RgbF> white(3, 2);
    for (auto& p : white.pixels) p = RgbF{1.0f, 1.0f, 1.0f};
    EXPECT_EQ(highlight::reconstruct(white, m, 0.99f), 6u);
    for (const auto& p : white.pixels) {
        EXPECT_FLOAT_EQ(p.r * m[0], 2.0f);
        EXPECT_FLOAT_EQ(p.g * m[1], 2.0f);
        EXPECT_FLOAT_EQ(p.b * m[2], 2.0f);
    }
}

// The clipped count for rows of every length around the four-pixel step, with the clipped channel in
// each position, samples exactly at the threshold, infinities and not-a-numbers (never clipped).
TEST(Highlight, CountsEveryClippedPixelWhateverItsPlaceInTheRow) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float t = 0.99f;
    const float values[] = {0.5f, t, 1.5f, nan, inf, -inf, 0.98999f};
    for (std::size_t width : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 13u}) {
        vm::raster::Image<RgbF> img(width, 3);
        std::size_t want = 0;
        for (std::size_t i = 0; i < img.pixels.size(); ++i) {
            // Cycle through the values channel by channel so that every combination turns up.
            RgbF& p = img.pixels[i];
            p = RgbF{values[i % 7], values[(i / 7) % 7], values[(i * 3 + 1) % 7]};
            if (i % 5 == 0) p = RgbF{0.1f, 0.2f, 0.3f};
            want += p.r >= t || p.g >= t || p.b >= t;
        }
        EXPECT_EQ(highlight::reconstruct(img, {2.0f, 1.0f, 1.5f}, t), want) << "width " << width;
    }
}

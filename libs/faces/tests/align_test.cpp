/*
 * Runs landmark fitting, warping and box cropping on small synthetic pictures whose bytes can be
 * worked out by hand, so a wrong sample shows up as a wrong value. `Gradient` owns the bytes and
 * hands out a `Picture` that only looks at them. A fitted `Similarity` leads from picture to crop
 * coordinates: x' = a·x - b·y + tx and y' = b·x + a·y + ty. Several tests pass a hand-written
 * `Similarity` to `warp` instead, which keeps the expected bytes free of fitting error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <faces/align.hpp>
#include <vector>

namespace vm::faces::align {
namespace {

// A picture whose three channels tell the pixel apart: x, y and x + y (mod 256).
struct Gradient {
    std::uint32_t width, height;
    // Row by row without padding, three bytes per pixel: pixel (x, y) starts at (y * width + x) *
    // 3.
    std::vector<std::uint8_t> bytes;
    Gradient(std::uint32_t w, std::uint32_t h) : width(w), height(h), bytes(std::size_t{w} * h * 3) {
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                auto* p = &bytes[(std::size_t{y} * w + x) * 3];
                // The pictures here are at most 240 on a side, so the first two channels hold the
                // coordinates unwrapped; only x + y can pass 255 and wrap.
                p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y);
                p[2] = static_cast<std::uint8_t>(x + y);
            }
    }
    // The `Gradient` must outlive the returned picture, whose pixels are a view into `bytes`.
    Picture picture() const { return Picture{bytes, width, height}; }
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return &bytes[(std::size_t{y} * width + x) * 3];
    }
};

// Landmarks of a face fx times as wide and fy times as high as the template; fitting them back
// with fx = fy = 2 must give the scale 1 / 2.
std::array<Point, kLandmarks> scaled_template(float fx, float fy) {
    std::array<Point, kLandmarks> p{};
    for (std::size_t k = 0; k < kLandmarks; ++k) p[k] = {kTemplate[k].x * fx, kTemplate[k].y * fy};
    return p;
}

TEST(Align, TemplateLandmarksGiveTheIdentity) {
    const auto t = scaled_template(1.0F, 1.0F);
    const auto s = fit_similarity(t, t);
    ASSERT_TRUE(s);
    EXPECT_NEAR(s->a, 1.0F, 1e-6F);
    EXPECT_NEAR(s->b, 0.0F, 1e-6F);
    EXPECT_NEAR(s->tx, 0.0F, 1e-4F);
    EXPECT_NEAR(s->ty, 0.0F, 1e-4F);
    // Larger than the crop and not square: no read meets an edge, and swapping width and height
    // would show.
    const Gradient g(150, 130);
    const auto crop = align_to_template(g.picture(), t, 112, 112);
    ASSERT_TRUE(crop);
    for (std::uint32_t y = 0; y < 112; ++y)
        for (std::uint32_t x = 0; x < 112; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ((*crop)[(y * 112 + x) * 3 + c], g.at(x, y)[c]) << x << "," << y;
}

TEST(Align, ScaleTwoAveragesTwoByTwoSamples) {
    // Landmarks at twice the template's size have to shrink by half to fit it.
    const auto s = fit_similarity(scaled_template(2.0F, 2.0F), scaled_template(1.0F, 1.0F));
    ASSERT_TRUE(s);
    // a is scale · cos and b is scale · sin, so the root of their squares is the scale whatever
    // the rotation.
    EXPECT_NEAR(std::sqrt(s->a * s->a + s->b * s->b), 0.5F, 1e-6F);
    const Gradient g(240, 240);
    const auto crop = warp(g.picture(), Similarity{0.5F, 0.0F, 0.0F, 0.0F}, 112, 112);
    ASSERT_TRUE(crop);
    // Crop pixel x takes the samples at x ∓ 0.25, whose source points are 2x ∓ 0.5: their mean is 2x.
    // At the left edge the point -0.5 reads column 0 twice: (0 + 0.5) / 2 rounds to 0.
    for (std::uint32_t x = 1; x < 112; ++x) EXPECT_EQ((*crop)[(5 * 112 + x) * 3], 2 * x) << x;
    EXPECT_EQ((*crop)[(5 * 112) * 3], 0);
    // Columns alternating 0 and 255: one sample per pixel would read an even column (0); the 2 × 2
    // samples each fall between two columns and average to 127.5.
    Gradient stripes(240, 240);
    // i / 3 is the pixel's index, y * 240 + x. The width is even, so its parity is that of the
    // column in every row and the stripes stand upright.
    for (std::size_t i = 0; i < stripes.bytes.size(); ++i) stripes.bytes[i] = ((i / 3) % 2) ? 255 : 0;
    const auto striped = warp(stripes.picture(), Similarity{0.5F, 0.0F, 0.0F, 0.0F}, 112, 112);
    ASSERT_TRUE(striped);
    // Crop pixel 7 samples columns 13.5 and 14.5, each halfway between a 0 and a 255; 127.5 rounds
    // up to 128.
    EXPECT_EQ((*striped)[(5 * 112 + 7) * 3], 128);
}

TEST(Align, MirroredLandmarksAreNotMirrored) {
    auto mirrored = scaled_template(1.0F, 1.0F);
    for (auto& p : mirrored) p.x = kTemplateSide - p.x;
    const auto s = fit_similarity(mirrored, scaled_template(1.0F, 1.0F));
    ASSERT_TRUE(s);
    // No reflection: the best rotation and scale, which cannot reproduce the template.
    const float scale = std::sqrt(s->a * s->a + s->b * s->b);
    // A least-squares fit answers a mismatch that no rotation can remove by shrinking the points
    // towards their mean.
    EXPECT_LT(scale, 0.5F);
    const Point first = mirrored[0];
    const Point mapped{s->a * first.x - s->b * first.y + s->tx, s->b * first.x + s->a * first.y + s->ty};
    EXPECT_GT(std::fabs(mapped.x - kTemplate[0].x), 5.0F);
}

TEST(Align, NothingForDegenerateInput) {
    const Gradient g(64, 64);
    // Coinciding points have no spread, so neither a scale nor a rotation can be derived from
    // them.
    const std::array<Point, kLandmarks> same{{{5, 5}, {5, 5}, {5, 5}, {5, 5}, {5, 5}}};
    EXPECT_FALSE(fit_similarity(same, scaled_template(1.0F, 1.0F)));
    EXPECT_FALSE(align_to_template(g.picture(), same, 112, 112));
    EXPECT_FALSE(
        fit_similarity(std::span<const Point>(same).first(1), std::span<const Point>(same).first(1)));
    // Scale outside 0.01..100.
    EXPECT_FALSE(align_to_template(g.picture(), scaled_template(200.0F, 200.0F), 112, 112));
    EXPECT_FALSE(align_to_template(g.picture(), scaled_template(0.005F, 0.005F), 112, 112));
    // Landmarks 50 times too large need the scale 0.02, which is within the limits; 200 needs
    // 0.005 and 0.005 needs 200.
    EXPECT_TRUE(align_to_template(g.picture(), scaled_template(50.0F, 50.0F), 112, 112));

    const Similarity id{};
    EXPECT_FALSE(warp(g.picture(), id, 0, 112));
    // A side may be 1 to 4096 pixels: 0 and 4097 are refused, 4096 and 1 pass.
    EXPECT_FALSE(warp(g.picture(), id, 112, 4097));
    EXPECT_TRUE(warp(g.picture(), id, 4096, 1));
    Picture short_picture = g.picture();
    // One byte less than 64 * 64 * 3 = 12,288: the length must be checked before sampling, or the
    // last pixel would be read past the end.
    short_picture.pixels = short_picture.pixels.first(short_picture.pixels.size() - 1);
    EXPECT_FALSE(warp(short_picture, id, 16, 16));
    EXPECT_FALSE(warp(g.picture(), Similarity{std::nanf(""), 0, 0, 0}, 16, 16));
    // Warping goes from crop pixels back to the picture, and a scale of 0 has no inverse.
    EXPECT_FALSE(warp(g.picture(), Similarity{0, 0, 0, 0}, 16, 16));
}

TEST(Align, CropBoxCentresTheBox) {
    const Gradient g(200, 200);
    // A box 10 wide and 20 high around (100, 50): side 30, scale 112 / 30.
    const auto crop = crop_box(g.picture(), 112, 112, 95.0F, 40.0F, 105.0F, 60.0F, 1.5F);
    ASSERT_TRUE(crop);
    // The box centre (100, 50) must land on the crop centre 56 = 112 / 2, hence tx = 56 - 100 ·
    // scale, and ty likewise with 50.
    const auto expected = warp(
        g.picture(),
        Similarity{112.0F / 30.0F, 0.0F, 56.0F - 100.0F * 112.0F / 30.0F, 56.0F - 50.0F * 112.0F / 30.0F},
        112, 112);
    EXPECT_EQ(*crop, *expected);
    // The crop's centre shows the box centre.
    const std::uint8_t* centre = &(*crop)[(56 * 112 + 56) * 3];
    EXPECT_NEAR(centre[0], 100, 1);
    EXPECT_NEAR(centre[1], 50, 1);
    // Refused in turn: a box without extent, a margin factor of 0 and an infinite edge.
    EXPECT_FALSE(crop_box(g.picture(), 112, 112, 5.0F, 5.0F, 5.0F, 5.0F, 1.5F));
    EXPECT_FALSE(crop_box(g.picture(), 112, 112, 0.0F, 0.0F, 10.0F, 10.0F, 0.0F));
    EXPECT_FALSE(crop_box(g.picture(), 112, 112, 0.0F, 0.0F, INFINITY, 10.0F, 1.5F));
}

TEST(Align, EdgesRepeat) {
    const Gradient g(20, 20);
    // Shifted so that the crop starts 10 pixels left of and above the picture.
    const auto crop = warp(g.picture(), Similarity{1.0F, 0.0F, 10.0F, 10.0F}, 40, 40);
    ASSERT_TRUE(crop);
    for (std::uint32_t y = 0; y < 40; ++y)
        for (std::uint32_t x = 0; x < 40; ++x) {
            // Crop columns 0 to 9 show column 0, 10 to 29 show 0 to 19, and 30 to 39 show 19. The
            // cast comes before the subtraction because 3 - 10 in unsigned arithmetic would wrap
            // to a huge number and clamp to the wrong edge.
            const std::uint32_t sx = std::clamp<int>(static_cast<int>(x) - 10, 0, 19);
            const std::uint32_t sy = std::clamp<int>(static_cast<int>(y) - 10, 0, 19);
            ASSERT_EQ((*crop)[(y * 40 + x) * 3], g.at(sx, sy)[0]) << x << "," << y;
            ASSERT_EQ((*crop)[(y * 40 + x) * 3 + 1], g.at(sx, sy)[1]) << x << "," << y;
        }
}

}  // namespace
}  // namespace vm::faces::align

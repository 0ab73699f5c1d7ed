// Camera colour on the real chart's colour data and on edge cases.
#include <gtest/gtest.h>

#include <raw/color.hpp>
#include <raw/probe.hpp>

#include "peer.hpp"

using namespace vm::raw;

TEST(CameraColor, AsShotWhiteRoundTripsThroughTheMultipliers) {
    auto bytes = test::sample("raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng");
    if (!bytes) GTEST_SKIP() << "colour chart sample not found";
    auto img = decode(*bytes);
    ASSERT_TRUE(img);
    ASSERT_TRUE(color::has_matrix(img->color));
    const auto white = color::as_shot_white_xy(*img);
    const auto& n = *img->color.as_shot_neutral;
    // The multipliers at the as-shot white undo the as-shot neutral.
    const auto m = color::wb_multipliers(img->color, white[0], white[1]);
    const double smallest = std::min({1 / n[0], 1 / n[1], 1 / n[2]});
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(m[i], (1 / n[i]) / smallest, 1e-6) << i;
    const auto t = color::camera_transform(*img, white[0], white[1]);
    EXPECT_FALSE(t.generic);
    const auto grey = t.matrix.apply({1, 1, 1});
    EXPECT_NEAR((grey[0] + grey[1] + grey[2]) / 3, 1.0, 1e-12);
    // Camera white maps to a neutral grey in Rec.2020.
    EXPECT_NEAR(grey[0], grey[1], 1e-6);
    EXPECT_NEAR(grey[2], grey[1], 1e-6);
    // Automatic white balance of that grey finds the white in use again; a rebalance to the same white
    // is the identity.
    const auto back = color::neutral_white(img->color, white[0], white[1], grey);
    ASSERT_TRUE(back);
    EXPECT_NEAR((*back)[0], white[0], 1e-6);
    EXPECT_NEAR((*back)[1], white[1], 1e-6);
    const auto same = color::rebalance(img->color, white, white);
    ASSERT_TRUE(same);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(same->m[r][c], r == c ? 1.0 : 0.0, 1e-9);
}

TEST(CameraColor, FallbacksAndWeights) {
    ColorData none;
    EXPECT_FALSE(color::has_matrix(none));
    EXPECT_TRUE(color::camera_transform_of(none, 0.3127, 0.329).generic);
    EXPECT_FALSE(color::neutral_white(none, 0.3127, 0.329, {1, 1, 1}));
    EXPECT_FALSE(color::rebalance(none, color::kD65, color::kD50));
    // Both illuminants absent: 2856 K and 6504 K, clamped beyond them.
    EXPECT_EQ(color::illuminant_weight(none, 0.2, 0.2), 0.0);
    EXPECT_EQ(color::illuminant_weight(none, 0.5, 0.41), 1.0);
    const double mid = color::illuminant_weight(none, 0.3457, 0.3585);
    EXPECT_GT(mid, 0.0);
    EXPECT_LT(mid, 1.0);
    ColorData equal;
    equal.calibration_illuminant1 = 21;
    equal.calibration_illuminant2 = 21;
    EXPECT_EQ(color::illuminant_weight(equal, 0.45, 0.41), 1.0);

    RawImage img;
    img.as_shot_multipliers = std::array<float, 3>{2.0f, 0.0f, 1.5f};
    EXPECT_EQ(color::as_shot_white_xy(img), color::kD65);
    img.as_shot_multipliers = std::array<float, 3>{2.0f, 1.0f, 1.5f};
    const auto xy = color::as_shot_white_xy(img);
    EXPECT_GE(xy[0], 0.1);
    EXPECT_LE(xy[0], 0.7);
    EXPECT_GE(xy[1], 0.1);
    EXPECT_LE(xy[1], 0.7);
}

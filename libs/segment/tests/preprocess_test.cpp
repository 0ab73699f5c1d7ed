// The model input of a picture: the tent resampling's fixed points and its refusals.

#include <gtest/gtest.h>

#include <numeric>
#include <segment/preprocess.hpp>
#include <vector>

namespace vm::segment {
namespace {

float unit(int byte) {
    return static_cast<float>(byte) / 255.0f * 2.0f - 1.0f;
}

TEST(Preprocess, FixedPoints) {
    constexpr std::size_t side = mask::kInputSide;
    constexpr std::size_t plane = side * side;
    // One pixel fills the whole input with its colour.
    auto one = mask::preprocess(std::vector<std::uint8_t>{10, 128, 255}, 1, 1, side);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 3 * plane);
    for (std::size_t c = 0; c < 3; ++c) {
        const float want = unit(c == 0 ? 10 : c == 1 ? 128 : 255);
        EXPECT_EQ(std::count((*one).begin() + c * plane, (*one).begin() + (c + 1) * plane, want), plane) << c;
    }
    // Exactly the input's size: every pixel passes through unchanged.
    std::vector<std::uint8_t> pattern(plane * 3);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
    auto same = mask::preprocess(pattern, side, side, side);
    ASSERT_TRUE(same);
    std::size_t differ = 0;
    for (std::size_t p = 0; p < plane; ++p) {
        for (std::size_t c = 0; c < 3; ++c) differ += (*same)[c * plane + p] != unit(pattern[p * 3 + c]);
    }
    EXPECT_EQ(differ, 0u);
    // Black and white, up and down.
    for (const auto& [w, h] : {std::pair<std::size_t, std::size_t>{37, 53}, {1500, 1200}}) {
        for (const int byte : {0, 255}) {
            const std::vector<std::uint8_t> flat(w * h * 3, static_cast<std::uint8_t>(byte));
            auto in = mask::preprocess(flat, w, h, side);
            ASSERT_TRUE(in);
            EXPECT_EQ(std::count(in->begin(), in->end(), byte == 0 ? -1.0f : 1.0f), 3 * plane)
                << w << " " << byte;
        }
    }
}

TEST(Preprocess, TentTaps) {
    // Halving: a tent of radius 2 source pixels centred between two pixels, weights summing to 1.
    const auto taps = mask::weights(2016, 1008);
    ASSERT_EQ(taps.size(), 1008u);
    EXPECT_EQ(taps[0].first, 0u);
    EXPECT_EQ(taps[500].first, 999u);
    ASSERT_EQ(taps[500].weights.size(), 4u);
    EXPECT_FLOAT_EQ(taps[500].weights[0], 0.125f);
    EXPECT_FLOAT_EQ(taps[500].weights[1], 0.375f);
    EXPECT_NEAR(std::accumulate(taps[500].weights.begin(), taps[500].weights.end(), 0.0f), 1.0f, 1e-6f);
    // Ratio 1: weight 1 from the same pixel and 0 from the next.
    const auto same = mask::weights(1008, 1008);
    EXPECT_EQ(same[7].first, 7u);
    EXPECT_EQ(same[7].weights, (std::vector<float>{1.0f, 0.0f}));
}

TEST(Preprocess, Refusals) {
    const std::vector<std::uint8_t> six(6, 0);
    EXPECT_EQ(mask::preprocess(six, 1, 3, 8).error().text(),
              "SAM 3 model: image buffer of 6 bytes for 1 × 3");
    EXPECT_TRUE(mask::preprocess(std::vector<std::uint8_t>(7), 1, 2, 8));  // extra bytes are ignored
    EXPECT_EQ(mask::preprocess(six, 0, 2, 8).error().text(),
              "SAM 3 model: image buffer of 6 bytes for 0 × 2");
    EXPECT_EQ(mask::preprocess(six, std::size_t{1} << 32, std::size_t{1} << 32, 8).error().text(),
              "SAM 3 model: image too large");
    EXPECT_EQ(mask::preprocess(six, std::size_t{1} << 62, 2, 8).error().text(),
              "SAM 3 model: image too large");
}

}  // namespace
}  // namespace vm::segment

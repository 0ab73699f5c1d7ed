#include <gtest/gtest.h>

#include <limits>
#include <merge/gains.hpp>

namespace vm::merge::pano {
namespace {

using raster::RgbF;

// A tile of constant colour and weight 1.
Tile flat_tile(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h, float v) {
    return Tile{std::vector<RgbF>(w * h, RgbF{v, v, v}), std::vector<float>(w * h, 1.0f), x, y, w, h};
}

TEST(MergeGains, WorkedExample) {
    OverlapStats s{2, {0, 100, 100, 0}, {0, 2, 1, 0}};
    std::vector<double> gains{1.0, 1.0};
    solve_gains(s, {true, true}, gains);
    EXPECT_NEAR(gains[0], 0.6018, 1e-4);
    EXPECT_NEAR(gains[1], 1.1991, 1e-4);
    EXPECT_NEAR(2 * gains[0], 1.2036, 1e-4);
}

TEST(MergeGains, SampleCountsAndSaturation) {
    const std::vector<Frame> frames(2);
    // Overlap of 10 × 10 pixels: every second row and column, 25 samples; 102 × 1: 51; 100 × 1: 50.
    const struct {
        std::uint64_t w, h;
        double count;
    } cases[] = {{10, 10, 0}, {102, 1, 51}, {100, 1, 0}, {11, 5, 0}};
    for (const auto& c : cases) {
        const std::vector<std::optional<Tile>> tiles{flat_tile(0, 0, c.w, c.h, 0.5f),
                                                     flat_tile(0, 0, c.w, c.h, 0.25f)};
        const OverlapStats s = overlap_stats(tiles, frames);
        EXPECT_EQ(s.counts[1], c.count) << c.w << "x" << c.h;
        EXPECT_EQ(s.counts[2], c.count);
    }
    // A 5-row overlap is sampled on rows 0, 2 and 4: 3 rows × 20 columns = 60 samples.
    const std::vector<std::optional<Tile>> five{flat_tile(0, 0, 40, 5, 0.5f), flat_tile(0, 0, 40, 5, 0.25f)};
    EXPECT_EQ(overlap_stats(five, frames).counts[1], 60.0);

    // Green at exactly 95 % of the white level rejects the sample; an infinite white level never does.
    Tile bright = flat_tile(0, 0, 102, 1, 0.5f);
    for (auto& p : bright.rgb) p.g = 0.95f;
    const std::vector<std::optional<Tile>> sat{bright, flat_tile(0, 0, 102, 1, 0.25f)};
    EXPECT_EQ(overlap_stats(sat, frames).counts[1], 0.0);
    std::vector<Frame> hdr(2);
    hdr[0].white_level = std::numeric_limits<float>::infinity();
    EXPECT_EQ(overlap_stats(sat, hdr).counts[1], 51.0);
}

TEST(MergeGains, FramesWithoutTilesAndRejectedSolutions) {
    const std::vector<Frame> frames(3);
    const std::vector<std::optional<Tile>> tiles{flat_tile(0, 0, 40, 40, 0.4f), std::nullopt,
                                                 flat_tile(20, 0, 40, 40, 0.2f)};
    std::vector<double> gains{1.0, 1.7, 1.0};
    compensate_gains(tiles, gains, frames);
    EXPECT_EQ(gains[1], 1.7);
    EXPECT_LT(gains[0], 1.0);
    EXPECT_GT(gains[2], 1.0);

    // A negative starting gain makes the mean overlap level negative: every gain stays as it was.
    OverlapStats s{2, {0, 100, 100, 0}, {0, 2, 1, 0}};
    std::vector<double> negative{-1.0, 1.0};
    solve_gains(s, {true, true}, negative);
    EXPECT_EQ(negative, (std::vector<double>{-1.0, 1.0}));
}

}  // namespace
}  // namespace vm::merge::pano

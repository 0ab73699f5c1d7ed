#include <gtest/gtest.h>

#include <denoise_core/tiles.hpp>

namespace {

using vm::denoise_core::tiles::starts;
using Starts = std::vector<std::uint64_t>;

TEST(DenoiseTiles, StartsAlongOneAxis) {
    const struct {
        std::uint64_t length, tile, overlap;
        Starts expected;
    } rows[] = {
        {1000, 256, 32, {0, 186, 372, 558, 744}},
        {256, 256, 32, {0}},
        {100, 256, 32, {0}},
        {1000, 0, 32, {0}},
        {257, 256, 32, {0, 1}},
        // An overlap as large as the tile steps by one cell.
        {260, 256, 300, {0, 1, 2, 3, 4}},
        // 1,000,000 steps are too many; 999,999 are not.
        {1'000'001, 1, 0, {}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(starts(row.length, row.tile, row.overlap), row.expected) << row.length << " " << row.tile;
    }
    const auto many = starts(1'000'000, 1, 0);
    ASSERT_EQ(many.size(), 1'000'000u);
    EXPECT_EQ(many.back(), 999'999u);
    // The last tile ends at the plane's edge and neighbours overlap by at least the overlap.
    const auto s = starts(1889, 256, 32);
    EXPECT_EQ(s.back(), 1889u - 256);
    for (std::size_t i = 1; i < s.size(); ++i) EXPECT_GE(s[i - 1] + 256, s[i] + 32);
}

}  // namespace

/*
 * Checks the finishing steps of a panorama on small coverage planes drawn with box: the crop to
 * full coverage, the outline of the covered area, the warp that stretches it to the canvas, and
 * the filling of uncovered pixels. The expected numbers follow from the geometry of the boxes.
 */
#include <gtest/gtest.h>

#include <merge/finish.hpp>

namespace vm::merge::pano::finish {
namespace {

using raster::RgbF;

// Coverage 1 inside [x0, x1) × [y0, y1), 0 elsewhere.
Alpha box(std::uint64_t w, std::uint64_t h, std::uint64_t x0, std::uint64_t y0, std::uint64_t x1,
          std::uint64_t y1) {
    // The upper bounds are exclusive, so x1 = x0 gives a plane without coverage.
    return Alpha::from_fn(
        w, h, [=](auto x, auto y) { return x >= x0 && x < x1 && y >= y0 && y < y1 ? 1.0f : 0.0f; });
}

TEST(MergeFinish, AutoCrop) {
    using Rect = std::array<std::uint64_t, 4>;
    EXPECT_EQ(auto_crop(box(40, 30, 0, 0, 40, 30)), (Rect{0, 0, 40, 30}));
    // The result is left, top, width and height, not two corners: columns 5 to 34 give a width of
    // 30.
    EXPECT_EQ(auto_crop(box(40, 30, 5, 3, 35, 28)), (Rect{5, 3, 30, 25}));
    EXPECT_FALSE(auto_crop(box(40, 30, 0, 0, 0, 0)));
    EXPECT_FALSE(auto_crop(Alpha()));
    // Two equal full blocks: the one found first (the upper) wins.
    Alpha two = box(20, 20, 0, 0, 10, 5);
    for (std::uint64_t y = 10; y < 15; ++y)
        for (std::uint64_t x = 10; x < 20; ++x) two.get_mut(x, y) = 1.0f;
    EXPECT_EQ(auto_crop(two), (Rect{0, 0, 10, 5}));
    // 0.999 is full, 0.998 is not.
    Alpha edge = box(10, 10, 0, 0, 10, 10);
    edge.get_mut(0, 0) = 0.999f;
    EXPECT_EQ(auto_crop(edge), (Rect{0, 0, 10, 10}));
    edge.get_mut(0, 0) = 0.998f;
    // Giving up column 0 or row 0 leaves 90 pixels either way; the rectangle that starts on the
    // upper row is expected.
    EXPECT_EQ(auto_crop(edge), (Rect{1, 0, 9, 10}));
    // A 3,001-pixel-wide canvas is judged on cells of 3 pixels: the crop keeps to whole cells.
    const auto wide = auto_crop(box(3001, 9, 4, 0, 3001, 9));
    ASSERT_TRUE(wide);
    // Column 3 is uncovered and spoils the cell of columns 3 to 5, so the crop starts at 6. The
    // last cell has a single column, 3000, and still counts, which takes the crop to the right
    // edge.
    EXPECT_EQ((*wide)[0], 6u);
    EXPECT_EQ((*wide)[2], 3001u - 6u);
}

TEST(MergeFinish, EdgesFillGapsAndSmooth) {
    // Columns 0 and 9 covered on rows [2, 8) and [4, 10); the columns between have no span.
    Alpha a(10, 12);
    for (std::uint64_t y = 2; y < 8; ++y) a.get_mut(0, y) = 1.0f;
    for (std::uint64_t y = 4; y < 10; ++y) a.get_mut(9, y) = 1.0f;
    const auto e = edges(a, Direction::Columns);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->size(), 10u);
    // Radius 1: column 0 averages columns 0 and 1 (2 and 2 + 2/9).
    EXPECT_NEAR((*e)[0].first, (2.0 + 2.0 + 2.0 / 9.0) / 2.0, 1e-12);
    // The gap is bridged by a straight line from 2 to 4, so column k starts at 2 + 2k/9. The mean
    // of columns 4, 5 and 6 is then the value of column 5 itself, about 3.11.
    EXPECT_NEAR((*e)[5].first, (2.0 + 2.0 * 4 / 9 + 2.0 + 2.0 * 5 / 9 + 2.0 + 2.0 * 6 / 9) / 3.0, 1e-12);
    // One covered column is not enough to give an outline.
    EXPECT_FALSE(edges(box(10, 12, 3, 0, 4, 12), Direction::Columns));
}

TEST(MergeFinish, BoundaryWarpFillsTheLines) {
    const Colour colour = Colour::from_fn(100, 100, [](auto, auto) { return RgbF{0.5f, 0.5f, 0.5f}; });
    const Alpha band = box(100, 100, 0, 25, 100, 75);
    const auto [c0, a0] = boundary_warp(colour, band, 0.0);
    EXPECT_EQ(a0.pixels.span()[0], 0.0f);
    const auto [c1, a1] = boundary_warp(colour, band, 1.0);
    EXPECT_EQ(a1.get(50, 50), 1.0f);
    EXPECT_EQ(a1.get(50, 10), 1.0f);
    EXPECT_GE(a1.get(50, 0), 0.7f);
    const auto [c2, a2] = boundary_warp(colour, band, 0.5);
    // At half strength the upper edge moves from row 25 about halfway to the top, near row 12, so
    // row 5 stays uncovered and row 20 is covered.
    EXPECT_EQ(a2.get(50, 5), 0.0f);
    EXPECT_EQ(a2.get(50, 20), 1.0f);
}

TEST(MergeFinish, FillEdges) {
    const Colour colour = Colour::from_fn(32, 16, [](auto x, auto) {
        return x < 16 ? RgbF{0.5f, 0.25f, 1.0f} : RgbF{};
    });
    Alpha alpha = box(32, 16, 0, 0, 16, 16);
    alpha.get_mut(16, 3) = 0.5f;  // half covered, colour premultiplied
    Colour premul = colour;
    premul.get_mut(16, 3) = RgbF{0.25f, 0.125f, 0.5f};
    const Colour out = fill_edges(premul, alpha);
    EXPECT_EQ(out.get(3, 3), (RgbF{0.5f, 0.25f, 1.0f}));
    // A pixel in the empty half, a corner, and the half-covered pixel, whose 0.25 must be divided
    // by its coverage of 0.5 to give 0.5 again.
    for (const auto& [x, y] : {std::pair{20, 8}, {31, 0}, {16, 3}}) {
        EXPECT_NEAR(out.get(x, y).r, 0.5f, 1e-4f) << x;
        EXPECT_NEAR(out.get(x, y).g, 0.25f, 1e-4f) << x;
        EXPECT_NEAR(out.get(x, y).b, 1.0f, 1e-4f) << x;
    }
}

}  // namespace
}  // namespace vm::merge::pano::finish

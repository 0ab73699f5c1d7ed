// Retouching on a real photo decoded with libjpeg.
#include <gtest/gtest.h>

#include <pipeline/spots.hpp>

#include "jpeg_sample.hpp"

namespace vm::pipeline {
namespace {

using raster::RgbF;

TEST(RetouchReal, CloneSpotCopiesExactly) {
    const auto im = testing::load_jpeg(testing::sample_jpeg());
    if (!im) GTEST_SKIP() << "sample missing: " << testing::sample_jpeg();
    const auto f =
        geometry::Frame::with_lens(im->width, im->height, develop::DevelopSettings{}, true, std::nullopt);
    const double L = static_cast<double>(std::max(im->width, im->height));
    develop::Spot s;
    s.mode = develop::SpotMode::Clone;
    s.points = {{0.5, 0.5}};
    s.size = 0.02;
    s.feather = 0;
    // An offset of a whole number of pixels on both axes.
    const double dx = 64.0, dy = 32.0;
    s.source_offset = geom::Point{dx / f.ow, dy / f.oh};
    auto out = *im;
    spots::apply(out, {s}, f, L);
    const double cx = 0.5 * f.ow, cy = 0.5 * f.oh, r = 0.02 * L;
    std::size_t inside = 0;
    for (std::uint64_t y = 0; y < im->height; ++y)
        for (std::uint64_t x = 0; x < im->width; ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            const RgbF got = out.pixels[y * im->width + x];
            if (d < r - 0.01) {
                ASSERT_EQ(got, im->pixels[(y + 32) * im->width + x + 64]) << x << "," << y;
                ++inside;
            } else if (d > r + 0.01) {
                ASSERT_EQ(got, im->pixels[y * im->width + x]);
            }
        }
    EXPECT_GT(inside, 100u);
}

}  // namespace
}  // namespace vm::pipeline

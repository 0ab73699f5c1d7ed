#include <gtest/gtest.h>

#include <merge/tile.hpp>

namespace vm::merge::pano {
namespace {

using raster::RgbF;

constexpr linalg::Mat3 kIdentity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

Frame ramp(std::uint64_t w, std::uint64_t h) {
    Frame f;
    f.image = raster::Image<RgbF>::from_fn(w, h, [](auto x, auto y) {
        return RgbF{static_cast<float>(x), static_cast<float>(y), 1.0f};
    });
    return f;
}

TEST(MergeTile, BlockAlignedRectangleOfTheWorkedExample) {
    // A 512 × 100 frame straight ahead, drawn in perspective at 511.5 / 512 of its focal length: its
    // outline spans u from 100.7 to 612.2 on the canvas.
    const std::vector<Frame> frames{ramp(512, 100)};
    const Cameras cameras{Camera{1000.0, kIdentity, {256, 50}}};
    const Canvas canvas{Projection::Perspective, 1000.0 * 511.5 / 512.0, -356.45, -200.0, 8, 1024, 512};
    const auto t = build_tile(0, frames, cameras, canvas);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->x, 80u);
    EXPECT_EQ(t->width, 552u);
    EXPECT_EQ(t->y, 128u);
    EXPECT_EQ(t->height, 144u);
    EXPECT_EQ(t->rgb.size(), 552u * 144u);

    // Beyond the canvas's right edge: right = PW.
    Canvas narrow = canvas;
    narrow.width = 600;
    EXPECT_EQ(build_tile(0, frames, cameras, narrow)->width, 600u - 80u);

    // No camera, or an outline that cannot be drawn in perspective: no tile.
    EXPECT_FALSE(build_tile(0, frames, Cameras{std::nullopt}, canvas));
    const linalg::Mat3 backwards{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}};
    EXPECT_FALSE(build_tile(0, frames, Cameras{Camera{1000.0, backwards, {256, 50}}}, canvas));
}

TEST(MergeTile, WeightsAndSamples) {
    // Canvas pixel (x, y) shows frame pixel (x + 100 + 0.5 + ox, …): with ox = −100.5 tile pixel column
    // c maps to px = c exactly.
    const std::vector<Frame> frames{ramp(200, 100)};
    const Cameras cameras{Camera{100.0, kIdentity, {100, 50}}};
    const Canvas canvas{Projection::Perspective, 100.0, -100.5, -50.5, 1, 400, 300};
    const auto t = build_tile(0, frames, cameras, canvas);
    ASSERT_TRUE(t);
    const auto at = [&](std::uint64_t cx, std::uint64_t cy) { return (cy - t->y) * t->width + (cx - t->x); };
    EXPECT_EQ(t->weight[at(100, 50)], 1.0f);    // the frame's centre
    EXPECT_EQ(t->weight[at(200, 100)], 1e-6f);  // its bottom-right corner, still sampled
    EXPECT_EQ(t->rgb[at(200, 100)].r, 199.0f);  // the edge pixel repeated
    EXPECT_EQ(t->rgb[at(50, 20)].r, 49.5f);     // px = 50: between pixel centres 49.5 and 50.5
    // Just outside the frame: px = −0.001.
    const Canvas shifted{Projection::Perspective, 100.0, -100.501, -50.5, 1, 400, 300};
    const auto s = build_tile(0, frames, cameras, shifted);
    ASSERT_TRUE(s);
    const std::uint64_t row = (50 - s->y) * s->width;
    EXPECT_EQ(s->weight[row + (0 - s->x)], 0.0f);
    EXPECT_EQ(s->rgb[row + (0 - s->x)], RgbF{});
    EXPECT_GT(s->weight[row + (1 - s->x)], 0.0f);
}

TEST(MergeTile, SphericalPixelsBehindTheCameraStayEmpty) {
    // A camera looking along −z straddles ±180° of longitude, so its tile spans the whole circle and
    // holds directions behind the camera (around 0°): those stay empty, the frame shows around ±180°.
    const std::vector<Frame> frames{ramp(200, 100)};
    const linalg::Mat3 backwards{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}};
    const Cameras cameras{Camera{100.0, backwards, {100, 50}}};
    const Canvas canvas{Projection::Spherical, 100.0, -316.0, -160.0, 1, 632, 320};
    const auto t = build_tile(0, frames, cameras, canvas);
    ASSERT_TRUE(t);
    std::size_t behind = 0, seen = 0;
    for (std::size_t i = 0; i < t->weight.size(); ++i) {
        const double u = (static_cast<double>(t->x + i % t->width) + 0.5 - 316.0) / 100.0;
        if (std::fabs(u) < 1.0) {
            ++behind;
            ASSERT_EQ(t->weight[i], 0.0f) << i;
            ASSERT_EQ(t->rgb[i], RgbF{}) << i;
        } else if (std::fabs(u) > 3.0 && t->weight[i] > 0.0f) {
            ++seen;
        }
    }
    EXPECT_GT(behind, 1000u);
    EXPECT_GT(seen, 1000u);
}

}  // namespace
}  // namespace vm::merge::pano

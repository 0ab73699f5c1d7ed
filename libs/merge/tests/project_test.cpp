/*
 * Tests the camera model, the three map projections, and the choice among them from the angles a
 * set of frames covers. Cameras are built from yaw and pitch alone, so the expected fields of view
 * follow from simple sums. The frames carry only a size; their pixels are never filled in, so
 * nothing tested here may depend on pixel values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <merge/project.hpp>
#include <numbers>

namespace vm::merge::pano {
namespace {

constexpr double kFocal = 800.0;
constexpr std::uint64_t kW = 1000, kH = 924;  // 64° by 60° through the centre

// A pinhole camera turned by yaw (about the vertical axis) and then pitch (about the horizontal one).
Camera turned(double yaw_deg, double pitch_deg) {
    const double y = yaw_deg * std::numbers::pi / 180.0, p = pitch_deg * std::numbers::pi / 180.0;
    const linalg::Mat3 yaw{
        {{std::cos(y), 0.0, -std::sin(y)}, {0.0, 1.0, 0.0}, {std::sin(y), 0.0, std::cos(y)}}};
    const linalg::Mat3 pitch{
        {{1.0, 0.0, 0.0}, {0.0, std::cos(p), std::sin(p)}, {0.0, -std::sin(p), std::cos(p)}}};
    // The product applies yaw first and pitch second to a world direction, giving a world to
    // camera rotation. The third row is the viewing direction in the world, so a positive yaw
    // turns the camera towards +x.
    linalg::Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += pitch[i][k] * yaw[k][j];
    return Camera{kFocal, r, {kW / 2.0, kH / 2.0}};
}

struct Set {
    std::vector<Frame> frames;
    Cameras cameras;
};

// Frames and cameras are filled in step, and index k in one belongs to index k in the other.
Set sweep(std::initializer_list<std::pair<double, double>> yaw_pitch) {
    Set s;
    for (const auto& [y, p] : yaw_pitch) {
        Frame f;
        f.image = raster::Image<raster::RgbF>::uninitialized(kW, kH);
        s.frames.push_back(std::move(f));
        s.cameras.push_back(turned(y, p));
    }
    return s;
}

TEST(MergeProject, CameraRules) {
    const Camera c = turned(0, 0);
    // The pixel at the principal point looks straight along +z, so exact comparison is possible
    // here.
    const linalg::Vec3 d = c.direction({500, 462});
    EXPECT_EQ(d, (linalg::Vec3{0.0, 0.0, 1.0}));
    const auto p = c.pixel(d);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (geom::Point{500, 462}));
    // The depth must be greater than 1e-9: this one sits on the limit and is refused, while 1.1e-9
    // is just enough.
    EXPECT_FALSE(c.pixel({1.0, 0.0, 1e-9}));
    EXPECT_TRUE(c.pixel({1e-3, 0.0, 1.1e-9}));
    // A turned camera maps its pixels back and forth.
    const Camera t = turned(30, -10);
    const auto back = t.pixel(t.direction({123, 456}));
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->x, 123, 1e-9);
    EXPECT_NEAR(back->y, 456, 1e-9);
}

TEST(MergeProject, ProjectionsBothWays) {
    const linalg::Vec3 d{0.3, -0.2, 0.9};
    for (const Projection p : {Projection::Spherical, Projection::Cylindrical, Projection::Perspective}) {
        const auto uv = forward(p, d, 700.0);
        ASSERT_TRUE(uv);
        const linalg::Vec3 e = inverse(p, uv->first, uv->second, 700.0);
        // The same direction up to length.
        const double k = e[2] / d[2];
        EXPECT_NEAR(e[0], d[0] * k, 1e-12);
        EXPECT_NEAR(e[1], d[1] * k, 1e-12);
    }
    // These are the directions without a finite image: one nearly sideways to the perspective
    // plane, one along the cylinder's axis, and the zero vector, which has no direction.
    EXPECT_FALSE(forward(Projection::Perspective, {0.0, 0.0, 1e-6}, 1.0));
    EXPECT_FALSE(forward(Projection::Cylindrical, {0.0, 1.0, 0.0}, 1.0));
    EXPECT_FALSE(forward(Projection::Spherical, {0.0, 0.0, 0.0}, 1.0));
    EXPECT_EQ(forward(Projection::Auto, d, 2.0), forward(Projection::Spherical, d, 2.0));
}

TEST(MergeProject, ProjectionChosenPerSet) {
    const struct {
        const char* what;
        Set set;
        // The yaw span plus one frame's 64° gives h: 36 + 64 = 100, 56 + 64 = 120 and 116 + 64 =
        // 180. Likewise v is 60, or 60 + 60 = 120 for the vertical sweep.
        double h, v;
        Projection chosen;
    } cases[] = {
        {"100° sweep", sweep({{-18, 0}, {0, 0}, {18, 0}}), 100.0, 60.0, Projection::Perspective},
        {"120° sweep", sweep({{-28, 0}, {0, 0}, {28, 0}}), 120.0, 60.0, Projection::Cylindrical},
        {"180° sweep", sweep({{-58, 0}, {-29, 0}, {0, 0}, {29, 0}, {58, 0}}), 180.0, 60.0,
         Projection::Cylindrical},
        // The corners of steeply pitched frames reach wider in longitude than the frames are wide.
        {"vertical sweep", sweep({{0, -30}, {0, 0}, {0, 30}}), 94.55, 120.0, Projection::Spherical},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [h, v] = fov(c.set.frames, c.set.cameras);
        EXPECT_NEAR(h, c.h, 0.1);
        EXPECT_NEAR(v, c.v, 1.0);
        EXPECT_EQ(choose_projection(c.set.frames, c.set.cameras), c.chosen);
    }
    // A ring of eight frames spans nearly 360° (its border samples miss ±180° itself).
    Set ring = sweep({{0, 0}, {45, 0}, {90, 0}, {135, 0}, {180, 0}, {-135, 0}, {-90, 0}, {-45, 0}});
    EXPECT_GT(fov(ring.frames, ring.cameras).first, 355.0);
    EXPECT_EQ(choose_projection(ring.frames, ring.cameras), Projection::Cylindrical);
    // A frame looking along −z cannot be drawn in perspective.
    Set back = sweep({{180, 0}});
    // The frame lies wholly behind the projection plane, so there is no rectangle to return.
    EXPECT_FALSE(bounds(back.frames, back.cameras, Projection::Perspective, kFocal));
    // Unregistered frames are left out.
    Set gap = sweep({{-18, 0}, {0, 0}, {18, 0}});
    gap.cameras[2].reset();
    // Only yaws −18 and 0 are left, so the width is 18 + 64 = 82.
    EXPECT_NEAR(fov(gap.frames, gap.cameras).first, 82.0, 0.1);
}

TEST(MergeProject, Median) {
    // With an even count the upper of the two middle values is taken, not their mean: 1, 2, 3, 4
    // gives 3. An empty list gives 1.
    EXPECT_EQ(median({3, 1, 2, 4}), 3.0);
    EXPECT_EQ(median({5, 1, 9}), 5.0);
    EXPECT_EQ(median({}), 1.0);
}

}  // namespace
}  // namespace vm::merge::pano

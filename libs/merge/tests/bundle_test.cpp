#include <gtest/gtest.h>

#include <cmath>
#include <merge/bundle.hpp>
#include <numbers>

namespace vm::merge::pano::camera {
namespace {

constexpr double kF = 800.0;
constexpr double kDeg = std::numbers::pi / 180.0;

linalg::Mat3 mul3(const linalg::Mat3& a, const linalg::Mat3& b) {
    linalg::Mat3 out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) out[r][c] += a[r][k] * b[k][c];
    return out;
}
linalg::Mat3 rot_y(double deg) {
    const double c = std::cos(deg * kDeg), s = std::sin(deg * kDeg);
    return {{{c, 0, -s}, {0, 1, 0}, {s, 0, c}}};
}
linalg::Mat3 rot_x(double deg) {
    const double c = std::cos(deg * kDeg), s = std::sin(deg * kDeg);
    return {{{1, 0, 0}, {0, c, s}, {0, -s, c}}};
}
linalg::Mat3 rot_z(double deg) {
    const double c = std::cos(deg * kDeg), s = std::sin(deg * kDeg);
    return {{{c, s, 0}, {-s, c, 0}, {0, 0, 1}}};
}

// The angle in degrees of the rotation a · bᵀ.
double angle_between(const linalg::Mat3& a, const linalg::Mat3& b) {
    const linalg::Mat3 d = mul3(a, linalg::transpose3(b));
    const double tr = d[0][0] + d[1][1] + d[2][2];
    return std::acos(std::clamp((tr - 1.0) / 2.0, -1.0, 1.0)) / kDeg;
}

// Correspondences between frames i and j of the true cameras: a grid of frame-i pixels seen by j.
PairMatch pair_of(const Cameras& truth, std::size_t i, std::size_t j) {
    PairMatch m{i, j, {}, {}, {}};
    for (double y = 40; y < 750; y += 45)
        for (double x = 40; x < 1000; x += 45) {
            const auto q = truth[j]->pixel(truth[i]->direction({x, y}));
            if (!q || q->x < 0 || q->x > 1000 || q->y < 0 || q->y > 750) continue;
            m.points.push_back({{x, y}, *q});
            m.levels.push_back(0);
        }
    return m;
}

TEST(MergeBundle, Huber) {
    EXPECT_EQ(huber(2.0), 2.0);
    EXPECT_EQ(huber(-4.0), 6.0);
    EXPECT_EQ(huber(1.0), 0.5);
}

TEST(MergeBundle, RecoversRotationsAndFocal) {
    // A level panning sweep in a world tilted by 4° and rolled by 1.5°.
    const linalg::Mat3 tilt = mul3(rot_z(1.5), rot_x(4.0));
    Cameras truth;
    for (const double yaw : {-25.0, 0.0, 25.0})
        truth.push_back(Camera{kF, mul3(rot_y(yaw), tilt), {500, 375}});
    std::vector<PairMatch> pairs{pair_of(truth, 0, 1), pair_of(truth, 1, 2)};
    ASSERT_GT(pairs[0].points.size(), 60u);
    // Start 5 % off in focal and half a degree off in every rotation but the reference's.
    Cameras start = truth;
    for (std::size_t k = 0; k < start.size(); ++k) {
        start[k]->focal = kF * 1.05;
        if (k != 1) start[k]->rotation = mul3(mul3(rot_y(0.5), rot_x(-0.4)), start[k]->rotation);
    }
    const Adjusted a = bundle_adjust(start, pairs, 1, 60);
    EXPECT_GT(a.rms_before, 5.0);
    EXPECT_LE(a.rms_after, 0.5);
    EXPECT_GT(a.iterations, 1u);
    EXPECT_EQ(a.cameras[1]->rotation, start[1]->rotation);  // the reference does not turn
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(a.cameras[k]->focal, kF, 0.01 * kF) << k;
    for (std::size_t k : {0u, 2u})
        EXPECT_LE(angle_between(mul3(a.cameras[k]->rotation, linalg::transpose3(a.cameras[1]->rotation)),
                                mul3(truth[k]->rotation, linalg::transpose3(truth[1]->rotation))),
                  0.05)
            << k;

    // Straightening: level, and looking along z.
    Cameras level = a.cameras;
    straighten(level);
    for (const auto& c : level) {
        EXPECT_LE(std::fabs(c->rotation[0][1]), std::sin(0.1 * kDeg));  // roll ≤ 0.1° after straightening
        EXPECT_NEAR(c->rotation[1][1], 1.0, 1e-5);
    }
    double sx = 0, sz = 0;
    for (const auto& c : level) {
        sx += c->rotation[2][0];
        sz += c->rotation[2][2];
    }
    EXPECT_NEAR(sx / sz, 0.0, 1e-9);
}

TEST(MergeBundle, NothingToAdjustAndParallelAxes) {
    Cameras one{Camera{kF, rot_y(10), {500, 375}}};
    const Adjusted a = bundle_adjust(one, {}, 0, 60);
    EXPECT_EQ(a.cameras[0]->rotation, one[0]->rotation);
    EXPECT_EQ(a.cameras[0]->focal, kF);
    EXPECT_EQ(a.rms_before, 0.0);
    EXPECT_EQ(a.rms_after, 0.0);

    // A vertical sweep: every x axis parallel; the vertical comes from the mean second row.
    Cameras sweep;
    for (const double pitch : {-30.0, 0.0, 30.0})
        sweep.push_back(Camera{kF, mul3(rot_x(pitch), rot_z(2.0)), {500, 375}});
    straighten(sweep);
    EXPECT_NEAR(sweep[1]->rotation[1][1], 1.0, 1e-9);
    EXPECT_NEAR(sweep[1]->rotation[0][0], 1.0, 1e-9);
}

}  // namespace
}  // namespace vm::merge::pano::camera

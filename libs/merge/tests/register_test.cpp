#include <gtest/gtest.h>

#include <cmath>
#include <merge/register.hpp>
#include <merge_testkit.hpp>
#include <numbers>
#include <string>
#include <vector>

namespace vm::merge::pano {
namespace {

using Rgb = raster::Image<raster::RgbF>;

constexpr double kRegDeg = std::numbers::pi / 180.0;
constexpr double kRegFocal = 500.0;
constexpr std::uint64_t kRegW = 640, kRegH = 480;

const Rgb* reg_texture() {
    static const auto tex = testkit::texture(VM_SAMPLES_DIR, testkit::kTexturePhoto, 3200);
    return tex ? &*tex : nullptr;
}

// The texture wraps once around the sphere.
double reg_scale() {
    return static_cast<double>(reg_texture()->width) / (2.0 * std::numbers::pi);
}

struct View {
    double yaw = 0.0, pitch = 0.0, roll = 0.0;
};

std::vector<Frame> views(const std::vector<View>& v, std::vector<linalg::Mat3>* truth = nullptr) {
    std::vector<Frame> frames;
    for (const View& x : v) {
        const auto r = testkit::view_rotation(x.yaw, x.pitch, x.roll);
        if (truth) truth->push_back(r);
        Frame f;
        f.image = testkit::pinhole(*reg_texture(), reg_scale(), r, kRegFocal, kRegW, kRegH, 1.0f);
        f.white_level = frame::white_level(f.image);
        frames.push_back(std::move(f));
    }
    return frames;
}

linalg::Mat3 reg_mul(const linalg::Mat3& a, const linalg::Mat3& b) {
    linalg::Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}

// The angle in degrees of the rotation a · bᵀ.
double reg_angle(const linalg::Mat3& a, const linalg::Mat3& b) {
    const linalg::Mat3 d = reg_mul(a, linalg::transpose3(b));
    return std::acos(std::clamp((d[0][0] + d[1][1] + d[2][2] - 1.0) / 2.0, -1.0, 1.0)) / kRegDeg;
}

const Progress kGoOn = [](float, std::string_view) { return true; };

TEST(PanoRegister, FocalsFromHomography) {
    // A pure rotation about y seen at focal 500: H = K R K⁻¹ in centred coordinates.
    const double f = 500.0, c = std::cos(0.3), s = std::sin(0.3);
    const geom::Homography pan{{c, 0, f * s, 0, 1, 0, -s / f, 0, c}};
    const auto [fa, fb] = camera::focals_from_homography(pan);
    // First estimate: h2·h5 = 0 and dA = 0, so B = (0 − f² s²)/(c² − 1) = f².
    ASSERT_TRUE(fa.has_value());
    EXPECT_NEAR(*fa, f, 1e-9);
    ASSERT_TRUE(fb.has_value());  // B = s² / (s² / f²)
    EXPECT_NEAR(*fb, f, 1e-6);
    // The identity gives nothing at all.
    const auto none = camera::focals_from_homography(geom::Homography::identity());
    EXPECT_FALSE(none[0].has_value());
    EXPECT_FALSE(none[1].has_value());
}

TEST(PanoRegister, LargestComponent) {
    const auto pair = [](std::size_t i, std::size_t j) {
        PairMatch p;
        p.i = i;
        p.j = j;
        return p;
    };
    struct Case {
        std::size_t n;
        std::vector<PairMatch> pairs;
        std::vector<std::size_t> want;
    };
    const std::vector<Case> cases = {
        {0, {}, {}},
        {3, {}, {2}},                                          // singletons: the largest root wins
        {5, {pair(0, 1), pair(1, 2), pair(3, 4)}, {0, 1, 2}},  // sizes 3 and 2
        {4, {pair(0, 1), pair(2, 3)}, {2, 3}},                 // equal sizes: root 3 beats root 1
        {5, {pair(3, 4), pair(0, 4), pair(1, 2)}, {0, 3, 4}},  // 0 joins through root 4
    };
    for (const Case& c : cases) EXPECT_EQ(camera::largest_component(c.n, c.pairs), c.want) << c.n;
}

TEST(PanoRegister, InitialCamerasChainAndSkip) {
    // Frames 0 → 1 a pan of 10° at focal 300 (pixel homography through the centres); frame 2 linked
    // to 1 only by a singular homography.
    const double f = 300.0;
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> sizes(3, {200, 100});
    const auto r = testkit::view_rotation(10.0, 0.0, 0.0);
    // C = K R K⁻¹ (centred), h = T · C · T⁻¹.
    linalg::Mat3 k{{{f, 0, 0}, {0, f, 0}, {0, 0, 1}}}, ki{{{1 / f, 0, 0}, {0, 1 / f, 0}, {0, 0, 1}}};
    const linalg::Mat3 t{{{1, 0, 100}, {0, 1, 50}, {0, 0, 1}}}, ti{{{1, 0, -100}, {0, 1, -50}, {0, 0, 1}}};
    const linalg::Mat3 h = reg_mul(t, reg_mul(k, reg_mul(r, reg_mul(ki, ti))));
    PairMatch p01;
    p01.i = 0;
    p01.j = 1;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) p01.h.h[static_cast<std::size_t>(a * 3 + b)] = h[a][b];
    p01.points.resize(20);
    PairMatch p12;
    p12.i = 1;
    p12.j = 2;
    p12.h.h = {1, 0, 0, 0, 0, 0, 0, 0, 1};  // singular
    p12.points.resize(5);
    const std::vector<std::size_t> group{0, 1, 2};
    const Cameras cams = camera::initial_cameras(group, sizes, std::vector<PairMatch>{p01, p12}, f);
    ASSERT_TRUE(cams[1].has_value());  // the anchor: 25 correspondences
    EXPECT_EQ(cams[1]->rotation, (linalg::Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}));
    ASSERT_TRUE(cams[0].has_value());  // placed through the inverse of h
    EXPECT_LE(reg_angle(reg_mul(cams[1]->rotation, linalg::transpose3(cams[0]->rotation)), r), 1e-9);
    EXPECT_EQ(cams[0]->center.x, 100.0);
    EXPECT_FALSE(cams[2].has_value());
    EXPECT_TRUE(camera::initial_cameras({}, sizes, {}, f)[0] == std::nullopt);
}

TEST(PanoRegister, SweepRegistersEveryFrame) {
    if (reg_texture() == nullptr) GTEST_SKIP() << "samples not installed";
    // 65° frames (640 × 480 at focal 500) at yaws −17.5, 0, 17.5: a 100° sweep, pitched and rolled a little.
    std::vector<linalg::Mat3> truth;
    const auto frames = views({{-17.5, 3.0, 1.0}, {0.0, 3.0, 1.0}, {17.5, 3.0, 1.0}}, &truth);
    std::vector<std::string> stages;
    const Progress record = [&](float, std::string_view s) {
        stages.emplace_back(s);
        return true;
    };
    const auto reg = register_frames(frames, record);
    ASSERT_TRUE(reg.has_value()) << err(reg.error());
    EXPECT_EQ(stages, (std::vector<std::string>{"Matching", "Aligning", "Aligning"}));
    for (const auto& c : reg->cameras) ASSERT_TRUE(c.has_value());
    // Measured: 0.50 px after, 0.67 before; focal 0.35 % short, which turns the 35° pair by 0.10°.
    EXPECT_LE(reg->rms_after, 0.6);
    EXPECT_LE(reg->rms_after, reg->rms_before);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        EXPECT_NEAR(reg->cameras[k]->focal, kRegFocal, 0.01 * kRegFocal) << k;
        const std::size_t m = (k + 1) % frames.size();
        const auto got = reg_mul(reg->cameras[m]->rotation, linalg::transpose3(reg->cameras[k]->rotation));
        const auto want = reg_mul(truth[m], linalg::transpose3(truth[k]));
        EXPECT_LE(reg_angle(got, want), 0.12) << k;
        // Straightened: no roll left.
        EXPECT_LE(std::fabs(reg->cameras[k]->rotation[0][1]), std::sin(0.1 * kRegDeg)) << k;
    }
}

TEST(PanoRegister, GroupsAndFailures) {
    if (reg_texture() == nullptr) GTEST_SKIP() << "samples not installed";
    // Two linked groups of 3 and 2 frames on opposite sides of the sphere.
    const auto five = views({{-15, 0, 0}, {0, 0, 0}, {15, 0, 0}, {170, 0, 0}, {185, 0, 0}});
    const auto reg = register_frames(five, kGoOn);
    ASSERT_TRUE(reg.has_value()) << err(reg.error());
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(reg->cameras[k].has_value(), k < 3) << k;

    // No overlap at all.
    const auto apart = views({{0, 0, 0}, {180, 0, 0}});
    const auto none = register_frames(apart, kGoOn);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), MergeError::message("the photos don't overlap enough to be stitched"));

    // Stop at "Matching": cancelled before any pair is matched.
    const Progress stop = [](float, std::string_view s) { return s != "Matching"; };
    const auto cancelled = register_frames(five, stop);
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error(), MergeError::cancelled());
}

}  // namespace
}  // namespace vm::merge::pano

/*
 * Exercises the feature code from gradients and Harris corners to suppression and descriptors.
 * Small synthetic planes, whose answers can be worked out by hand, go straight to harris,
 * gradients and anms, while detect is judged by its combined output. The tests on a real photo get
 * their plane from texture_plane and skip when it comes back empty.
 */
#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <merge/features.hpp>
#include <merge_testkit.hpp>

namespace vm::merge::features {
namespace {

using Plane = raster::Image<raster::GrayF>;

// The gamma-encoded luminance of the texture photo, shrunk to fit max_edge; empty without samples.
Plane texture_plane(std::uint64_t max_edge) {
    const auto rgb = testkit::texture(VM_SAMPLES_DIR, testkit::kTexturePhoto, max_edge);
    if (!rgb) return {};
    return rgb->map([](const raster::RgbF& p) {
        // The clamp comes before the power because a negative base with a fractional exponent
        // gives NaN. The weights add up to 1, so a grey pixel of 0.5 keeps its luminance and
        // encodes to about 0.73.
        return std::pow(std::clamp(0.25f * p.r + 0.6f * p.g + 0.15f * p.b, 0.0f, 1.0f), 1.0f / 2.2f);
    });
}

TEST(MergeFeatures, UniformImageAndZeroCountGiveNothing) {
    const Features flat = detect(Plane::from_fn(200, 150, [](auto, auto) { return 0.5f; }), 100);
    EXPECT_TRUE(flat.keypoints.empty());
    EXPECT_TRUE(flat.descriptors.empty());
    // This plane must give keypoints when 100 are asked for, so its empty result at 0 can only
    // come from the count.
    const Plane checker =
        Plane::from_fn(200, 150, [](auto x, auto y) { return ((x / 16 + y / 16) % 2) ? 1.0f : 0.0f; });
    EXPECT_FALSE(detect(checker, 100).keypoints.empty());
    EXPECT_TRUE(detect(checker, 0).keypoints.empty());
}

TEST(MergeFeatures, CornersOfASquareInContinuousCoordinates) {
    // A bright square covering pixels 60 … 119 in both directions: its corners lie at 60 and 120.
    const Plane square = Plane::from_fn(
        180, 180, [](auto x, auto y) { return x >= 60 && x < 120 && y >= 60 && y < 120 ? 1.0f : 0.0f; });
    const auto corners = harris(square);
    ASSERT_EQ(corners.size(), 4u);
    const float expected[4][2] = {{60, 60}, {120, 60}, {60, 120}, {120, 120}};
    for (std::size_t k = 0; k < 4; ++k) {
        // The corners are compared by index, so harris must also return them in this order: upper
        // pair first, left before right.
        EXPECT_NEAR(corners[k].x, expected[k][0], 1.5f) << k;
        EXPECT_NEAR(corners[k].y, expected[k][1], 1.5f) << k;
    }
}

TEST(MergeFeatures, GradientsRepeatEdges) {
    const Plane ramp =
        Plane::from_fn(4, 2, [](auto x, auto y) { return static_cast<float>(x * x + 10 * y); });
    const auto [gx, gy] = gradients(ramp);
    EXPECT_EQ(gx.get(0, 0), 0.5f);  // (1 − 0) / 2 with the left edge repeated
    EXPECT_EQ(gx.get(1, 0), 2.0f);  // (4 − 0) / 2
    EXPECT_EQ(gx.get(3, 1), 2.5f);  // (19 − 14) / 2 with the right edge repeated
    // With two rows one neighbour is the repeated row itself, so both rows give (14 − 4) / 2.
    EXPECT_EQ(gy.get(2, 0), 5.0f);
    EXPECT_EQ(gy.get(2, 1), 5.0f);
}

TEST(MergeFeatures, PyramidLevelsFollowTheSmallerSide) {
    const Plane tex = texture_plane(1200);
    if (tex.empty()) GTEST_SKIP() << "samples not installed";
    // It is the smaller side that counts: 300 × 90 is the wider image, yet it stays on level 0,
    // while 200 × 100 reaches level 1.
    const struct {
        std::uint64_t w, h;
        std::uint8_t max_level;
    } cases[] = {{300, 90, 0}, {200, 100, 1}, {1200, 800, 3}};
    for (const auto& c : cases) {
        const Features f = detect(tex.crop(0, 0, c.w, c.h), 1500);
        ASSERT_FALSE(f.keypoints.empty()) << c.w;
        std::uint8_t top = 0;
        for (const auto& k : f.keypoints) top = std::max(top, k.level);
        EXPECT_EQ(top, c.max_level) << c.w << "x" << c.h;
    }
}

TEST(MergeFeatures, RealPhotoDescriptorsAndThreadIndependence) {
    const Plane tex = texture_plane(1000);
    if (tex.empty()) GTEST_SKIP() << "samples not installed";
    const Features many = detect(tex, 500);
    ASSERT_EQ(many.keypoints.size(), 500u);
    ASSERT_EQ(many.descriptors.size(), 500u);
    for (const auto& d : many.descriptors) {
        double sum = 0.0, sq = 0.0;
        for (const float v : d) {
            sum += v;
            sq += static_cast<double>(v) * v;
        }
        // Each descriptor has 64 values normalised to mean 0 and variance 1.
        EXPECT_NEAR(sum / 64.0, 0.0, 1e-5);
        EXPECT_NEAR(sq / 64.0, 1.0, 1e-4);
    }
    Features single;
    tbb::task_arena(1).execute([&] { single = detect(tex, 500); });
    ASSERT_EQ(single.keypoints.size(), many.keypoints.size());
    EXPECT_EQ(single.keypoints, many.keypoints);
    // The bytes are compared, so even a last-digit difference from summing in another order under
    // more threads would fail.
    EXPECT_EQ(0, std::memcmp(single.descriptors.data(), many.descriptors.data(),
                             many.descriptors.size() * sizeof(Descriptor)));

    // Without suppression the keypoints come strongest first.
    const Features all = detect(tex, 100000);
    // More than 500 candidates must exist, or the request for 500 above would not have had to
    // choose among them.
    ASSERT_GT(all.keypoints.size(), 500u);
    for (std::size_t k = 1; k < all.keypoints.size(); ++k)
        ASSERT_GE(all.keypoints[k - 1].response, all.keypoints[k].response);
}

TEST(MergeFeatures, SuppressionKeepsSpreadPoints) {
    // Three strong points close together and one weaker far away: the far one outranks the close ones.
    const std::vector<Keypoint> kps{
        {100, 100, 0, 10, 0}, {101, 100, 0, 8, 0}, {100, 102, 0, 7, 0}, {400, 300, 0, 5, 0}};
    // The strongest point has no stronger neighbour. The next two have one at distances 1 and 2,
    // the weakest only at about 361, so it comes second. The result holds indices into kps.
    EXPECT_EQ(anms(kps, 2), (std::vector<std::size_t>{0, 3}));
    // Equal responses never suppress each other: every radius is infinite and index order stays.
    const std::vector<Keypoint> equal{{0, 0, 0, 1, 0}, {1, 0, 0, 1, 0}, {2, 0, 0, 1, 0}};
    EXPECT_EQ(anms(equal, 3), (std::vector<std::size_t>{0, 1, 2}));
}

}  // namespace
}  // namespace vm::merge::features

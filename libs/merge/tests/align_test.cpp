/*
 * Checks pairwise frame alignment from its parts up to complete runs. The early tests pin the
 * plausibility limits, the reduced working image, the median brightness and the warp on inputs
 * small enough to compute by hand. The later ones match features, first synthetic ones with a
 * known shift and then ones detected in a rendered photo, and compare the estimated homography
 * with the one used to make the data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <merge/align.hpp>
#include <merge_testkit.hpp>

namespace vm::merge::align {
namespace {

using geom::Homography;
using raster::RgbF;
using Rgb = raster::Image<RgbF>;

// The pairs of cases bracket each limit. Area ratios of 0.81 and 1.24 pass, while 0.7921 and
// exactly 1.25 fail. The stretched cases use a tolerance of 1.0 because a 25-pixel corner shift on
// a diagonal of 141.4 is already 17.7 % and would otherwise decide the result. In the last case
// the right-hand corners get the divisor 1 - 0.01 × 100 = 0.
TEST(MergeAlign, Plausibility) {
    const struct {
        const char* what;
        Homography h;
        double tolerance;
        bool plausible;
    } cases[] = {
        {"identity", Homography::identity(), 0.12, true},
        {"scale 0.9 about the centre: area 0.81", testkit::similarity(0, 0.9, 50, 50, 0, 0), 0.12, true},
        {"scale 0.89 about the centre: area 0.7921", testkit::similarity(0, 0.89, 50, 50, 0, 0), 0.12, false},
        {"area ratio exactly 1.25", Homography{{1.25, 0, 0, 0, 1, 0, 0, 0, 1}}, 1.0, false},
        {"area ratio 1.24", Homography{{1.24, 0, 0, 0, 1, 0, 0, 0, 1}}, 1.0, true},
        {"corners moved by 13 % of the diagonal",
         Homography{{1, 0, 13 * 1.4142135623730951, 0, 1, 0, 0, 0, 1}}, 0.12, false},
        {"a corner sent to infinity", Homography{{1, 0, 0, 0, 1, 0, -0.01, 0, 1}}, 0.12, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(plausible(c.h, 100, 100, c.tolerance), c.plausible);
    }
}

// The longer side sets the scale: 120 / 600 = 0.2, so 400 rows become 80. The gain comes before
// the tone curve, so 0.5 × 0.5 = 0.25 is what gets raised to 1 / 2.2.
TEST(MergeAlign, WorkImageSizeScaleAndTone) {
    const Rgb big = Rgb::from_fn(600, 400, [](auto, auto) { return RgbF{0.5f, 0.5f, 0.5f}; });
    const WorkImage w = work_image(big, 120, 0.5f);
    EXPECT_EQ(w.image.width, 120u);
    EXPECT_EQ(w.image.height, 80u);
    EXPECT_DOUBLE_EQ(w.scale, 0.2);
    EXPECT_FLOAT_EQ(w.image.get(5, 5), std::pow(0.25f, 1.0f / 2.2f));
    // An image already below the size limit is not enlarged.
    const WorkImage same = work_image(Rgb(100, 80), 120, 1.0f);
    EXPECT_EQ(same.image.width, 100u);
    EXPECT_DOUBLE_EQ(same.scale, 1.0);
    // Bright pixels clip at 1 after the gain.
    EXPECT_EQ(work_image(Rgb::from_fn(4, 4,
                                      [](auto, auto) {
                                          return RgbF{3, 3, 3};
                                      }),
                         10, 1.0f)
                  .image.get(0, 0),
              1.0f);
}

TEST(MergeAlign, MedianLumaSkipsClippedPixels) {
    // One channel near 1 is enough to make a pixel count as clipped. With no unclipped pixel left
    // the result falls back to 1.
    const Rgb clipped = Rgb::from_fn(10, 10, [](auto, auto) { return RgbF{0.99f, 0.1f, 0.1f}; });
    EXPECT_EQ(median_luma(clipped, 1.0f), 1.0f);
    // Half the pixels clipped, the others at luminance 0.2, 0.4: the median of the unclipped ones.
    const Rgb mixed = Rgb::from_fn(4, 1, [](auto x, auto) {
        return x < 2 ? RgbF{1, 1, 1}
                     : RgbF{0.2f * static_cast<float>(x - 1), 0.2f * static_cast<float>(x - 1),
                            0.2f * static_cast<float>(x - 1)};
    });
    // With two values left, 0.2 and 0.4, the upper one is taken, not their mean.
    EXPECT_FLOAT_EQ(median_luma(mixed, 1.0f), 0.4f);
}

TEST(MergeAlign, WarpIdentityAndShift) {
    const Rgb ramp = Rgb::from_fn(20, 3, [](auto x, auto) { return RgbF{static_cast<float>(x), 0, 0}; });
    const Warped same = warp(ramp, Homography::identity());
    EXPECT_EQ(same.image.pixels.span()[7], ramp.pixels.span()[7]);
    EXPECT_TRUE(std::all_of(same.mask.begin(), same.mask.end(), [](std::uint8_t b) { return b == 1; }));

    // The homography maps output positions to source positions, so an offset of -10.5 moves the
    // picture to the right. Pixel 12 has its centre at 12.5 and reads position 2, halfway between
    // the centres of source pixels 1 and 2, which gives 1.5.
    const Warped shifted = warp(ramp, Homography{{1, 0, -10.5, 0, 1, 0, 0, 0, 1}});
    // The mask is read in row 0 and the image in row 1; the shift is purely horizontal, so rows do
    // not differ.
    for (std::uint64_t x = 0; x < 20; ++x) {
        EXPECT_EQ(shifted.mask[x], x >= 10 ? 1 : 0) << x;
        // Sampled at sx = x − 10, that is between pixel centres: x − 10.5, edge repeated on the left.
        EXPECT_EQ(shifted.image.get(x, 1).r, x >= 10 ? std::max(static_cast<float>(x) - 10.5f, 0.0f) : 0.0f)
            << x;
    }
}

TEST(MergeAlign, WorkingScaleConvertsToFullResolution) {
    // The working images are a quarter of the full size: a working shift of (3, −2) is (12, −8).
    features::Features a, b;
    // The steps 37 and 53 share no factor with 200 and 150, so the 40 points are all distinct and
    // do not lie on one line.
    for (int k = 0; k < 40; ++k) {
        const float x = 30.0f + static_cast<float>((k * 37) % 200),
                    y = 20.0f + static_cast<float>((k * 53) % 150);
        a.keypoints.push_back({x, y, 0, 1, 0});
        b.keypoints.push_back({x + 3.0f, y - 2.0f, 0, 1, 0});
        features::Descriptor d{};
        // Each descriptor has a single non-zero entry in a place of its own, since 40 is below 64,
        // so a keypoint resembles only its counterpart.
        d[static_cast<std::size_t>(k) % 64] = 1.0f + static_cast<float>(k);
        a.descriptors.push_back(d);
        b.descriptors.push_back(d);
    }
    const Alignment al = align_pair(a, b, 1040, 800, 1, 0.25);
    EXPECT_EQ(al.model, "translation");
    EXPECT_EQ(al.inliers, 40u);
    // The estimate maps the first frame to the second, and the shift is divided by the scale: 3 /
    // 0.25 = 12 and -2 / 0.25 = -8.
    EXPECT_NEAR(al.homography.h[2], 12.0, 1e-5);
    EXPECT_NEAR(al.homography.h[5], -8.0, 1e-5);

    // Frames with nothing in common keep the identity.
    features::Features none;
    const Alignment id = align_pair(a, none, 1040, 800, 1, 0.25);
    EXPECT_EQ(id.model, "identity");
    EXPECT_EQ(id.homography, Homography::identity());
    EXPECT_EQ(id.inliers, 0u);
}

// Renders a reference and a moved, re-exposed frame from the same texture. The model name is
// checked too, so a pure shift must not be reported as a richer model.
TEST(MergeAlign, BracketFramesOfARealPhoto) {
    const auto tex = testkit::texture(VM_SAMPLES_DIR, testkit::kTexturePhoto, 1600);
    if (!tex) GTEST_SKIP() << "samples not installed";
    constexpr std::uint64_t kW = 800, kH = 600;
    const double tex_scale = static_cast<double>(tex->width) / kW;
    const Rgb reference = testkit::render(*tex, tex_scale, Homography::identity(), kW, kH, 1.0f);
    // The limit of 1200 exceeds the 800-pixel width, so the working image keeps full size and
    // align_pair is given a scale of 1.
    const features::Features ref = features::detect(work_image(reference, 1200, 1.0f).image, 1500);
    const struct {
        const char* what;
        Homography frame_to_reference;
        float ev;
        const char* model;
    } cases[] = {
        {"shift", Homography{{1, 0, 12.3, 0, 1, -7.6, 0, 0, 1}}, 0.0f, "translation"},
        {"shift at +2 EV, clipped", Homography{{1, 0, -21.75, 0, 1, 9.5, 0, 0, 1}}, 2.0f, "translation"},
        {"rotation and scale at −2 EV", testkit::similarity(0.8, 1.008, 400, 300, 6, -4), -2.0f,
         "similarity"},
        {"perspective", Homography{{1.004, 0.01, -5, -0.006, 0.998, 3, 2.5e-5, -1.5e-5, 1}}, 0.0f,
         "homography"},
    };
    std::uint64_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const float gain = std::exp2(c.ev);
        Rgb frame = testkit::render(*tex, tex_scale, c.frame_to_reference, kW, kH, gain);
        // Clipping after the gain imitates an overexposed frame: at +2 EV the gain is 4, so
        // everything above 0.25 loses its detail.
        for (auto& p : frame.pixels.span())
            p = {std::min(p.r, 1.0f), std::min(p.g, 1.0f), std::min(p.b, 1.0f)};
        // The inverse gain brings the frame back to the reference's brightness before features are
        // detected.
        const features::Features f = features::detect(work_image(frame, 1200, 1.0f / gain).image, 1500);
        // Each case gets its own fixed seed, which keeps the runs repeatable.
        const Alignment al = align_pair(ref, f, kW, kH, ++seed, 1.0);
        EXPECT_EQ(al.model, c.model);
        EXPECT_GT(al.inliers, 100u);
        EXPECT_LT(al.rms, 1.0);
        // The case describes frame to reference while the alignment gives reference to frame,
        // hence the inverse.
        const double corner =
            testkit::corner_error(al.homography, testkit::inverse(c.frame_to_reference), kW, kH);
        EXPECT_LE(corner, 0.5);
        RecordProperty(c.what, testing::PrintToString(corner));
    }
}

}  // namespace
}  // namespace vm::merge::align

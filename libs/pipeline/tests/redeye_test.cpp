/*
 * Checks red-eye correction on small synthetic images, from finding the pupil to the finished
 * render. Detection takes a mark in normalised coordinates of the oriented picture and refines its
 * centre and radius, or falls back to the mark. Resolving turns marks into eyes measured in output
 * pixels, and applying recolours an image in place around such eyes. The last test drives the same
 * correction through the develop settings and a full render.
 */
#include <gtest/gtest.h>

#include <pipeline/redeye.hpp>
#include <pipeline/render.hpp>

#include "test_util.hpp"

namespace vm::pipeline {
namespace {

using geom::Orientation;
using raster::RgbF;

constexpr RgbF kRed{0.6f, 0.05f, 0.08f};
constexpr RgbF kSkin{0.5f, 0.35f, 0.3f};

// A stored image with a red pupil of radius 4 at (15.5, 10.5).
RgbImage stored_eye() {
    // Distances run from pixel centres, so pixel (15, 10) lies exactly on the pupil's centre.
    return RgbImage::from_fn(60, 40, [](std::uint64_t x, std::uint64_t y) {
        return std::hypot(x + 0.5 - 15.5, y + 0.5 - 10.5) <= 4.0 ? kRed : kSkin;
    });
}

TEST(RedEye, DetectsInEveryOrientation) {
    const RgbImage st = stored_eye();
    for (auto o :
         {Orientation::Normal, Orientation::FlipH, Orientation::Rotate180, Orientation::FlipV,
          Orientation::Transpose, Orientation::Rotate90, Orientation::Transverse, Orientation::Rotate270}) {
        // Where the pupil shows in the oriented picture.
        const RgbImage ori = st.oriented(o);
        // The centroid of the red pixels gives the expected centre independently of the detector.
        // Exact comparison with kRed works because orienting only moves pixels.
        double sx = 0, sy = 0, n = 0;
        for (std::uint64_t y = 0; y < ori.height; ++y)
            for (std::uint64_t x = 0; x < ori.width; ++x)
                if (ori.pixels[y * ori.width + x] == kRed) sx += x + 0.5, sy += y + 0.5, ++n;
        const double ow = static_cast<double>(ori.width), oh = static_cast<double>(ori.height);
        // Radii are fractions of the longer side, which stays 60 even where the orientation swaps
        // width and height.
        const double L = std::max(ow, oh);
        develop::RedEye e;
        // The mark is 2 pixels right and 1 pixel up from the true centre, so a detector that
        // merely returned it would miss the 0.3-pixel tolerance below.
        e.center = {sx / n / ow + 2.0 / ow, sy / n / oh - 1.0 / oh};  // marked slightly off
        e.rx = e.ry = 7.0 / L;
        // The detector gets the stored image with its orientation, yet the mark and the result are
        // both in the oriented picture's coordinates.
        const auto d = redeye::detect(st, o, e, ow, oh);
        ASSERT_TRUE(d.found) << static_cast<int>(o);
        EXPECT_NEAR(d.centre.x * ow, sx / n, 0.3) << static_cast<int>(o);
        EXPECT_NEAR(d.centre.y * oh, sy / n, 0.3) << static_cast<int>(o);
        EXPECT_NEAR(d.radius * L, 4.0, 0.6) << static_cast<int>(o);
    }
}

TEST(RedEye, FallbacksAndPupilSize) {
    const RgbImage skin(60, 40);
    develop::RedEye e;
    e.center = {0.25, 0.25};
    e.rx = 0.1;
    e.ry = 0.05;
    // Too little red: the user's centre and half the smaller half-axis.
    auto d = redeye::detect(RgbImage(60, 40), Orientation::Normal, e, 60, 40);
    EXPECT_FALSE(d.found);
    EXPECT_EQ(d.centre, e.center);
    // Half of the smaller half-axis: 0.5 * min(0.1, 0.05) = 0.025.
    EXPECT_DOUBLE_EQ(d.radius, 0.025);
    // An animal's eye without a bright enough pupil stays put.
    e.pet = true;
    d = redeye::detect(RgbImage::from_fn(60, 40,
                                         [](auto x, auto) {
                                             // Red climbs only from 0.2 to 0.259 across the width,
                                             // so no bright pupil stands out.
                                             return RgbF{0.2f + 0.001f * x, 0.2f, 0.2f};
                                         }),
                       Orientation::Normal, e, 60, 40);
    EXPECT_FALSE(d.found);
    // Pupil size scales the radius by 0.5..1.5, capped at 1.1 × the larger half-axis.
    const auto f = geometry::Frame::with_lens(60, 40, develop::DevelopSettings{}, true, std::nullopt);
    e.pet = false;
    struct Row {
        double pupil, radius;
    };
    // The blank image forces the fallback radius 0.025, or 1.5 pixels on the 60-pixel side; sizes
    // 0, 50 and 100 scale it to 0.75, 1.5 and 2.25. The cap of 6.6 pixels is not reached here.
    for (const Row& r : {Row{50, 0.025 * 60}, Row{0, 0.0125 * 60}, Row{100, 0.0375 * 60}}) {
        e.pupil_size = r.pupil;
        const auto k =
            redeye::resolve({e}, RgbImage(60, 40), Orientation::Normal, f, f.norm_to_out(60, 40), 60.0);
        EXPECT_FLOAT_EQ(k[0].r, static_cast<float>(r.radius)) << r.pupil;
    }
    e.rx = e.ry = 0.0;  // zero half-axes: radius 0 before the 0.5-pixel floor
    EXPECT_EQ(
        redeye::resolve({e}, RgbImage(60, 40), Orientation::Normal, f, f.norm_to_out(60, 40), 60.0)[0].r,
        0.5f);
}

TEST(RedEye, Correction) {
    struct Row {
        bool pet;
        float darken;
        RgbF in, out;
    };
    // A fully corrected red pixel becomes the grey mean of its green and blue, here 0.065; full
    // darkening leaves a tenth of that, 0.0065.
    const float n = 0.5f * (0.05f + 0.08f);
    const Row rows[] = {
        {false, 0.0f, kRed, {n, n, n}},
        {false, 1.0f, kRed, {0.1f * n, 0.1f * n, 0.1f * n}},
        {false, 0.5f, {0.3f, 0.3f, 0.3f}, {0.3f, 0.3f, 0.3f}},  // neutral: no redness
        {true, 0.0f, kRed, {0.04f, 0.04f, 0.04f}},              // luma 0.198 → grey min(Y, 0.04)
        {true, 1.0f, {0.02f, 0.02f, 0.02f}, {0.003f, 0.003f, 0.003f}},
    };
    for (const auto& r : rows) {
        RgbImage im(9, 9);
        for (auto& p : im.pixels) p = r.in;
        // Centre 4.5 coincides with the middle of pixel (4, 4), so the pixel read back sits at
        // distance 0 and gets the full correction.
        EyeK e;
        e.cx = e.cy = 4.5f;
        e.r = 2.0f;
        e.darken = r.darken;
        e.pet = r.pet;
        redeye::apply(im, {e});
        const RgbF c = im.pixels[4 * 9 + 4];
        EXPECT_NEAR(c.r, r.out.r, 1e-6f);
        EXPECT_NEAR(c.g, r.out.g, 1e-6f);
        EXPECT_NEAR(c.b, r.out.b, 1e-6f);
    }
    // Confined to its box: nothing changes beyond 1.35 r; a catchlight at the centre goes to 0.9.
    RgbImage im(64, 64);
    for (auto& p : im.pixels) p = kRed;
    const RgbImage before = im;
    EyeK e;
    e.cx = e.cy = 32.0f;
    e.r = 10.0f;
    redeye::apply(im, {e});
    for (std::size_t y = 0; y < 64; ++y)
        for (std::size_t x = 0; x < 64; ++x) {
            // Distance from the eye's centre in units of its radius. Pixels between 1 and 1.35 are
            // left unchecked, as they may change or not.
            const float d = std::hypot(x + 0.5f - 32.0f, y + 0.5f - 32.0f) / 10.0f;
            if (d >= 1.35f) {
                ASSERT_EQ(im.pixels[y * 64 + x], before.pixels[y * 64 + x]) << x << "," << y;
            }
            if (d < 1.0f) {
                ASSERT_NE(im.pixels[y * 64 + x], before.pixels[y * 64 + x]);
            }
        }
    e.pet = true;
    e.catchlight = std::array<float, 3>{32.0f, 32.0f, 4.0f};
    // Start again from the uncorrected picture, so the first pass does not feed into the
    // catchlight check.
    im = before;
    redeye::apply(im, {e});
    // The eye's centre is a pixel corner here, so pixel (31, 31) is about 0.7 pixels away from it.
    EXPECT_NEAR(im.pixels[31 * 64 + 31].g, 0.9f, 1e-6f);
}

TEST(RedEye, RenderDarkensMarkedPupil) {
    const RgbImage st = stored_eye();
    develop::DevelopSettings s;
    develop::RedEye e;
    e.center = {15.5 / 60, 10.5 / 40};
    e.rx = e.ry = 7.0 / 60;
    e.pupil_size = 50;
    e.darken = 50;
    s.red_eye = {e};
    RenderOptions o;
    o.max_width = 60;
    o.max_height = 40;
    const Rendered plain = render(st, SourceInfo{}, develop::DevelopSettings{}, o);
    const Rendered fixed = render(st, SourceInfo{}, s, o);
    const auto at = [](const Rendered& r, int x, int y) { return r.image.pixels[y * 60 + x]; };
    // The 8-bit values promote to int, so adding 50 cannot wrap; red has to drop by more than 50
    // steps.
    EXPECT_LT(at(fixed, 15, 10).r + 50, at(plain, 15, 10).r);
    // Skin far outside the mark must match the plain render exactly, which shows that the
    // correction stays local.
    EXPECT_EQ(at(fixed, 45, 30), at(plain, 45, 30));
}

}  // namespace
}  // namespace vm::pipeline

#include <gtest/gtest.h>

#include <cmath>
#include <pipeline/frame.hpp>
#include <pipeline/transform.hpp>
#include <pipeline/warp.hpp>

#include "test_util.hpp"

namespace vm::pipeline {
namespace {

using develop::DevelopSettings;
using geom::Point;
using geometry::Frame;
using geometry::SampleKind;
using optics::Warp;
using raster::Image;
using raster::RgbF;

Warp plain_warp(double w = 400, double h = 300) {
    Warp p;
    p.w = w;
    p.h = h;
    return p;
}

develop::EmbeddedLens lens_with(std::array<double, 6> plane) {
    develop::EmbeddedLens l;
    l.warp = develop::EmbeddedWarp{{plane, plane, plane}, {0.5, 0.5}, 0.5};
    return l;
}

TEST(Warp, Cases) {
    const Warp id = plain_warp();
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ(id.corrected_to_source_real(ch, {10.5, 250.25}), (Point{10.5, 250.25}));
    // ca[0] = 0.001 reads red at 1.001 times the distance from the centre.
    Warp ca = plain_warp();
    ca.ca = {0.001, 0, 0};
    const Point r = ca.corrected_to_source_real(0, {300, 150});
    EXPECT_NEAR(r.x, 200 + 100 * 1.001, 1e-9);
    EXPECT_EQ(ca.corrected_to_source_real(1, {300, 150}), (Point{300, 150}));
    EXPECT_TRUE(ca.per_channel());
    // Profile distortion: 0.5 halfway to the full correction, 2 twice as far.
    Warp l = plain_warp();
    l.lens = lens_with({1.0, 0.05, 0, 0, 0, 0});
    l.lens_dist = 1.0;
    const Point p{350, 60};
    const Point full = l.corrected_to_source_real(1, p);
    l.lens_dist = 0.5;
    const Point half = l.corrected_to_source_real(1, p);
    l.lens_dist = 2.0;
    const Point twice = l.corrected_to_source_real(1, p);
    EXPECT_NEAR(half.x, p.x + 0.5 * (full.x - p.x), 1e-9);
    EXPECT_NEAR(twice.y, p.y + 2.0 * (full.y - p.y), 1e-9);
    EXPECT_FALSE(l.per_channel());  // three equal planes
    // Coverage: exactly half a pixel outside is covered, a little further is not.
    const geom::Affine shift{{1, 0, 0, 1, -1.0, 0}};  // output x + 0.5 - 1 = -0.5 at x = 0
    EXPECT_TRUE(id.covers(shift, 0, 10));
    const geom::Affine further{{1, 0, 0, 1, -1.01, 0}};
    EXPECT_FALSE(id.covers(further, 0, 10));
    EXPECT_FALSE(id.block_coverage({}, 5, 5, 0, 10).has_value());
    EXPECT_EQ(id.block_coverage({}, 10, 20, 10, 20), std::optional<bool>(true));
    EXPECT_EQ(id.block_coverage({}, 500, 520, 10, 20), std::optional<bool>(false));
    EXPECT_FALSE(id.block_coverage({}, 390, 410, 10, 20).has_value());
    // Manual vignetting saturates at 1.5 times the half diagonal.
    Warp v = plain_warp();
    v.vig_stops = -1.0;
    EXPECT_EQ(v.gain({200, 150}), 1.0f);
    EXPECT_NEAR(v.gain({200 + 250, 150}), std::exp2(-1.0), 1e-6);  // the corner distance
    EXPECT_EQ(v.gain({200 + 375, 150}), v.gain({200 + 1000, 150}));
}

// Block coverage never contradicts the per-pixel test, under perspective, distortion and a lens profile.
TEST(Warp, BlockCoverageAgreesWithPixels) {
    DevelopSettings s;
    s.geometry.vertical = 40;
    s.geometry.rotate = 5;
    s.geometry.scale = 80;
    s.optics.distortion = 30;
    s.optics.lens_profile = true;
    develop::EmbeddedLens lens = lens_with({1.0, 0.03, 0, 0, 0.001, 0.002});
    const Frame f = Frame::with_lens(400, 300, s, true, lens);
    ASSERT_TRUE(f.warp);
    const auto plan = f.sample_plan(400, 300, 200, 150);
    ASSERT_EQ(plan.kind, SampleKind::Warped);
    int decided = 0;
    for (std::uint64_t by = 0; by < 150; by += 10)
        for (std::uint64_t bx = 0; bx < 200; bx += 10) {
            const auto b = f.warp->block_coverage(plan.affine, bx, bx + 10, by, by + 10);
            if (!b) continue;
            ++decided;
            for (std::uint64_t y = by; y < by + 10; ++y)
                for (std::uint64_t x = bx; x < bx + 10; ++x)
                    ASSERT_EQ(f.warp->covers(plan.affine, x, y), *b) << x << "," << y;
        }
    EXPECT_GT(decided, 100);
    // The profile's vignetting gain: 1 + lens_vig · (G − 1) with G = 1 + k0 r² at r² = 1.
    Warp v = plain_warp(400, 400);
    v.lens =
        develop::EmbeddedLens{std::nullopt, develop::EmbeddedVignette{{0.4, 0, 0, 0, 0}, {0.5, 0.5}, 0.5}};
    v.lens_vig = 0.5;
    EXPECT_FLOAT_EQ(v.gain({400, 200}), 1.2f);
}

TEST(Warp, ReorientLensFlipH) {
    develop::EmbeddedLens l = lens_with({1, 0.1, 0.2, 0.3, 0.004, 0.005});
    l.warp->center = {0.3, 0.4};
    l.vignette = develop::EmbeddedVignette{{0.1, 0, 0, 0, 0}, {0.25, 0.5}, 0.7};
    const auto f = optics::reorient_lens(l, geom::Orientation::FlipH, 400, 300);
    EXPECT_NEAR(f.warp->center.x, 0.7, 1e-12);
    EXPECT_EQ(f.warp->center.y, 0.4);
    EXPECT_NEAR(f.warp->planes[0][5], -0.005, 1e-12);  // kt1 negated
    EXPECT_NEAR(f.warp->planes[0][4], 0.004, 1e-12);   // kt0 kept
    EXPECT_EQ(f.warp->planes[2][1], 0.1);
    EXPECT_NEAR(f.vignette->center.x, 0.75, 1e-12);
    EXPECT_EQ(optics::reorient_lens(l, geom::Orientation::Normal, 400, 300), l);
    // A quarter turn moves the centre to (H − y, x) of the turned image.
    const auto t = optics::reorient_lens(l, geom::Orientation::Rotate90, 400, 300);
    EXPECT_NEAR(t.warp->center.x, (300 - 120) / 300.0, 1e-12);
    EXPECT_NEAR(t.warp->center.y, 120 / 400.0, 1e-12);
}

TEST(Transform, Manual) {
    DevelopSettings s;
    EXPECT_EQ(transform::manual(s), geom::Homography::identity());
    s.geometry.vertical = 60;
    const auto m = transform::manual(s);
    const Point o = m.apply({0, 0});
    EXPECT_NEAR(o.x, 0, 1e-12);
    EXPECT_NEAR(o.y, 0, 1e-12);
    const Point dx = m.apply({1e-4, 0}), dy = m.apply({0, 1e-4});
    EXPECT_NEAR((dx.x * dy.y - dx.y * dy.x) / 1e-8, 1.0, 1e-3);  // area kept at the centre
    DevelopSettings r;
    r.geometry.rotate = 90;
    const Point q = transform::manual(r).apply({1, 0});
    EXPECT_NEAR(q.x, 0, 1e-12);
    EXPECT_NEAR(q.y, 1, 1e-12);
    DevelopSettings off;
    off.geometry.offset_y = 100;
    EXPECT_NEAR(transform::manual(off).apply({0, 0}).y, -0.5, 1e-12);
    DevelopSettings sc;
    sc.geometry.scale = 5000;  // clamped to a factor of 10
    EXPECT_NEAR(transform::manual(sc).apply({0.1, 0}).x, 1.0, 1e-12);
    const std::array<double, 9> idr{1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(transform::rotation_homography(idr, 2.7), geom::Homography::identity());
    const double c = std::cos(0.3), si = std::sin(0.3);
    const std::array<double, 9> rz{c, -si, 0, si, c, 0, 0, 0, 1};
    EXPECT_EQ(transform::rotation_homography(rz, 1.5), transform::rotation_homography(rz, 0.2));
}

TEST(Frame, SamplePlanCases) {
    const DevelopSettings s;
    const Frame f = Frame::with_lens(400, 300, s, true, std::nullopt);
    EXPECT_FALSE(f.warp);
    const struct {
        std::uint64_t W, H;
        SampleKind kind;
        bool shrink;
    } cases[] = {
        {400, 300, SampleKind::Copy, false},   {320, 240, SampleKind::Affine, false},  // ratio exactly 1.25
        {319, 239, SampleKind::Copy, true},    {300, 200, SampleKind::Affine, true},
        {800, 600, SampleKind::Affine, false},
    };
    for (const auto& c : cases) {
        const auto p = f.sample_plan(400, 300, c.W, c.H);
        EXPECT_EQ(p.kind, c.kind) << c.W;
        EXPECT_EQ(p.shrink.has_value(), c.shrink) << c.W;
    }
    // A pre-shrink that matches the output size is a copy of the shrunk image; never a side of 0.
    const auto tiny = f.sample_plan(400, 300, 1, 1);
    ASSERT_TRUE(tiny.shrink);
    EXPECT_EQ(*tiny.shrink, (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
    EXPECT_EQ(tiny.kind, SampleKind::Copy);
    DevelopSettings flip;
    flip.crop.flip_h = true;
    EXPECT_EQ(Frame::with_lens(400, 300, flip, true, std::nullopt).sample_plan(400, 300, 400, 300).kind,
              SampleKind::Affine);
    // apply_crop false keeps the whole image and ignores flips.
    flip.crop.geometry.rect = {0.2, 0.2, 0.6, 0.7};
    const Frame nc = Frame::with_lens(400, 300, flip, false, std::nullopt);
    EXPECT_FALSE(nc.flip_h);
    EXPECT_EQ(nc.crop.rect, (geom::Rect{0, 0, 1, 1}));
}

TEST(Frame, CopyAndFlipsAndOrientation) {
    const Image<RgbF> im = testing::pattern(40, 30);
    const DevelopSettings s;
    EXPECT_EQ(Frame::with_lens(40, 30, s, true, std::nullopt).sample(im, 40, 30), im);
    DevelopSettings fh;
    fh.crop.flip_h = true;
    fh.crop.geometry.rect = {0.1, 0.2, 0.8, 0.9};
    DevelopSettings plainc = fh;
    plainc.crop.flip_h = false;
    const auto a = Frame::with_lens(40, 30, fh, true, std::nullopt).sample(im, 25, 20);
    const auto b = Frame::with_lens(40, 30, plainc, true, std::nullopt).sample(im, 25, 20);
    for (std::uint64_t y = 0; y < 20; ++y)
        for (std::uint64_t x = 0; x < 25; ++x) ASSERT_EQ(a.get(x, y), b.get(24 - x, y));
    // Every orientation, read through the index map, equals sampling the oriented copy.
    for (int o = 0; o < 8; ++o) {
        DevelopSettings so;
        so.orientation = static_cast<geom::Orientation>(o);
        so.crop.geometry = {{0.05, 0.1, 0.9, 0.95}, 3.0};
        const Frame fo = Frame::with_lens(40, 30, so, true, std::nullopt);
        const Image<RgbF> oriented = im.oriented(so.orientation);
        DevelopSettings sn = so;
        sn.orientation = geom::Orientation::Normal;
        const Frame fn = Frame::with_lens(oriented.width, oriented.height, sn, true, std::nullopt);
        EXPECT_EQ(fo.sample(im, 17, 19), fn.sample(oriented, 17, 19)) << o;
        if (!geom::swaps_axes(so.orientation)) {
            DevelopSettings whole;
            whole.orientation = so.orientation;
            EXPECT_EQ(Frame::with_lens(40, 30, whole, true, std::nullopt).sample(im, 40, 30), oriented) << o;
        }
    }
}

TEST(Frame, WarpedUncoveredAndConstrain) {
    const Image<RgbF> im = testing::pattern(40, 30);
    DevelopSettings s;
    s.geometry.scale = 50;  // the picture shrinks: the border is uncovered
    const Frame f = Frame::with_lens(40, 30, s, true, std::nullopt);
    ASSERT_TRUE(f.warp);
    const auto out = f.sample(im, 40, 30);
    EXPECT_EQ(out.get(0, 0), (RgbF{0.55f, 0.55f, 0.55f}));
    EXPECT_NE(out.get(20, 15), (RgbF{0.55f, 0.55f, 0.55f}));
    // Vignetting alone never moves the crop.
    DevelopSettings v;
    v.optics.vignetting = -50;
    v.geometry.constrain_crop = true;
    EXPECT_EQ(Frame::with_lens(40, 30, v, true, std::nullopt).crop.rect, (geom::Rect{0, 0, 1, 1}));
    // A shrinking transform with the constraint: the crop shrinks about its centre to fit.
    s.geometry.constrain_crop = true;
    const Frame c = Frame::with_lens(40, 30, s, true, std::nullopt);
    EXPECT_NEAR(c.crop.rect.x1 - c.crop.rect.x0, 0.5, 1e-3);
    EXPECT_NEAR((c.crop.rect.x0 + c.crop.rect.x1) / 2.0, 0.5, 1e-12);
    // A perspective so strong that no square fits: 2 % of the crop, centred where it was.
    DevelopSettings p;
    p.geometry.scale = 10;  // factor 0.1 everywhere
    p.geometry.offset_x = 100;
    p.geometry.offset_y = 100;
    p.geometry.vertical = 100;
    p.geometry.constrain_crop = true;
    p.crop.geometry.rect = {0.2, 0.2, 0.6, 0.8};
    const Frame q = Frame::with_lens(40, 30, p, true, std::nullopt);
    EXPECT_NEAR(q.crop.rect.x1 - q.crop.rect.x0, 0.02 * 0.4, 1e-9);
    EXPECT_NEAR((q.crop.rect.y0 + q.crop.rect.y1) / 2.0, 0.5, 1e-12);
}

TEST(Frame, NormalisedMapsRoundTrip) {
    for (const bool fh : {false, true})
        for (const bool fv : {false, true})
            for (const double angle : {0.0, 7.5, -30.0}) {
                DevelopSettings s;
                s.crop.flip_h = fh;
                s.crop.flip_v = fv;
                s.crop.geometry = {{0.1, 0.15, 0.85, 0.7}, angle};
                s.orientation = geom::Orientation::Rotate90;
                const Frame f = Frame::with_lens(640, 480, s, true, std::nullopt);
                const auto to = f.norm_to_out(300, 200), back = f.out_to_norm(300, 200);
                for (const Point p : {Point{0.3, 0.4}, Point{0.1, 0.15}, Point{0.85, 0.69}}) {
                    const Point q = back.apply(to.apply(p));
                    EXPECT_NEAR(q.x, p.x, 1e-12);
                    EXPECT_NEAR(q.y, p.y, 1e-12);
                }
                for (const Point p : {Point{0.5, 0.5}, Point{299.5, 0.5}, Point{150.25, 199.75}}) {
                    const Point q = to.apply(back.apply(p));  // output positions
                    EXPECT_NEAR(q.x, p.x, 1e-9);
                    EXPECT_NEAR(q.y, p.y, 1e-9);
                }
                // Output pixel (0, 0)'s corner lands on a corner of the turned crop quad.
                const auto quad = f.crop_quad_norm();
                const Point c0 = back.apply({fh ? 300.0 : 0.0, fv ? 200.0 : 0.0});
                EXPECT_NEAR(c0.x, quad[0].x, 1e-12);
                EXPECT_NEAR(c0.y, quad[0].y, 1e-12);
            }
    Frame v = Frame::with_lens(40, 30, DevelopSettings{}, true, std::nullopt);
    EXPECT_EQ(v.output_long(10, 8), 10u);
    v.view = geometry::ViewWindow{5, 5, 1200, 900};
    EXPECT_EQ(v.output_long(10, 8), 1200u);
    DevelopSettings per;
    per.geometry.horizontal = 40;
    const Frame pf = Frame::with_lens(400, 300, per, true, std::nullopt);
    const Point t = pf.corrected_to_transformed(0.3, 0.6);
    const Point c = pf.transformed_to_corrected(t.x, t.y);
    EXPECT_NEAR(c.x, 0.3, 1e-12);
    EXPECT_NEAR(c.y, 0.6, 1e-12);
}

// A crop side narrower than one source pixel is widened to one pixel, so the scale stays finite.
TEST(Frame, ZeroWidthCropIsWidened) {
    DevelopSettings s;
    s.crop.geometry.rect = {0.5, 0.2, 0.5, 0.2};
    const Frame f = Frame::with_lens(400, 300, s, true, std::nullopt);
    EXPECT_NEAR((f.crop.rect.x1 - f.crop.rect.x0) * 400, 1.0, 1e-9);
    EXPECT_NEAR((f.crop.rect.y1 - f.crop.rect.y0) * 300, 1.0, 1e-9);
    EXPECT_NEAR(f.crop.rect.x0 + f.crop.rect.x1, 1.0, 1e-12);
    s.crop.geometry.rect = {0.5, std::nan(""), 0.2, 0.9};
    const Frame g = Frame::with_lens(400, 300, s, true, std::nullopt);
    EXPECT_TRUE(std::isfinite(g.crop.rect.y0));
    EXPECT_GE((g.crop.rect.x1 - g.crop.rect.x0) * 400, 1.0 - 1e-9);
}

}  // namespace
}  // namespace vm::pipeline

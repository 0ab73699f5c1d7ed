#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <geom/homography.hpp>
#include <pipeline/upright.hpp>

#include "test_util.hpp"

namespace vm::pipeline {
namespace {

using develop::Upright;
using geom::Homography;
using upright::Segment;

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// A picture of w × h whose value at a continuous position comes from `scene` after the inverse of g
// (centred coordinates), 2 × 2 supersampled.
RgbImage picture(std::uint64_t w, std::uint64_t h, const Homography& g,
                 const std::function<float(double, double)>& scene) {
    const auto& m = g.h;
    const Homography gi{{m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                         m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                         m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]}};
    const double r = std::max(w, h) / 2.0;
    return RgbImage::from_fn(w, h, [&](std::uint64_t x, std::uint64_t y) {
        float sum = 0.0f;
        for (double dy : {0.25, 0.75})
            for (double dx : {0.25, 0.75}) {
                const geom::Point q = gi.apply({(x + dx - w / 2.0) / r, (y + dy - h / 2.0) / r});
                sum += scene(q.x * r + w / 2.0, q.y * r + h / 2.0);
            }
        const float v = sum / 4.0f;
        return raster::RgbF{v, v, v};
    });
}

// A chart of 6 × 4 grey patches with straight edges on a dark ground, 1200 × 800.
float chart(double x, double y) {
    const double px = (x - 90.0) / 175.0, py = (y - 90.0) / 160.0;
    if (px < 0 || py < 0 || px >= 6 || py >= 4) return 0.04f;
    if (px - std::floor(px) > 0.8 || py - std::floor(py) > 0.8) return 0.04f;
    return 0.2f + 0.1f * static_cast<float>((static_cast<int>(px) + 2 * static_cast<int>(py)) % 7);
}

// A sea horizon with two shore lines, 1200 × 800.
float horizon(double, double y) {
    if (y < 330) return 0.7f;
    if (y < 480) return 0.25f;
    if (y < 600) return 0.45f;
    return 0.12f;
}

Homography rotation(double deg) {
    const double t = deg * kDeg;
    return {{std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t), 0, 0, 0, 1}};
}

double max_lean(const std::vector<Segment>& segs, const Homography& h, bool vertical) {
    double worst = 0.0;
    for (const auto& s : segs) {
        const geom::Point a = h.apply({s.x0, s.y0}), b = h.apply({s.x1, s.y1});
        const double ang = Segment{a.x, a.y, b.x, b.y}.angle_from_vertical();
        worst = std::max(worst, vertical ? ang : 90.0 - ang);
    }
    return worst;
}

develop::DevelopSettings with_mode(Upright m) {
    develop::DevelopSettings s;
    s.geometry.upright = m;
    return s;
}

TEST(Upright, HorizonLevelledOrRefused) {
    for (const double tilt : {3.0, 7.0}) {
        const RgbImage im = picture(1200, 800, rotation(tilt), horizon);
        const auto a = upright::analyze_source(im, SourceInfo{}, with_mode(Upright::Level));
        ASSERT_GE(a.horizontal_segments.size(), 3u) << tilt;
        const Homography level =
            upright::auto_transform(im, SourceInfo{}, with_mode(Upright::Level), Upright::Level);
        EXPECT_LT(max_lean(a.horizontal_segments, level, false), 0.3) << tilt;
        const auto deg = upright::level_degrees(im, SourceInfo{}, develop::DevelopSettings{});
        ASSERT_TRUE(deg);
        EXPECT_NEAR(*deg, -tilt, 0.3);
        const Homography aut =
            upright::auto_transform(im, SourceInfo{}, with_mode(Upright::Auto), Upright::Auto);
        if (tilt < 5.0)
            EXPECT_LT(max_lean(a.horizontal_segments, aut, false), 0.3);
        else
            EXPECT_EQ(aut, Homography::identity());
    }
}

TEST(Upright, VerticalStraightensConvergingChart) {
    // The chart seen tilted upward: verticals converge toward the top.
    const Homography g{{1, 0, 0, 0, 1, 0, 0, -0.25, 1}};
    const RgbImage im = picture(1200, 800, g, chart);
    const auto a = upright::analyze_source(im, SourceInfo{}, with_mode(Upright::Vertical));
    ASSERT_TRUE(a.vertical);
    EXPECT_GT(max_lean(a.vertical_segments, Homography::identity(), true), 3.0);
    const Homography h = upright::solve(Upright::Vertical, a);
    EXPECT_LT(max_lean(a.vertical_segments, h, true), 0.5);
    // The centre stays and the scale at the centre is 1.
    const geom::Point c = h.apply({0, 0}), p = h.apply({1e-4, 0}), q = h.apply({0, 1e-4});
    EXPECT_NEAR(c.x, 0.0, 1e-12);
    EXPECT_NEAR(c.y, 0.0, 1e-12);
    EXPECT_NEAR(std::fabs(q.y * p.x - q.x * p.y) / 1e-8, 1.0, 1e-6);
    // "full" with the same photo straightens verticals too; "off" and "guided" give the identity.
    EXPECT_LT(max_lean(a.vertical_segments, upright::solve(Upright::Full, a), true), 0.5);
    EXPECT_EQ(upright::solve(Upright::Off, a), Homography::identity());
    EXPECT_EQ(upright::solve(Upright::Guided, a), Homography::identity());
    // The plan measures an automatic mode once and renders the settings that carry it.
    const auto resolved = upright::resolve(im, SourceInfo{}, with_mode(Upright::Vertical));
    ASSERT_NE(resolved, nullptr);
    EXPECT_EQ(resolved->geometry.upright_transform, h);
    EXPECT_EQ(upright::resolve(im, SourceInfo{}, *resolved), nullptr);
    EXPECT_EQ(upright::homography(*resolved, 1200, 800), h);
}

TEST(Upright, NoLinesGiveIdentity) {
    RgbImage smooth(300, 200);
    for (auto& p : smooth.pixels) p = {0.3f, 0.3f, 0.3f};
    for (auto m : {Upright::Auto, Upright::Level, Upright::Vertical, Upright::Full})
        EXPECT_EQ(upright::auto_transform(smooth, SourceInfo{}, with_mode(m), m), Homography::identity());
    // An image without pixels is never read.
    EXPECT_EQ(upright::auto_transform(RgbImage(), SourceInfo{}, with_mode(Upright::Auto), Upright::Auto),
              Homography::identity());
    EXPECT_TRUE(upright::detect_segments(raster::Image<raster::GrayF>(15, 100)).empty());
}

TEST(Upright, Guides) {
    // One vertical guide leaning 4°: a pure rotation makes it vertical.
    const double t = 4 * kDeg;
    const Segment lean{0.1, -0.5, 0.1 + std::sin(t), -0.5 + std::cos(t)};
    const Homography h1 = upright::solve_guided({lean});
    EXPECT_LT(max_lean({lean}, h1, true), 1e-9);
    EXPECT_EQ(h1.h[6], 0.0);
    // Two converging verticals both become vertical; a fifth guide is ignored.
    const std::vector<Segment> two{{-0.5, -0.5, -0.45, 0.5}, {0.5, -0.5, 0.45, 0.5}};
    const Homography h2 = upright::solve_guided(two);
    EXPECT_LT(max_lean(two, h2, true), 1e-6);
    std::vector<Segment> five = two;
    five.push_back({-0.9, 0.0, 0.9, 0.0});
    five.push_back({-0.9, 0.2, 0.9, 0.2});
    const Homography h4 = upright::solve_guided(five);
    five.push_back({-0.9, 0.5, 0.9, 0.9});
    EXPECT_EQ(upright::solve_guided(five), h4);
}

// Two pictures that agree on a sample of their pixels are analysed each on its own.
TEST(Upright, PicturesAlikeOnASampleAreAnalysedApart) {
    const RgbImage tilted = picture(1200, 800, rotation(5.0), horizon);
    RgbImage flat(1200, 800);
    for (auto& p : flat.pixels) p = {0.3f, 0.3f, 0.3f};
    // The pixels that a 512-pixel sample of the content reads are the tilted picture's.
    constexpr std::uint64_t kSamples = 512, kGolden = 0x9e3779b1ull;
    for (std::uint64_t i = 0; i < kSamples; ++i) {
        const std::uint64_t k = ((i * kGolden) ^ i) % flat.pixels.size();
        flat.pixels[k] = tilted.pixels[k];
    }
    const develop::DevelopSettings s;
    EXPECT_NE(upright::analysis_key(tilted, s), upright::analysis_key(flat, s));
    const auto deg = upright::level_degrees(tilted, SourceInfo{}, s);
    ASSERT_TRUE(deg);
    EXPECT_NEAR(*deg, -5.0, 0.3);
    EXPECT_FALSE(upright::level_degrees(flat, SourceInfo{}, s));
}

TEST(Upright, AnalysisCache) {
    std::vector<RgbImage> photos;
    for (int k = 0; k < 9; ++k) {
        RgbImage im(40, 30);
        im.pixels[0] = {static_cast<float>(k + 1), 0, 0};
        photos.push_back(std::move(im));
    }
    develop::DevelopSettings s;
    const auto first = upright::analysis_key(photos[0], s);
    for (int k = 0; k < 8; ++k) upright::analyze_source(photos[k], SourceInfo{}, s);
    EXPECT_TRUE(upright::analysis_cached(first));
    // Settings other than orientation and optics keep the key.
    develop::DevelopSettings other = s;
    other.light.exposure = 1.5;
    other.geometry.upright = Upright::Full;
    EXPECT_EQ(upright::analysis_key(photos[0], other), first);
    other.orientation = geom::Orientation::Rotate90;
    EXPECT_NE(upright::analysis_key(photos[0], other), first);
    upright::analyze_source(photos[8], SourceInfo{}, s);
    EXPECT_FALSE(upright::analysis_cached(first));
}

}  // namespace
}  // namespace vm::pipeline

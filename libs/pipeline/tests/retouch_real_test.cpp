// Retouching on a real photo decoded with libjpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <pipeline/ca.hpp>
#include <pipeline/dust.hpp>
#include <pipeline/spots.hpp>
#include <pipeline/upright.hpp>

#include "dng_chart.hpp"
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

namespace vm::pipeline {
namespace {

// Dark blobs painted into the smoothest bright parts of a real photo are found where they were put.
TEST(RetouchReal, DustFindsPaintedBlobs) {
    auto im = testing::load_jpeg8(testing::sample_jpeg());
    if (!im) GTEST_SKIP() << "sample missing: " << testing::sample_jpeg();
    const std::uint64_t W = im->width, H = im->height, B = 48;
    const auto luma = [&](std::uint64_t x, std::uint64_t y) {
        const auto p = im->pixels[y * W + x];
        return (0.2126 * p.r + 0.7152 * p.g + 0.0722 * p.b) / 255.0;
    };
    // Blocks ranked by their luma spread, bright ones only.
    std::vector<std::pair<double, std::pair<std::uint64_t, std::uint64_t>>> blocks;
    for (std::uint64_t by = 1; by + 2 < H / B; ++by)
        for (std::uint64_t bx = 1; bx + 2 < W / B; ++bx) {
            double lo = 1, hi = 0, sum = 0;
            for (std::uint64_t y = by * B; y < (by + 1) * B; ++y)
                for (std::uint64_t x = bx * B; x < (bx + 1) * B; ++x) {
                    const double v = luma(x, y);
                    lo = std::min(lo, v), hi = std::max(hi, v), sum += v;
                }
            if (sum / (B * B) > 0.3) blocks.push_back({hi - lo, {bx, by}});
        }
    std::sort(blocks.begin(), blocks.end());
    ASSERT_GE(blocks.size(), 3u);
    const double r = 0.004 * static_cast<double>(std::max(W, H));
    std::vector<std::pair<double, double>> put;
    for (int k = 0; k < 3; ++k) {
        const double cx = (blocks[k].second.first + 0.5) * B, cy = (blocks[k].second.second + 0.5) * B;
        put.emplace_back(cx, cy);
        for (std::uint64_t y = 0; y < H; ++y)
            for (std::uint64_t x = 0; x < W; ++x) {
                const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) / r;
                if (d >= 1.0) continue;
                auto& p = im->pixels[y * W + x];
                const int dk = static_cast<int>(std::lround(60 * (1.0 - d * d)));
                p = {static_cast<std::uint8_t>(std::max(p.r - dk, 0)),
                     static_cast<std::uint8_t>(std::max(p.g - dk, 0)),
                     static_cast<std::uint8_t>(std::max(p.b - dk, 0)), 255};
            }
    }
    const auto spots = dust::detect(*im, 60);
    for (const auto& [cx, cy] : put) {
        const bool found = std::any_of(spots.begin(), spots.end(), [&](const dust::DustSpot& s) {
            return std::hypot(s.x * W - cx, s.y * H - cy) < 1.5;
        });
        EXPECT_TRUE(found) << cx << "," << cy << " of " << W << "x" << H << ", " << spots.size() << " spots";
    }
}

}  // namespace
}  // namespace vm::pipeline

namespace vm::pipeline {
namespace {

// Red and blue scaled about the centre are measured: within 10 % from a scale of 1.002; at 1.001 (shifts
// of 0.2 to 0.8 pixels on this photo) the estimate comes out 15 to 20 % low, so 25 % is allowed there.
// The low reading is the pull of the shift search towards whole pixels: a red profile read between
// pixels is softened by the bilinear reads, and the closest match to the green profile lies nearer a
// whole-pixel offset, where both are read alike. Shifts of 0.2 to 0.5 pixel come out about 0.1 pixel
// short; from 1.002 the shifts cover whole fractions of a pixel and the pulls towards 0 and 1 cancel.
TEST(RetouchReal, LateralCaOfScaledChannels) {
    const auto im = testing::load_jpeg(testing::sample_jpeg());
    if (!im) GTEST_SKIP() << "sample missing: " << testing::sample_jpeg();
    const double cx = im->width / 2.0, cy = im->height / 2.0;
    for (const auto& [s, tolerance] :
         {std::pair{1.001, 0.25}, std::pair{1.002, 0.1}, std::pair{1.004, 0.1}}) {
        RgbImage scaled = *im;
        for (std::uint64_t y = 0; y < im->height; ++y)
            for (std::uint64_t x = 0; x < im->width; ++x) {
                // The channel's content moved outward: read it at the position scaled inward.
                const float sx = static_cast<float>(cx + (x + 0.5 - cx) / s);
                const float sy = static_cast<float>(cy + (y + 0.5 - cy) / s);
                const RgbF p = im->sample_bilinear(sx, sy);
                scaled.pixels[y * im->width + x].r = p.r;
                scaled.pixels[y * im->width + x].b = p.b;
            }
        const auto [red, blue] = optics::estimate_lateral_ca(scaled);
        EXPECT_NEAR(red, s - 1.0, tolerance * (s - 1.0)) << s;
        EXPECT_NEAR(blue, s - 1.0, tolerance * (s - 1.0)) << s;
    }
    // The unscaled photo measures close to nothing.
    const auto [r0, b0] = optics::estimate_lateral_ca(*im);
    EXPECT_LT(std::fabs(r0), 0.0002) << r0 << " " << b0;
    EXPECT_LT(std::fabs(b0), 0.0002);
}

}  // namespace
}  // namespace vm::pipeline

namespace vm::pipeline {
namespace {

// A heal over the smoothest part of a real photo (24-pixel blocks ranked by relative luminance spread),
// from a source 200 pixels away, matches the level of its surroundings.
TEST(RetouchReal, HealOverEvenAreaMatchesSurroundings) {
    const auto im = testing::load_jpeg(testing::sample_jpeg());
    if (!im) GTEST_SKIP() << "sample missing: " << testing::sample_jpeg();
    const std::uint64_t W = im->width, H = im->height, B = 24;
    const auto lum = [&](std::uint64_t x, std::uint64_t y) {
        const RgbF p = im->pixels[y * W + x];
        return 0.2627f * p.r + 0.678f * p.g + 0.0593f * p.b;
    };
    // The block with the smallest spread of luminance relative to its mean.
    double best = 1e30;
    std::uint64_t bx = 0, by = 0;
    for (std::uint64_t y = B; y + 2 * B < H; y += B / 2)
        for (std::uint64_t x = B; x + 2 * B < W; x += B / 2) {
            float lo = 1e30f, hi = -1e30f;
            double sum = 0;
            for (std::uint64_t j = y; j < y + B; ++j)
                for (std::uint64_t i = x; i < x + B; ++i)
                    lo = std::min(lo, lum(i, j)), hi = std::max(hi, lum(i, j)), sum += lum(i, j);
            const double mean = sum / (B * B);
            if (mean > 0.02 && (hi - lo) / mean < best) best = (hi - lo) / mean, bx = x, by = y;
        }
    const auto f = geometry::Frame::with_lens(W, H, develop::DevelopSettings{}, true, std::nullopt);
    const double L = static_cast<double>(std::max(W, H));
    const double cx = bx + B / 2.0, cy = by + B / 2.0;
    develop::Spot s;
    s.mode = develop::SpotMode::Heal;
    s.points = {{cx / W, cy / H}};
    s.size = 6.0 / L;  // 6 pixels
    s.feather = 50;
    // The source: a place at least 200 pixels away.
    s.source_offset = geom::Point{(cx > W / 2.0 ? -200.0 : 200.0) / W, 0.0};
    // Mean luminance of the disc's core after the spot, against the mean of the original ring around it.
    const auto mean_of = [&](const RgbImage& im2, double r0, double r1) {
        double sum = 0.0, n = 0.0;
        for (std::uint64_t y = static_cast<std::uint64_t>(cy - r1); y < cy + r1; ++y)
            for (std::uint64_t x = static_cast<std::uint64_t>(cx - r1); x < cx + r1; ++x) {
                const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                if (d < r0 || d >= r1) continue;
                const RgbF p = im2.pixels[y * W + x];
                sum += 0.2627 * p.r + 0.678 * p.g + 0.0593 * p.b, n += 1.0;
            }
        return sum / n;
    };
    const double ring = mean_of(*im, 6.0, 10.0);
    const auto error_of = [&](develop::SpotMode mode) {
        auto out = *im;
        s.mode = mode;
        spots::apply(out, {s}, f, L);
        return std::fabs(mean_of(out, 0.0, 4.0) - ring);
    };
    const double heal = error_of(develop::SpotMode::Heal), clone = error_of(develop::SpotMode::Clone);
    // Within 5 % of the surroundings' level, and closer to it than a clone from the same source.
    EXPECT_LT(heal, 0.05 * ring) << heal << " " << clone << " ring " << ring;
    EXPECT_LT(heal, clone) << heal << " " << clone << " ring " << ring;
}

}  // namespace
}  // namespace vm::pipeline

namespace vm::pipeline {
namespace {

// The central part of a picture turned by `deg` about its centre (bilinear), w × h.
RgbImage turned(const RgbImage& im, double deg, std::uint64_t w, std::uint64_t h) {
    const double t = deg * 3.14159265358979323846 / 180.0, c = std::cos(t), s = std::sin(t);
    const double cx = im.width / 2.0, cy = im.height / 2.0;
    return RgbImage::from_fn(w, h, [&](std::uint64_t x, std::uint64_t y) {
        const double dx = x + 0.5 - w / 2.0, dy = y + 0.5 - h / 2.0;
        return im.sample_bilinear(static_cast<float>(cx + c * dx + s * dy),
                                  static_cast<float>(cy - s * dx + c * dy));
    });
}

// The median lean of the segments (from vertical, or from horizontal) after h, in degrees.
double median_lean(const std::vector<upright::Segment>& segs, const geom::Homography& h, bool vertical) {
    std::vector<double> leans;
    for (const auto& s : segs) {
        const geom::Point a = h.apply({s.x0, s.y0}), b = h.apply({s.x1, s.y1});
        const double ang = upright::Segment{a.x, a.y, b.x, b.y}.angle_from_vertical();
        leans.push_back(vertical ? ang : 90.0 - ang);
    }
    std::sort(leans.begin(), leans.end());
    return leans.empty() ? 0.0 : leans[leans.size() / 2];
}

// The chart's patch edges are straight (the photographed chart itself leans about 1.2°). Turned a further
// 3° or 7°, "level" levels its horizontal edges and "auto", which finds both vanishing points on the
// chart, sets its verticals upright; warped by a known homography, "vertical" brings its vertical edges
// back to vertical.
TEST(RetouchReal, UprightOnChart) {
    const auto chart = testing::load_chart_grey();
    if (!chart) GTEST_SKIP() << "sample missing: " << testing::chart_dng();
    const std::uint64_t w = chart->width * 8 / 10, h = chart->height * 8 / 10;
    const auto base =
        upright::analyze_source(turned(*chart, 0.0, w, h), SourceInfo{}, develop::DevelopSettings{});
    const auto b0 = upright::level_angle(base.vertical_segments, base.horizontal_segments);
    ASSERT_TRUE(b0);
    for (double tilt : {3.0, 7.0}) {
        const RgbImage t = turned(*chart, tilt, w, h);
        const auto a = upright::analyze_source(t, SourceInfo{}, develop::DevelopSettings{});
        ASSERT_GE(a.horizontal_segments.size(), 5u);
        const auto deg = upright::level_angle(a.vertical_segments, a.horizontal_segments);
        ASSERT_TRUE(deg) << tilt;
        EXPECT_NEAR(*b0 - *deg, tilt, 0.4) << tilt;
        EXPECT_GT(median_lean(a.horizontal_segments, geom::Homography::identity(), false), tilt - 2.0);
        EXPECT_LT(median_lean(a.horizontal_segments, upright::solve(develop::Upright::Level, a), false), 0.6)
            << tilt;
        // "auto" takes the two-point rotation the chart's vanishing points allow: its verticals come upright.
        ASSERT_TRUE(a.vertical && a.horizontal);
        EXPECT_GT(median_lean(a.vertical_segments, geom::Homography::identity(), true), tilt - 2.0);
        EXPECT_LT(median_lean(a.vertical_segments, upright::solve(develop::Upright::Auto, a), true), 0.6)
            << tilt;
    }
    // Converging verticals: the chart seen from below.
    const geom::Homography g{{1, 0, 0, 0, 1, 0, 0, -0.2, 1}};
    const double r = std::max(w, h) / 2.0;
    const auto& m = g.h;
    const geom::Homography gi{
        {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
         m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
         m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]}};
    const RgbImage base_img = turned(*chart, 0.0, w, h);
    const RgbImage warped = RgbImage::from_fn(w, h, [&](std::uint64_t x, std::uint64_t y) {
        const geom::Point q = gi.apply({(x + 0.5 - w / 2.0) / r, (y + 0.5 - h / 2.0) / r});
        return base_img.sample_bilinear(static_cast<float>(q.x * r + w / 2.0),
                                        static_cast<float>(q.y * r + h / 2.0));
    });
    const auto a = upright::analyze_source(warped, SourceInfo{}, develop::DevelopSettings{});
    ASSERT_TRUE(a.vertical);
    EXPECT_GT(median_lean(a.vertical_segments, geom::Homography::identity(), true), 3.0);
    EXPECT_LT(median_lean(a.vertical_segments, upright::solve(develop::Upright::Vertical, a), true), 0.6);
}

}  // namespace
}  // namespace vm::pipeline

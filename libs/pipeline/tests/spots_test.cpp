#include <gtest/gtest.h>

#include <pipeline/render.hpp>
#include <pipeline/spots.hpp>

#include "test_util.hpp"

namespace vm::pipeline {
namespace {

using develop::Spot;
using develop::SpotMode;
using raster::RgbF;

geometry::Frame frame_of(const RgbImage& im) {
    return geometry::Frame::with_lens(im.width, im.height, develop::DevelopSettings{}, true, std::nullopt);
}

// Left half grey 0.2, right half grey 0.5.
RgbImage halves(std::uint64_t w, std::uint64_t h) {
    return RgbImage::from_fn(w, h, [&](std::uint64_t x, std::uint64_t) {
        const float v = x < w / 2 ? 0.2f : 0.5f;
        return RgbF{v, v, v};
    });
}

Spot spot(SpotMode mode, std::vector<geom::Point> pts, double size, double feather, double opacity,
          std::optional<geom::Point> off) {
    Spot s;
    s.mode = mode;
    s.points = std::move(pts);
    s.size = size;
    s.feather = feather;
    s.opacity = opacity;
    s.source_offset = off;
    return s;
}

RgbImage applied(RgbImage im, const std::vector<Spot>& spots) {
    const auto f = frame_of(im);
    spots::apply(im, spots, f, static_cast<double>(std::max(im.width, im.height)));
    return im;
}

TEST(Spots, OpacityAndFeatherLimits) {
    const RgbImage im = testing::pattern(100, 100);
    const auto one = [&](double feather, double opacity) {
        return applied(im,
                       {spot(SpotMode::Clone, {{0.3, 0.5}}, 0.1, feather, opacity, geom::Point{0.4, 0.0})});
    };
    EXPECT_EQ(one(50, 0).pixels, im.pixels);
    EXPECT_EQ(one(50, 150).pixels, one(50, 100).pixels);
    EXPECT_EQ(one(-10, 100).pixels, one(0, 100).pixels);
    EXPECT_EQ(one(200, 100).pixels, one(100, 100).pixels);
    // Feather 0: a hard disc of full opacity that copies the source exactly.
    const RgbImage hard = one(0, 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const double d = std::hypot(x + 0.5 - 30.0, y + 0.5 - 50.0);
            const RgbF got = hard.pixels[y * 100 + x];
            if (d <= 9.9) {
                ASSERT_EQ(got, im.pixels[y * 100 + x + 40]) << x << "," << y;
            } else if (d > 10.1) {
                ASSERT_EQ(got, im.pixels[y * 100 + x]) << x << "," << y;
            }
        }
}

TEST(Spots, HealMatchesSurroundings) {
    // Destination in the dark half, source in the bright half: the heal takes the dark level.
    const RgbImage im = halves(200, 100);
    const RgbImage out =
        applied(im, {spot(SpotMode::Heal, {{0.2, 0.5}}, 0.05, 50, 100, geom::Point{0.5, 0.0})});
    for (int y = 40; y < 60; ++y)
        for (int x = 30; x < 50; ++x) ASSERT_NEAR(out.pixels[y * 200 + x].g, 0.2f, 1e-5f) << x << "," << y;
    // A clone of the same spot copies the bright level.
    const RgbImage cl =
        applied(im, {spot(SpotMode::Clone, {{0.2, 0.5}}, 0.05, 0, 100, geom::Point{0.5, 0.0})});
    EXPECT_EQ(cl.pixels[50 * 200 + 40].g, 0.5f);
}

TEST(Spots, TrailsOverlapsAndBorders) {
    const RgbImage im = halves(200, 100);
    // Two distant points: the middle between them keeps its value.
    const RgbImage two =
        applied(im, {spot(SpotMode::Clone, {{0.05, 0.5}, {0.35, 0.5}}, 0.03, 0, 100, geom::Point{0.5, 0.0})});
    EXPECT_EQ(two.pixels[50 * 200 + 10].g, 0.5f);
    EXPECT_EQ(two.pixels[50 * 200 + 40].g, 0.2f);
    EXPECT_EQ(two.pixels[50 * 200 + 70].g, 0.5f);
    // The second spot reads what the first one wrote.
    const RgbImage chain =
        applied(im, {spot(SpotMode::Clone, {{0.6, 0.5}}, 0.03, 0, 100, geom::Point{-0.5, 0.0}),
                     spot(SpotMode::Clone, {{0.3, 0.5}}, 0.03, 0, 100, geom::Point{0.3, 0.0})});
    EXPECT_EQ(chain.pixels[50 * 200 + 60].g, 0.2f);
    // Near the border no candidate exists: the source is 2.5 r to the right.
    const RgbImage flat = testing::pattern(100, 100);
    EXPECT_TRUE(spots::ranked_sources(flat, 5.0f, 50.0f, 4.0f).empty());
    const RgbImage edge = applied(flat, {spot(SpotMode::Clone, {{0.05, 0.5}}, 0.04, 0, 100, std::nullopt)});
    EXPECT_EQ(edge.pixels[50 * 100 + 5], flat.pixels[50 * 100 + 15]);
    EXPECT_EQ(
        spots::pick_source(flat, SourceInfo{}, develop::DevelopSettings{},
                           spot(SpotMode::Heal, {{0.01, 0.5}}, 0.04, 0, 100, std::nullopt), std::nullopt),
        std::nullopt);
    // A tiny size still paints one pixel.
    const RgbImage tiny =
        applied(im, {spot(SpotMode::Clone, {{0.2, 0.5}}, 1e-9, 0, 100, geom::Point{0.5, 0.0})});
    EXPECT_EQ(tiny.pixels[50 * 200 + 40].g, 0.5f);
}

TEST(Spots, RankingAndPicking) {
    // A uniform image: every score is 0 and the first candidate (2.4 r at angle 0) wins.
    const RgbImage flat(200, 200);
    const auto r = spots::ranked_sources(flat, 100.0f, 100.0f, 5.0f);
    ASSERT_EQ(r.size(), 48u);
    EXPECT_FLOAT_EQ(r[0].first, 12.0f);
    EXPECT_FLOAT_EQ(r[0].second, 0.0f);
    EXPECT_FLOAT_EQ(r[16].first, 16.0f);
    // A ring that reaches past the border has no samples.
    EXPECT_FALSE(spots::ring_stats(flat, 3.0f, 100.0f, 1.0f, 5.0f));
    ASSERT_EQ(spots::ring_stats(flat, 100.0f, 100.0f, 1.0f, 5.0f)->size(), 72u);
    // Pick on a 512 × 512 preview of the uniform image: the first candidate, then the next one when it is
    // avoided.
    const Spot s = spot(SpotMode::Heal, {{0.5, 0.5}}, 0.01, 50, 100, std::nullopt);
    const auto first = spots::pick_source(flat, SourceInfo{}, develop::DevelopSettings{}, s, std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_NEAR(first->x, 2.4 * 0.01, 1e-6);
    EXPECT_NEAR(first->y, 0.0, 1e-6);
    const auto next = spots::pick_source(flat, SourceInfo{}, develop::DevelopSettings{}, s, first);
    ASSERT_TRUE(next);
    EXPECT_GT(std::hypot(next->x - first->x, next->y - first->y), 0.01);
}

TEST(Spots, ReadWindow) {
    develop::DevelopSettings s;
    const RgbImage im(1000, 1000);
    const auto f = frame_of(im);
    const PixelWindow win{2000, 10, 50, 50};
    // Nothing to read: the window as asked, not even clamped.
    EXPECT_EQ(spots::window_for_reads_checked(s, f, 1000, 1000, win, 1000.0), win);
    // A spot on the window pulls in its source; a spot whose destination lies on that source follows in
    // the next pass.
    // Radius 1000 / 128 = 7.8125: destinations 125 ± 15.625, sources 500 further.
    s.spots = {spot(SpotMode::Heal, {{0.125, 0.125}}, 1.0 / 128, 50, 100, geom::Point{0.5, 0.0}),
               spot(SpotMode::Heal, {{0.625, 0.125}}, 1.0 / 128, 50, 100, geom::Point{0.0, 0.5})};
    const auto grown =
        spots::window_for_reads_checked(s, f, 1000, 1000, PixelWindow{115, 115, 20, 20}, 1000.0);
    ASSERT_TRUE(grown);
    EXPECT_EQ(*grown, (PixelWindow{109, 109, 532, 532}));
    // Without the second spot the chain stops at the first one's source.
    s.spots.pop_back();
    EXPECT_EQ(spots::window_for_reads_checked(s, f, 1000, 1000, PixelWindow{115, 115, 20, 20}, 1000.0),
              (PixelWindow{109, 109, 532, 32}));
    // Past 8,192 pixels the reads are refused.
    const RgbImage big(20000, 100);
    const auto fb = frame_of(big);
    develop::DevelopSettings far;
    far.spots = {spot(SpotMode::Heal, {{0.01, 0.5}}, 0.001, 50, 100, geom::Point{0.9, 0.0})};
    EXPECT_EQ(spots::window_for_reads_checked(far, fb, 20000, 100, PixelWindow{0, 0, 400, 100}, 20000.0),
              std::nullopt);
}

// A windowed render with a spot equals the same window of the full render.
TEST(Spots, WindowedRenderMatchesFull) {
    const RgbImage im = testing::pattern(160, 120);
    develop::DevelopSettings s;
    s.spots = {spot(SpotMode::Heal, {{0.3, 0.4}}, 0.03, 50, 100, geom::Point{0.3, 0.2})};
    RenderOptions o;
    o.max_width = 160;
    o.max_height = 120;
    const Rendered full = render(im, SourceInfo{}, s, o);
    o.window = PixelWindow{40, 40, 30, 20};
    const Rendered part = render(im, SourceInfo{}, s, o);
    ASSERT_EQ(part.image.width, 30u);
    int off = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            const auto a = part.image.pixels[y * 30 + x], b = full.image.pixels[(y + 40) * 160 + x + 40];
            off = std::max({off, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
        }
    EXPECT_LE(off, 1);
}

}  // namespace
}  // namespace vm::pipeline

namespace vm::pipeline {
namespace {

// An automatic source is picked on the whole source for a window, so the window shows the same fill as
// the whole picture; deep renders keep the asked window.
TEST(Spots, WindowPicksSourcesAndDeepKeepsWindow) {
    const RgbImage im = testing::pattern(160, 120);
    develop::DevelopSettings s;
    develop::Spot sp;
    sp.points = {{0.5, 0.5}};
    sp.size = 0.03;
    s.spots = {sp};
    RenderOptions o;
    o.max_width = 160;
    o.max_height = 120;
    o.window = PixelWindow{70, 50, 20, 20};
    const Plan p = plan(im, SourceInfo{}, s, o);
    ASSERT_EQ(p.settings().spots.size(), 1u);
    const auto picked = spots::pick_source(im, SourceInfo{}, s, sp, std::nullopt);
    ASSERT_TRUE(picked);
    EXPECT_EQ(p.settings().spots[0].source_offset, picked);
    EXPECT_TRUE(p.trim);
    o.deep = 1;
    EXPECT_FALSE(plan(im, SourceInfo{}, s, o).trim);
    o.window.reset();
    o.deep = 0;
    EXPECT_FALSE(plan(im, SourceInfo{}, s, o).settings().spots[0].source_offset);
}

}  // namespace
}  // namespace vm::pipeline

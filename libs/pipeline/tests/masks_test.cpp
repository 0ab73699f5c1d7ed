#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <develop/segmentation.hpp>
#include <pipeline/local.hpp>
#include <pipeline/masks.hpp>
#include <pipeline/render.hpp>
#include <pipeline/smoothstep.hpp>

#include "../src/dab_row.hpp"
#include "test_util.hpp"

namespace vm::pipeline {
namespace {

using develop::Mask;
using develop::MaskComponent;
using develop::MaskOp;
using develop::MaskShape;
using masks::Plane;
namespace sh = develop::shape;

// A working image with its frame and log-luminance plane.
struct World {
    RgbImage image;
    develop::DevelopSettings settings;
    geometry::Frame frame;
    Plane log_l;
    std::shared_ptr<const Mattes> mattes;

    explicit World(RgbImage im) : image(std::move(im)) {
        frame = geometry::Frame::with_lens(image.width, image.height, settings, true, std::nullopt);
        log_l = Plane(image.width, image.height);
        for (std::size_t i = 0; i < log_l.pixels.size(); ++i)
            log_l.pixels[i] = local::log_lum(image.pixels[i]);
    }
    World(std::uint64_t w, std::uint64_t h) : World(testing::pattern(w, h)) {}
    masks::Scene scene() const {
        return {frame, image.width, image.height, image, 0.0f, log_l, mattes.get()};
    }
    float at(const Plane& p, std::size_t x, std::size_t y) const { return p.pixels[y * image.width + x]; }
};

MaskShape radial(double cx, double cy, double r, double feather = 0.0) {
    return sh::Radial{{cx, cy}, r, r, 0.0, feather, false};
}
MaskShape linear(double x0, double y0, double x1, double y1) {
    return sh::Linear{{x0, y0}, {x1, y1}};
}
Mask mask_of(std::vector<MaskComponent> c) {
    Mask m;
    m.components = std::move(c);
    return m;
}

TEST(Masks, ComponentsCombineInOrder) {
    const World w(64, 48);
    const auto sc = w.scene();
    const Plane left = masks::shape_alpha(linear(0.4, 0.5, 0.6, 0.5), sc);
    const Plane disc = masks::shape_alpha(radial(0.5, 0.5, 0.2), sc);
    struct Row {
        const char* name;
        std::vector<MaskComponent> comps;
        double amount;
        float (*expect)(float l, float d);
    };
    const Row rows[] = {
        {"first intersect stays empty",
         {{{}, MaskOp::Intersect, false, linear(0.4, 0.5, 0.6, 0.5)}},
         100,
         [](float, float) { return 0.0f; }},
        {"first intersect then add",
         {{{}, MaskOp::Intersect, false, linear(0.4, 0.5, 0.6, 0.5)},
          {{}, MaskOp::Add, false, radial(0.5, 0.5, 0.2)}},
         100,
         [](float, float d) { return d; }},
        {"first subtract copies",
         {{{}, MaskOp::Subtract, false, linear(0.4, 0.5, 0.6, 0.5)}},
         100,
         [](float l, float) { return l; }},
        {"add is max",
         {{{}, MaskOp::Add, false, linear(0.4, 0.5, 0.6, 0.5)},
          {{}, MaskOp::Add, false, radial(0.5, 0.5, 0.2)}},
         100,
         [](float l, float d) { return std::max(l, d); }},
        {"subtract",
         {{{}, MaskOp::Add, false, linear(0.4, 0.5, 0.6, 0.5)},
          {{}, MaskOp::Subtract, false, radial(0.5, 0.5, 0.2)}},
         100,
         [](float l, float d) { return l * (1.0f - d); }},
        {"intersect inverted",
         {{{}, MaskOp::Add, false, linear(0.4, 0.5, 0.6, 0.5)},
          {{}, MaskOp::Intersect, true, radial(0.5, 0.5, 0.2)}},
         100,
         [](float l, float d) { return l * (1.0f - d); }},
        {"amount 150 scales past 1",
         {{{}, MaskOp::Add, false, linear(0.4, 0.5, 0.6, 0.5)}},
         150,
         [](float l, float) { return l * 1.5f; }},
    };
    for (const auto& r : rows) {
        Mask m = mask_of(r.comps);
        m.adjust.amount = r.amount;
        const Plane p = masks::evaluate_one(m, sc);
        for (std::size_t i = 0; i < p.pixels.size(); i += 7)
            ASSERT_NEAR(p.pixels[i], r.expect(left.pixels[i], disc.pixels[i]), 1e-6f)
                << r.name << " at " << i;
    }
    Mask m = mask_of({{{}, MaskOp::Add, false, linear(0.4, 0.5, 0.6, 0.5)}});
    m.adjust.amount = 150;
    EXPECT_FLOAT_EQ(masks::evaluate_one(m, sc).pixels[0], 1.5f);
}

TEST(Masks, RefineAt4000x3000UsesRadius160) {
    const World w(4000, 3000);
    const auto sc = w.scene();
    Mask m = mask_of({{{}, MaskOp::Add, false, linear(0.3, 0.5, 0.7, 0.5)}});
    m.refine = 100;
    const Plane got = masks::evaluate_one(m, sc);
    const Plane want =
        masks::guided_cross(w.log_l, masks::shape_alpha(m.components[0].shape, sc), 160.0f, 0.02f);
    ASSERT_EQ(got.pixels.size(), want.pixels.size());
    for (std::size_t i = 0; i < got.pixels.size(); i += 997) ASSERT_EQ(got.pixels[i], want.pixels[i]) << i;
}

TEST(Masks, GradientsAndRanges) {
    const World w(200, 100);
    const auto sc = w.scene();
    // Start = end: every pixel on the start side.
    const Plane same = masks::shape_alpha(linear(0.5, 0.5, 0.5, 0.5), sc);
    for (float v : same.pixels) ASSERT_EQ(v, 1.0f);
    // Feather 0 on a radius of 0.25 long edges (50 pixels): 1 inside 0.99 r, 0 beyond r.
    const Plane disc = masks::shape_alpha(radial(0.5, 0.5, 0.25), sc);
    EXPECT_EQ(w.at(disc, 100, 50), 1.0f);
    EXPECT_EQ(w.at(disc, 148, 49), 1.0f);    // r ≈ 0.97
    EXPECT_EQ(w.at(disc, 151, 49), 0.0f);    // r ≈ 1.03
    const float edge = w.at(disc, 149, 49);  // r ≈ 0.99..1 lies on the hard edge
    EXPECT_LT(edge, 1.0f);
    // Colour range: no samples selects nothing; a sample of a pixel's own colour selects it.
    EXPECT_EQ(masks::color_range_tolerance(0), 0.015f);
    EXPECT_FLOAT_EQ(masks::color_range_tolerance(250), 0.075f);
    const Plane none = masks::shape_alpha(sh::ColorRange{}, sc);
    for (float v : none.pixels) ASSERT_EQ(v, 0.0f);
    {
        // Two flat halves: a sample of the left colour selects the left half only.
        RgbImage two(40, 20);
        for (std::size_t i = 0; i < two.pixels.size(); ++i)
            two.pixels[i] = i % 40 < 20 ? raster::RgbF{0.3f, 0.1f, 0.05f} : raster::RgbF{0.05f, 0.2f, 0.3f};
        const World tw(std::move(two));
        RenderOptions o;
        o.max_width = 40;
        o.max_height = 20;
        const auto lab = color_range_sample(tw.image, SourceInfo{}, tw.settings, o, 0.25, 0.5);
        ASSERT_TRUE(lab);
        const Plane picked = masks::shape_alpha(sh::ColorRange{{*lab}, 0.0}, tw.scene());
        EXPECT_EQ(tw.at(picked, 3, 10), 1.0f);
        EXPECT_EQ(tw.at(picked, 30, 10), 0.0f);
    }
    // Luminance range: the window −8..+4 EV onto 0..1; 0..1 with no feather keeps every pixel.
    const Plane all = masks::shape_alpha(sh::LuminanceRange{0.0, 1.0, 0.0, 0.0}, sc);
    EXPECT_EQ(w.at(all, 100, 50), 1.0f);
    const Plane dark = masks::shape_alpha(sh::LuminanceRange{0.0, 0.1, 0.0, 0.0}, sc);
    EXPECT_EQ(w.at(dark, 100, 50), 0.0f);
    // Shapes with nothing to evaluate.
    for (const MaskShape& s : {MaskShape{sh::DepthRange{}}, MaskShape{sh::Landscape{}},
                               MaskShape{sh::Object{}}, MaskShape{sh::Prompt{}}})
        for (float v : masks::shape_alpha(s, sc).pixels) ASSERT_EQ(v, 0.0f);
    // An object with a hint falls back to the subject estimate; the background is its inverse.
    sh::Object hinted;
    hinted.hint = {{0.5, 0.5}};
    const Plane est = masks::shape_alpha(hinted, sc);
    EXPECT_EQ(est.pixels, masks::shape_alpha(sh::Subject{}, sc).pixels);
    const Plane bg = masks::shape_alpha(sh::Background{}, sc);
    EXPECT_NEAR(w.at(bg, 100, 50), 1.0f - w.at(est, 100, 50), 1e-6f);
    EXPECT_GT(w.at(est, 100, 55), w.at(est, 2, 2));
}

TEST(Masks, BrushDabsAndDensity) {
    const World w(100, 100);
    const auto sc = w.scene();
    develop::BrushStroke one;
    one.points = {{0.5, 0.5}};
    one.size = 0.1;  // 10 pixels
    one.feather = 0.0;
    const auto d = masks::brush_dabs(one, w.frame, 100, 100);
    ASSERT_EQ(d.centres.size(), 1u);
    EXPECT_DOUBLE_EQ(d.radius, 10.0);
    EXPECT_DOUBLE_EQ(d.centres[0].x, 50.0);
    // Painted over many times at density 50: capped at 0.5.
    develop::BrushStroke dense = one;
    dense.density = 50;
    dense.flow = 30;
    dense.points = {{0.5, 0.5}, {0.52, 0.5}, {0.5, 0.5}, {0.52, 0.5}};
    const Plane p = masks::shape_alpha(sh::Brush{{dense}}, sc);
    EXPECT_EQ(w.at(p, 50, 50), 0.5f);
    EXPECT_EQ(w.at(p, 50, 80), 0.0f);
    // Erase takes the first stroke away where the second paints.
    develop::BrushStroke erase = one;
    erase.erase = true;
    const Plane e = masks::shape_alpha(sh::Brush{{one, erase}}, sc);
    EXPECT_EQ(w.at(e, 50, 50), 0.0f);
}

// One stroke's plane, pixel for pixel, is its dabs applied in order by the dab rule: a pixel at distance
// dd from a dab's centre (hypot, at pixel centres) gets weight 1 up to the hard radius, a smooth fall to
// the rim, and coverage s becomes min(s + (1 − s) × weight × flow, density). Strokes that saturate,
// that stay below their density, without feather, all feather, and with a feather that is not a number.
TEST(Masks, StrokePlaneFollowsTheDabRule) {
    const World w(160, 120);
    const auto sc = w.scene();
    struct Case {
        const char* name;
        double size, feather, flow, density;
    };
    const Case cases[] = {
        {"defaults", 0.06, 50.0, 100.0, 100.0},
        {"hard", 0.05, 0.0, 100.0, 100.0},
        {"soft", 0.08, 100.0, 100.0, 100.0},
        {"light flow", 0.06, 50.0, 30.0, 100.0},
        {"low density", 0.06, 50.0, 100.0, 40.0},
        {"no density", 0.06, 50.0, 100.0, 0.0},
        {"feather not a number", 0.06, std::nan(""), 100.0, 100.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        develop::BrushStroke stroke;
        stroke.points = {{0.1, 0.2}, {0.5, 0.25}, {0.52, 0.7}, {0.3, 0.6}, {0.1, 0.2}};
        stroke.size = c.size;
        stroke.feather = c.feather;
        stroke.flow = c.flow;
        stroke.density = c.density;
        const auto d = masks::brush_dabs(stroke, w.frame, w.image.width, w.image.height);
        ASSERT_GT(d.centres.size(), 10u);
        std::vector<float> want(w.image.width * w.image.height, 0.0f);
        const float R = static_cast<float>(d.radius), hard = static_cast<float>(d.hard);
        for (const geom::Point& centre : d.centres)
            for (std::size_t y = 0; y < w.image.height; ++y)
                for (std::size_t x = 0; x < w.image.width; ++x) {
                    const double dd = std::hypot(static_cast<double>(x) + 0.5 - centre.x,
                                                 static_cast<double>(y) + 0.5 - centre.y);
                    if (dd > d.radius) continue;
                    const float df = static_cast<float>(dd);
                    const float f = df <= hard ? 1.0f : 1.0f - smoothstep(hard, R, df);
                    float& s = want[y * w.image.width + x];
                    s = std::min(s + (1.0f - s) * f * d.flow, d.density);
                }
        const Plane got = masks::shape_alpha(sh::Brush{{stroke}}, sc);
        ASSERT_EQ(got.pixels.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            if (std::isnan(want[i])) {
                EXPECT_TRUE(std::isnan(got.pixels[i])) << i;
                continue;
            }
            ASSERT_EQ(got.pixels[i], want[i]) << "pixel " << i % w.image.width << ", " << i / w.image.width;
        }
    }
}

// Strokes combine as the rule says whatever part of the image each one covers.
TEST(Masks, StrokesCombine) {
    const World w(120, 80);
    const auto sc = w.scene();
    develop::BrushStroke a, b, c;
    a.points = {{-0.1, 0.2}, {0.6, 0.3}};
    a.size = 0.05;
    b.points = {{0.5, 0.1}, {0.55, 0.6}};
    b.size = 0.08;
    b.erase = true;
    b.flow = 70;
    c.points = {{0.9, 0.9}, {1.2, 0.7}};
    c.size = 0.04;
    const auto one = [&](const develop::BrushStroke& s) { return masks::shape_alpha(sh::Brush{{s}}, sc); };
    const Plane pa = one(a), pc = one(c);
    develop::BrushStroke b_add = b;
    b_add.erase = false;
    const Plane pb = one(b_add);
    EXPECT_EQ(one(b).pixels, Plane(120, 80).pixels);  // erasing an empty plane
    const Plane all = masks::shape_alpha(sh::Brush{{a, b, c}}, sc);
    float painted = 0.0f;
    for (std::size_t i = 0; i < all.pixels.size(); ++i) {
        ASSERT_EQ(all.pixels[i], std::max(pa.pixels[i] * (1.0f - pb.pixels[i]), pc.pixels[i])) << i;
        painted += all.pixels[i];
    }
    EXPECT_GT(painted, 100.0f);
}

// Many overlapping strokes give, pixel for pixel, each stroke's own plane combined in stroke order:
// painting takes the larger coverage, erasing multiplies by one minus the stroke's coverage, and
// erasing before anything is painted leaves the plane empty. Lists where a stroke adds nothing where
// the ones before reached its density, where a denser one follows a lighter one, erasing between, an
// edge-aware stroke among plain ones and a first stroke that covers the whole image.
TEST(Masks, StrokeListsCombineStrokeByStroke) {
    const World w(150, 100);
    const auto sc = w.scene();
    struct Kind {
        double size, flow, density;
        bool erase, auto_mask;
    };
    constexpr Kind kPaint{0.06, 100.0, 100.0, false, false};
    constexpr Kind kLight{0.07, 30.0, 100.0, false, false};
    constexpr Kind kThin{0.05, 100.0, 40.0, false, false};
    constexpr Kind kErase{0.05, 70.0, 100.0, true, false};
    constexpr Kind kEdge{0.08, 100.0, 100.0, false, true};
    constexpr Kind kHuge{2.0, 100.0, 60.0, false, false};
    struct Case {
        const char* name;
        std::vector<Kind> strokes;
    };
    const std::vector<Case> cases = {
        {"one painter over and over", std::vector<Kind>(40, kPaint)},
        {"light flow piling up", std::vector<Kind>(25, kLight)},
        {"thin after dense, dense after thin", {kPaint, kThin, kThin, kPaint, kThin, kLight, kPaint}},
        {"erasing between", {kErase, kPaint, kPaint, kErase, kLight, kErase, kPaint, kThin, kErase}},
        {"edge-aware among plain", {kErase, kThin, kEdge, kPaint, kErase, kEdge, kLight, kPaint}},
        {"the whole image first", {kHuge, kPaint, kErase, kThin, kHuge, kErase}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<develop::BrushStroke> strokes;
        for (std::size_t i = 0; i < c.strokes.size(); ++i) {
            const Kind& k = c.strokes[i];
            develop::BrushStroke s;
            // Each a little lower and further right than the one before, crossing its neighbours.
            const double t = static_cast<double>(i) / static_cast<double>(c.strokes.size());
            s.points = {
                {0.05 + 0.3 * t, 0.2 + 0.6 * t}, {0.5, 0.25 + 0.5 * t}, {0.95 - 0.2 * t, 0.6 - 0.3 * t}};
            s.size = k.size;
            s.flow = k.flow;
            s.density = k.density;
            s.erase = k.erase;
            s.auto_mask = k.auto_mask;
            strokes.push_back(std::move(s));
        }
        std::optional<Plane> want;
        for (const develop::BrushStroke& s : strokes) {
            develop::BrushStroke painted = s;
            painted.erase = false;
            const Plane own = masks::shape_alpha(sh::Brush{{painted}}, sc);
            if (!want) {
                if (!s.erase) want = own;
                continue;
            }
            for (std::size_t i = 0; i < own.pixels.size(); ++i)
                want->pixels[i] = s.erase ? want->pixels[i] * (1.0f - own.pixels[i])
                                          : std::max(want->pixels[i], own.pixels[i]);
        }
        const Plane got = masks::shape_alpha(sh::Brush{strokes}, sc);
        ASSERT_TRUE(want.has_value());
        ASSERT_EQ(got.pixels.size(), want->pixels.size());
        std::size_t covered = 0;
        for (std::size_t i = 0; i < got.pixels.size(); ++i) {
            ASSERT_EQ(got.pixels[i], want->pixels[i])
                << "pixel " << i % w.image.width << ", " << i / w.image.width;
            covered += got.pixels[i] > 0.0f ? 1 : 0;
        }
        EXPECT_GT(covered, got.pixels.size() / 10);
    }
}

// The painter, eight pixels at a time where the processor allows it and pixel by pixel, gives each pixel
// of a brush the value of the plain rule: every stroke's own plane made dab by dab over the whole image
// (hypot at pixel centres, the dab rule of StrokePlaneFollowsTheDabRule), the planes combined in stroke
// order (the larger coverage; erasing multiplies by one minus the stroke's). Strokes off the picture and
// along its edges and corners, of no length, without a hard core, erasing, of light flow and low
// density, tiny, larger than the picture, a bank of overlapping strokes that brings most rows to the
// density, and overlapping strokes of different densities around an erasing one.
TEST(Masks, BrushPainterMatchesThePlainRule) {
    const World w(203, 157);  // an odd width: rows end in fewer than eight pixels
    const auto sc = w.scene();
    const std::size_t W = w.image.width, H = w.image.height;
    struct Kind {
        std::vector<geom::Point> points;
        double size = 0.05, feather = 50.0, flow = 100.0, density = 100.0;
        bool erase = false;
    };
    const auto line = [](double x0, double y0, double x1, double y1) {
        return std::vector<geom::Point>{{x0, y0}, {0.5 * (x0 + x1), 0.5 * (y0 + y1)}, {x1, y1}};
    };
    std::vector<Kind> bank;
    for (int i = 0; i < 30; ++i) {
        std::vector<geom::Point> pts;
        for (int k = 0; k < 12; ++k)
            pts.push_back({0.1 + 0.07 * k + 0.001 * (i % 3), 0.1 + 0.025 * i + 0.002 * k});
        bank.push_back({pts, 0.06, 50.0, 100.0, 100.0, false});
    }
    bank.push_back({line(0.0, 0.5, 1.0, 0.55), 0.04, 50.0, 60.0, 100.0, true});
    bank.push_back({line(0.2, 0.95, 0.8, 0.2), 0.05, 80.0, 100.0, 70.0, false});
    // Overlapping strokes of different densities, flows and feathers (one not a number) on both sides
    // of an erasing one: each row's strokes are painted in whatever order fills it fastest.
    std::vector<Kind> mixed;
    for (int i = 0; i < 24; ++i) {
        std::vector<geom::Point> pts;
        for (int k = 0; k < 10; ++k) pts.push_back({0.05 + 0.09 * k, 0.15 + 0.03 * i + 0.004 * k});
        const double feather = i == 7 ? std::nan("") : 20.0 + 10.0 * (i % 5);
        mixed.push_back(
            {pts, 0.05 + 0.01 * (i % 3), feather, i % 4 == 0 ? 60.0 : 100.0, 40.0 + 20.0 * (i % 4)});
        if (i == 11) mixed.push_back({line(0.0, 0.3, 1.0, 0.7), 0.05, 50.0, 80.0, 100.0, true});
    }
    struct Case {
        const char* name;
        std::vector<Kind> strokes;
    };
    const std::vector<Case> cases = {
        {"off the picture, reaching in",
         {{line(-0.05, 0.1, -0.04, 0.9), 0.08}, {line(1.04, 0.9, 1.06, 0.1), 0.08}}},
        {"far off the picture", {{line(-3.0, -2.0, -2.0, -3.0), 0.05}, {line(0.4, 0.4, 0.6, 0.6), 0.05}}},
        {"along the edges and corners",
         {{line(0.0, 0.0, 1.0, 0.0), 0.06},
          {line(1.0, 0.0, 1.0, 1.0), 0.06},
          {line(1.0, 1.0, 0.0, 1.0), 0.03, 100.0},
          {{{0.0, 1.0}}, 0.1, 0.0}}},
        {"no length", {{{{0.3, 0.3}, {0.3, 0.3}}, 0.07}, {{{0.31, 0.32}}, 0.05, 100.0, 40.0}}},
        {"no hard core",
         {{line(0.1, 0.2, 0.9, 0.7), 0.1, 100.0}, {line(0.1, 0.7, 0.9, 0.2), 0.1, 100.0, 35.0}}},
        {"hard only", {{line(0.1, 0.5, 0.9, 0.5), 0.04, 0.0}, {line(0.5, 0.1, 0.5, 0.9), 0.05, 0.0, 50.0}}},
        {"light flow and low density",
         {{line(0.1, 0.3, 0.9, 0.4), 0.08, 50.0, 25.0, 100.0},
          {line(0.1, 0.35, 0.9, 0.45), 0.08, 50.0, 25.0, 60.0},
          {line(0.2, 0.1, 0.3, 0.9), 0.06, 70.0, 100.0, 30.0},
          {line(0.1, 0.8, 0.9, 0.1), 0.06, 50.0, 100.0, 0.0}}},
        {"erasing",
         {{line(0.0, 0.4, 1.0, 0.6), 0.05, 50.0, 100.0, 100.0, true},
          {line(0.1, 0.5, 0.9, 0.5), 0.1},
          {line(0.5, 0.0, 0.5, 1.0), 0.05, 30.0, 60.0, 100.0, true},
          {line(0.2, 0.2, 0.8, 0.8), 0.04, 100.0, 100.0, 100.0, true}}},
        {"tiny", {{line(0.1, 0.1, 0.9, 0.9), 0.001}, {line(0.2, 0.1, 0.25, 0.9), 0.004, 0.0}}},
        {"larger than the picture",
         {{{{0.5, 0.5}}, 2.0, 50.0, 100.0, 60.0},
          {line(0.1, 0.5, 0.9, 0.5), 0.05},
          {{{0.2, 0.2}}, 3.0, 90.0, 50.0}}},
        {"feather not a number",
         {{line(0.1, 0.2, 0.8, 0.6), 0.06, std::nan("")}, {line(0.1, 0.6, 0.8, 0.2), 0.05}}},
        {"a bank of overlapping strokes", bank},
        {"overlapping strokes of different densities around an erasing one", mixed},
    };
    const auto own_plane = [&](const develop::BrushStroke& s) {
        const auto d = masks::brush_dabs(s, w.frame, W, H);
        std::vector<float> p(W * H, 0.0f);
        const float R = static_cast<float>(d.radius), hard = static_cast<float>(d.hard);
        for (const geom::Point& c : d.centres)
            for (std::size_t y = 0; y < H; ++y)
                for (std::size_t x = 0; x < W; ++x) {
                    const double dd =
                        std::hypot(static_cast<double>(x) + 0.5 - c.x, static_cast<double>(y) + 0.5 - c.y);
                    if (dd > d.radius) continue;
                    const float df = static_cast<float>(dd);
                    const float f = df <= hard ? 1.0f : 1.0f - smoothstep(hard, R, df);
                    float& v = p[y * W + x];
                    v = std::min(v + (1.0f - v) * f * d.flow, d.density);
                }
        return p;
    };
    const bool wide_before = masks::detail::use_wide_dabs(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<develop::BrushStroke> strokes;
        std::vector<float> want(W * H, 0.0f);
        bool painted = false;
        for (const Kind& k : c.strokes) {
            develop::BrushStroke s;
            s.points = k.points;
            s.size = k.size;
            s.feather = k.feather;
            s.flow = k.flow;
            s.density = k.density;
            s.erase = k.erase;
            strokes.push_back(s);
            const std::vector<float> own = own_plane(s);
            for (std::size_t i = 0; i < want.size(); ++i)
                want[i] = !painted  ? (k.erase ? 0.0f : own[i])
                          : k.erase ? want[i] * (1.0f - own[i])
                                    : std::max(want[i], own[i]);
            painted = painted || !k.erase;
        }
        std::size_t covered = 0;
        for (const float v : want) covered += v > 0.0f ? 1 : 0;
        EXPECT_GT(covered, 0u);
        for (const bool wide : {true, false}) {
            SCOPED_TRACE(wide ? "eight pixels at a time" : "pixel by pixel");
            if (wide && !masks::detail::wide_dabs_available()) continue;
            masks::detail::use_wide_dabs(wide);
            const Plane got = masks::shape_alpha(sh::Brush{strokes}, sc);
            ASSERT_EQ(got.pixels.size(), want.size());
            for (std::size_t i = 0; i < want.size(); ++i) {
                if (std::isnan(want[i])) {
                    ASSERT_TRUE(std::isnan(got.pixels[i])) << "pixel " << i % W << ", " << i / W;
                    continue;
                }
                ASSERT_EQ(got.pixels[i], want[i]) << "pixel " << i % W << ", " << i / W;
            }
        }
    }
    masks::detail::use_wide_dabs(wide_before);
}

// A stroke reaching far outside the photo keeps exactly the dabs that touch it.
TEST(Masks, FarStrokeKeepsOnlyTouchingDabs) {
    const World w(100, 80);
    develop::BrushStroke s;
    s.size = 0.02;
    s.points = {{-30.0, 0.5}, {0.5, 0.5}, {40.0, 0.2}};
    const auto d = masks::brush_dabs(s, w.frame, 100, 80);
    // The same stroke walked dab by dab, filtered by contact with the image.
    const geom::Affine to = w.frame.norm_to_out(100, 80);
    const double R = d.radius, sp = std::max(0.25 * R, 0.5);
    std::vector<geom::Point> want;
    const auto keep = [&](geom::Point c) {
        const double dx = std::max({-c.x, c.x - 100.0, 0.0}), dy = std::max({-c.y, c.y - 80.0, 0.0});
        if (dx * dx + dy * dy <= R * R) want.push_back(c);
    };
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        const geom::Point q = to.apply(s.points[i]);
        if (i > 0) {
            const geom::Point p = to.apply(s.points[i - 1]);
            const double n = std::ceil(std::hypot(q.x - p.x, q.y - p.y) / sp);
            for (double k = 1; k < n; ++k) keep({p.x + (k / n) * (q.x - p.x), p.y + (k / n) * (q.y - p.y)});
        }
        keep(q);
    }
    ASSERT_EQ(d.centres.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_DOUBLE_EQ(d.centres[i].x, want[i].x);
        EXPECT_DOUBLE_EQ(d.centres[i].y, want[i].y);
    }
    // Billions of pixels away: done at once, with a bounded number of dabs.
    s.points = {{-1e9, 0.5}, {1e9, 0.5}, {1e300, -1e300}};
    const auto t0 = std::chrono::steady_clock::now();
    const auto far = masks::brush_dabs(s, w.frame, 100, 80);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_GT(far.centres.size(), 100u);
    EXPECT_LT(far.centres.size(), 250u);  // one row across: about 104 / 0.5 dabs
}

TEST(Masks, AutoMaskStopsAtEdges) {
    // Left half dark red, right half bright blue; a dab on the left with auto-mask stays on the left.
    RgbImage im(80, 40);
    for (std::size_t y = 0; y < 40; ++y)
        for (std::size_t x = 0; x < 80; ++x)
            im.pixels[y * 80 + x] =
                x < 40 ? raster::RgbF{0.1f, 0.02f, 0.02f} : raster::RgbF{0.2f, 0.4f, 0.9f};
    const World w(std::move(im));
    develop::BrushStroke s;
    s.points = {{0.45, 0.5}};
    s.size = 0.2;
    s.feather = 0;
    s.auto_mask = true;
    const Plane p = masks::shape_alpha(sh::Brush{{s}}, w.scene());
    EXPECT_GT(w.at(p, 36, 20), 0.9f);
    EXPECT_LT(w.at(p, 44, 20), 0.1f);
}

TEST(Masks, MattesByPartAndReduction) {
    World w(60, 40);
    auto m = std::make_shared<Mattes>();
    raster::Image<raster::Gray8> hair(30, 20), person(30, 20);
    for (std::size_t i = 0; i < 300; ++i) hair.pixels[i] = 255;  // the top half
    for (auto& v : person.pixels) v = 128;
    m->push(MatteKind::Hair, hair);
    m->push(MatteKind::Portrait, person);
    m->push(MatteKind::Sky, raster::Image<raster::Gray8>());  // dropped: no pixels
    EXPECT_EQ(m->list.size(), 2u);
    EXPECT_EQ(m->bytes(), 1200u);
    w.mattes = m;
    const auto sc = w.scene();
    struct Row {
        std::vector<std::string> parts;
        float top, bottom;
    };
    const Row rows[] = {{{"Left Eyebrow Hair"}, 1.0f, 0.0f},
                        {{"Person"}, 128.0f / 255, 128.0f / 255},
                        {{}, 128.0f / 255, 128.0f / 255},
                        {{"teeth"}, 0.0f, 0.0f}};  // no teeth matte: nothing chosen → the estimate
    for (const auto& r : rows) {
        const Plane p = masks::shape_alpha(sh::People{0, r.parts}, sc);
        if (r.parts == std::vector<std::string>{"teeth"}) {
            EXPECT_EQ(p.pixels, masks::shape_alpha(sh::Subject{}, World(60, 40).scene()).pixels);
            continue;
        }
        EXPECT_NEAR(w.at(p, 30, 2), r.top, 1e-6f) << (r.parts.empty() ? "" : r.parts[0]);
        EXPECT_NEAR(w.at(p, 30, 37), r.bottom, 1e-6f);
    }
    EXPECT_EQ(Mattes::for_shape("Upper TEETH"), MatteKind::Teeth);
    EXPECT_EQ(Mattes::for_shape("eyebrow"), std::nullopt);
}

TEST(Masks, SegmentationLogitsAndEdge) {
    const World w(64, 64);
    const auto sc = w.scene();
    // A 2 × 2 grid: left column +1, right column −1.
    const std::vector<float> logits{1.0f, -1.0f, 1.0f, -1.0f};
    sh::Prompt p;
    p.seg = develop::seg::from_logits(2, logits);
    const auto sigmoid = [](float k, float m) { return 1.0f / (1.0f + std::exp(-k * m)); };
    const Plane plain = masks::shape_alpha(p, sc);
    EXPECT_NEAR(w.at(plain, 2, 30), sigmoid(1, 1), 1e-6f);
    EXPECT_NEAR(w.at(plain, 61, 30), sigmoid(1, -1), 1e-6f);
    p.edge = -100;
    const Plane hard = masks::shape_alpha(p, sc);
    EXPECT_NEAR(w.at(hard, 2, 30), sigmoid(8, 1), 1e-6f);
    p.edge = 100;  // a blur of 0.02 · 64 pixels: softer than the plain edge at the centre line
    const Plane soft = masks::shape_alpha(p, sc);
    EXPECT_NE(w.at(soft, 30, 30), w.at(plain, 30, 30));
    // A detail grid over the right half wins where it covers.
    p.edge = 0;
    p.detail = {develop::seg::from_logits_in(1, std::vector<float>{3.0f}, {0.5, 0.0, 1.0, 1.0})};
    const Plane det = masks::shape_alpha(p, sc);
    EXPECT_NEAR(w.at(det, 61, 30), sigmoid(1, 3), 1e-6f);
    EXPECT_NEAR(w.at(det, 2, 30), sigmoid(1, 1), 1e-6f);
    // A damaged record is skipped.
    p.seg->data = "!!";
    p.detail.clear();
    for (float v : masks::shape_alpha(p, sc).pixels) ASSERT_EQ(v, 0.0f);
}

// Masks reach the finish through the render: exposure +2 in a disc brightens only the disc.
TEST(Masks, RenderAppliesMaskedExposure) {
    const auto im = testing::pattern(120, 80);
    develop::DevelopSettings s;
    RenderOptions o;
    o.max_width = 120;
    o.max_height = 80;
    const Rendered plain = render(im, SourceInfo{}, s, o);
    Mask m = mask_of({{{}, MaskOp::Add, false, radial(0.5, 0.5, 0.15)}});
    m.adjust.exposure = 2.0;
    s.masks.push_back(m);
    const Rendered lit = render(im, SourceInfo{}, s, o);
    const auto px = [](const Rendered& r, std::size_t x, std::size_t y) {
        return r.image.pixels[y * 120 + x];
    };
    EXPECT_GT(px(lit, 60, 40).g, px(plain, 60, 40).g + 20);
    EXPECT_EQ(px(lit, 3, 3), px(plain, 3, 3));
}

}  // namespace
}  // namespace vm::pipeline

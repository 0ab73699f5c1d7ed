#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <chrono>
#include <pipeline/render.hpp>
#include <pipeline/spots.hpp>

#include "test_util.hpp"

namespace vm::pipeline {
namespace {

namespace sh = develop::shape;

// Every local stage on at once: brush strokes (one edge-aware), a colour range, refine, a radial, spots,
// red-eye, defringe, the lateral CA estimate and an upright mode; 1 and 8 threads give the same bits,
// and so does the mask overlay drawn from it.
TEST(LocalStages, SameResultWithOneAndEightThreads) {
    const RgbImage src = RgbImage::from_fn(240, 160, [](std::uint64_t x, std::uint64_t y) {
        const auto base = testing::pattern(1, 1).pixels[0];
        const bool patch = (x / 40 + y / 40) % 2 == 0;
        const float k = patch ? 1.0f : 0.3f;
        return raster::RgbF{base.r * k + 0.002f * x, base.g * k + 0.001f * y, 0.4f * k};
    });
    develop::DevelopSettings s;
    develop::Mask brush;
    brush.id = 1;
    develop::BrushStroke a, b;
    a.points = {{0.1, 0.1}, {0.5, 0.4}, {0.9, 0.2}};
    a.size = 0.05;
    b = a;
    b.auto_mask = true;
    b.points = {{0.2, 0.8}, {0.7, 0.6}};
    brush.components.push_back({{}, develop::MaskOp::Add, false, sh::Brush{{a, b}}});
    brush.refine = 40;
    brush.adjust.exposure = 1.0;
    develop::Mask range;
    range.id = 2;
    range.components.push_back({{}, develop::MaskOp::Add, false, sh::ColorRange{{{0.5, 0.02, -0.05}}, 60}});
    range.components.push_back(
        {{}, develop::MaskOp::Intersect, false, sh::Radial{{0.5, 0.5}, 0.4, 0.3, 20, 50, false}});
    range.adjust.saturation = -40;
    s.masks = {brush, range};
    develop::Spot sp;
    sp.points = {{0.3, 0.3}};
    sp.size = 0.03;
    develop::Spot clone = sp;
    clone.mode = develop::SpotMode::Clone;
    clone.points = {{0.6, 0.7}, {0.65, 0.72}};
    clone.source_offset = geom::Point{-0.2, 0.0};
    s.spots = {sp, clone};
    develop::RedEye eye;
    eye.center = {0.4, 0.5};
    eye.rx = eye.ry = 0.05;
    eye.pupil_size = 60;
    eye.darken = 40;
    s.red_eye = {eye};
    s.optics.defringe_purple_amount = 12;
    s.optics.defringe_green_amount = 6;
    s.optics.remove_ca = true;
    s.geometry.upright = develop::Upright::Auto;
    RenderOptions o;
    o.max_width = 240;
    o.max_height = 160;
    o.overlay = Overlay::mask(255, 0, 0, 60, MaskView::Color, 1);
    Rendered one;
    {
        tbb::global_control c(tbb::global_control::max_allowed_parallelism, 1);
        one = render(src, SourceInfo{}, s, o);
    }
    tbb::global_control c(tbb::global_control::max_allowed_parallelism, 8);
    const Rendered eight = render(src, SourceInfo{}, s, o);
    EXPECT_EQ(one.image, eight.image);
    // The stages did change the picture.
    o.overlay = Overlay{};
    const Rendered plain = render(src, SourceInfo{}, develop::DevelopSettings{}, o);
    EXPECT_NE(one.image, plain.image);
}

}  // namespace
}  // namespace vm::pipeline

namespace vm::pipeline {
namespace {

// Radii far beyond the picture (a huge brush with edge-aware masking and refine, a huge spot, defringe at a
// tiny crop) cost no more than the picture.
TEST(LocalStages, HugeRadiiCostBoundedByImage) {
    const RgbImage src = testing::pattern(64, 48);
    develop::DevelopSettings s;
    develop::Mask m;
    develop::BrushStroke st;
    st.points = {{0.5, 0.5}, {0.6, 0.5}};
    st.size = 1e6;
    st.auto_mask = true;
    m.components.push_back({{}, develop::MaskOp::Add, false, sh::Brush{{st}}});
    m.refine = 100;
    s.masks = {m};
    develop::Spot sp;
    sp.points = {{0.5, 0.5}};
    sp.size = 1e6;
    sp.source_offset = geom::Point{0.1, 0.0};
    s.spots = {sp};
    s.optics.defringe_purple_amount = 20;
    s.crop.geometry.rect = {0.5, 0.5, 0.5 + 1e-9, 0.5 + 1e-9};  // widened to one source pixel
    RenderOptions o;
    o.max_width = 64;
    o.max_height = 48;
    const auto t0 = std::chrono::steady_clock::now();
    const Rendered r = render(src, SourceInfo{}, s, o);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_FALSE(r.image.pixels.empty());
}

}  // namespace
}  // namespace vm::pipeline

#include <gtest/gtest.h>

#include <cmath>
#include <color/space.hpp>
#include <numbers>
#include <pipeline/colorops.hpp>
#include <pipeline/overlay.hpp>
#include <pipeline/render.hpp>
#include <pipeline/visualize.hpp>

#include "test_util.hpp"

namespace vm::pipeline {
namespace {

TEST(Overlay, ViewsAndKeys) {
    EXPECT_EQ(parse_mask_view("Color"), std::nullopt);
    EXPECT_EQ(parse_mask_view("whiteOnBlack"), MaskView::WhiteOnBlack);
    EXPECT_EQ(next_mask_view(MaskView::WhiteOnBlack), MaskView::Color);
    EXPECT_EQ(next_mask_view(MaskView::Color), MaskView::ColorOnBw);
    for (auto v : {MaskView::Color, MaskView::ColorOnBw, MaskView::ImageOnBlack, MaskView::ImageOnWhite,
                   MaskView::WhiteOnBlack})
        EXPECT_EQ(parse_mask_view(mask_view_text(v)), v);
    struct Row {
        Overlay o;
        std::uint64_t key;
    };
    const Row rows[] = {
        {Overlay{}, 0},
        {Overlay::point_color(5), 0x1005},
        {Overlay::spots(40), 0x2028},
        {Overlay::mask(255, 0, 0, 50, MaskView::ImageOnWhite, 7),
         (3ull << 60) + (50ull << 44) + (255ull << 36) + (3ull << 16) + 7},
        {Overlay::mask(1, 2, 3, 250, MaskView::Color, 9),
         (3ull << 60) | (100ull << 44) | (0x010203ull << 20) | 9},
    };
    for (const auto& r : rows) EXPECT_EQ(r.o.key(), r.key);
    EXPECT_EQ(Overlay::mask(1, 2, 3, 250, MaskView::Color, 9).key(),
              Overlay::mask(1, 2, 3, 100, MaskView::Color, 9).key());
    // Keys differ for every change of view, colour, opacity and id.
    const Overlay base = Overlay::mask(10, 20, 30, 40, MaskView::ColorOnBw, 50);
    for (const Overlay& o : {Overlay::mask(11, 20, 30, 40, MaskView::ColorOnBw, 50),
                             Overlay::mask(10, 21, 30, 40, MaskView::ColorOnBw, 50),
                             Overlay::mask(10, 20, 31, 40, MaskView::ColorOnBw, 50),
                             Overlay::mask(10, 20, 30, 41, MaskView::ColorOnBw, 50),
                             Overlay::mask(10, 20, 30, 40, MaskView::Color, 50),
                             Overlay::mask(10, 20, 30, 40, MaskView::ColorOnBw, 51)})
        EXPECT_NE(o.key(), base.key());
}

TEST(Overlay, FindsMaskByFullId) {
    develop::DevelopSettings s;
    develop::Mask empty, big, hit;
    empty.id = 7;
    big.id = 65536 + 7;
    big.components.push_back({});
    hit.id = 7;
    hit.components.push_back({});
    s.masks = {empty, big};
    EXPECT_EQ(Overlay::mask(0, 0, 0, 0, MaskView::Color, 7).find_mask(s), nullptr);
    s.masks.push_back(hit);
    EXPECT_EQ(Overlay::mask(0, 0, 0, 0, MaskView::Color, 7).find_mask(s), &s.masks[2]);
    EXPECT_EQ(Overlay::spots(7).find_mask(s), nullptr);
}

TEST(Overlay, MaskViewDrawing) {
    raster::Image<raster::Rgba8> im(2, 1);
    im.pixels = {{200, 100, 50, 255}, {200, 100, 50, 255}};
    raster::Image<raster::GrayF> a(2, 1);
    a.pixels = {0.5f, 2.0f};
    struct Row {
        MaskView v;
        raster::Rgba8 half, full;
    };
    // 0.2126·200 + 0.7152·100 + 0.0722·50 = 117.6
    const Row rows[] = {
        {MaskView::Color, {228, 50, 25, 255}, {255, 0, 0, 255}},
        {MaskView::ColorOnBw, {186, 59, 59, 255}, {255, 0, 0, 255}},
        {MaskView::ImageOnBlack, {100, 50, 25, 255}, {200, 100, 50, 255}},
        {MaskView::ImageOnWhite, {228, 178, 153, 255}, {200, 100, 50, 255}},
        {MaskView::WhiteOnBlack, {128, 128, 128, 255}, {255, 255, 255, 255}},
    };
    for (const auto& r : rows) {
        auto out = im;
        visualize::mask_view(out, Overlay::mask(255, 0, 0, 250, r.v, 1), a);
        EXPECT_EQ(out.pixels[0], r.half) << mask_view_text(r.v);
        EXPECT_EQ(out.pixels[1], r.full) << mask_view_text(r.v);
    }
    auto out = im;
    visualize::mask_view(out, Overlay::mask(255, 0, 0, 100, MaskView::WhiteOnBlack, 1),
                         raster::Image<raster::GrayF>(1, 1));
    EXPECT_EQ(out.pixels, im.pixels);
}

TEST(Overlay, SpotsThreshold) {
    // A flat grey picture with one dark dot of contrast 0.1: shown at threshold 100 (limit 0.01), not at 0
    // (limit 0.21).
    raster::Image<raster::Rgba8> im(40, 40);
    for (auto& p : im.pixels) p = {128, 128, 128, 255};
    im.pixels[20 * 40 + 20] = {102, 102, 102, 255};
    auto shown = im, hidden = im;
    visualize::spots(shown, 100, 40.0);
    visualize::spots(hidden, 0, 40.0);
    EXPECT_EQ(shown.pixels[20 * 40 + 20], (raster::Rgba8{255, 255, 255, 255}));
    EXPECT_EQ(shown.pixels[0], (raster::Rgba8{0, 0, 0, 255}));
    EXPECT_EQ(hidden.pixels[20 * 40 + 20], (raster::Rgba8{0, 0, 0, 255}));
}

// A point colour centred on a pixel's own colour keeps that pixel; colours far from it turn grey (their
// Rec.709 luma); a grey point (chroma under 0.02) selects by lightness and chroma only, whatever the hue.
TEST(Overlay, PointColorRange) {
    auto lch = [](raster::Rgba8 p) {
        auto lin = [](int c) {
            const double v = c / 255.0;
            return static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        };
        const auto m = color::RgbSpace::to_space(color::spaces::srgb, color::spaces::rec2020);
        const auto lab = colorops::oklab(color::Mat3::apply_f32(m, {lin(p.r), lin(p.g), lin(p.b)}));
        return std::array<double, 3>{lab[0], std::hypot(lab[1], lab[2]),
                                     std::atan2(lab[2], lab[1]) * 180.0 / std::numbers::pi};
    };
    const raster::Rgba8 red{200, 40, 30, 77}, blue{30, 60, 210, 200}, grey{120, 120, 120, 255},
        dark_grey{30, 30, 30, 255};
    auto image = [&] {
        raster::Image<raster::Rgba8> im(4, 1);
        im.pixels[0] = red;
        im.pixels[1] = blue;
        im.pixels[2] = grey;
        im.pixels[3] = dark_grey;
        return im;
    };
    auto grey_of = [](raster::Rgba8 p) {
        const auto y = static_cast<std::uint8_t>(std::lround(0.2126 * p.r + 0.7152 * p.g + 0.0722 * p.b));
        return raster::Rgba8{y, y, y, p.a};
    };
    const auto [L, C, h] = lch(red);
    develop::PointColor on_red;
    on_red.lum = L;
    on_red.chroma = C;
    on_red.hue = h;
    auto im = image();
    visualize::point_color_range(im, on_red);
    EXPECT_EQ(im.pixels[0], red);  // alpha kept too
    EXPECT_EQ(im.pixels[1], grey_of(blue));
    EXPECT_EQ(im.pixels[2], grey);
    EXPECT_EQ(im.pixels[3], dark_grey);

    develop::PointColor on_grey;
    on_grey.lum = lch(grey)[0];
    on_grey.chroma = 0.0;
    on_grey.hue = 250.0;  // no weight for a grey point
    im = image();
    visualize::point_color_range(im, on_grey);
    EXPECT_EQ(im.pixels[2], grey);  // selected by lightness and chroma
    EXPECT_EQ(im.pixels[0], grey_of(red));
    EXPECT_EQ(im.pixels[3], dark_grey);  // grey already; lightness too far to keep any colour

    // Through the overlay: an index past the list draws nothing.
    develop::DevelopSettings s;
    s.point_colors = {on_red};
    im = image();
    visualize::apply(im, Overlay::point_color(1), s, 100.0, nullptr);
    EXPECT_EQ(im.pixels[1], blue);
    visualize::apply(im, Overlay::point_color(0), s, 100.0, nullptr);
    EXPECT_EQ(im.pixels[1], grey_of(blue));
}

TEST(Overlay, AdjustSettingsCopiesOnlyWhenNeeded) {
    develop::DevelopSettings s;
    s.point_colors.push_back({});
    EXPECT_EQ(visualize::adjust_settings(Overlay::point_color(0), s), nullptr);  // already zero
    s.point_colors[0].hue_shift = 10;
    EXPECT_EQ(visualize::adjust_settings(Overlay::point_color(3), s), nullptr);  // past the end
    const auto a = visualize::adjust_settings(Overlay::point_color(0), s);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->point_colors[0].hue_shift, 0.0);
    EXPECT_EQ(s.point_colors[0].hue_shift, 10.0);
}

// The driver draws the shown mask, hidden or not, after the finish.
TEST(Overlay, RenderDrawsMask) {
    const auto im = testing::pattern(60, 40);
    develop::DevelopSettings s;
    develop::Mask m;
    m.id = 4;
    m.visible = false;
    m.components.push_back({{}, develop::MaskOp::Add, false, develop::shape::Linear{{0.0, 0.5}, {1.0, 0.5}}});
    s.masks.push_back(m);
    RenderOptions o;
    o.max_width = 60;
    o.max_height = 40;
    o.overlay = Overlay::mask(0, 0, 0, 100, MaskView::WhiteOnBlack, 4);
    const Rendered r = render(im, SourceInfo{}, s, o);
    EXPECT_EQ(r.image.pixels[20 * 60 + 0].r, 255);
    EXPECT_EQ(r.image.pixels[20 * 60 + 59].r, 0);
    EXPECT_GT(r.image.pixels[20 * 60 + 30].r, 100);
    EXPECT_LT(r.image.pixels[20 * 60 + 30].r, 155);
}

}  // namespace
}  // namespace vm::pipeline

#include <gtest/gtest.h>

#include <pipeline/plan.hpp>
#include <pipeline/stage_cache.hpp>

#include "../src/siphash.hpp"
#include "test_util.hpp"

namespace vm::pipeline {
namespace {

using develop::DevelopSettings;
using raster::Image;
using raster::RgbF;

// Reference values: CPython's hash of bytes is SipHash-1-3 with both keys zero under PYTHONHASHSEED=0.
TEST(StageKeys, SipHash13Vectors) {
    const auto h = [](std::string_view s) {
        SipHasher13 k;
        k.bytes(s.data(), s.size());
        return k.finish();
    };
    EXPECT_EQ(h("a"), 0x407448d2b89b1813u);
    EXPECT_EQ(h("abcdefgh"), 0x3f7b849c0b8e35eau);
    std::string r;
    for (int i = 0; i < 20; ++i) r.push_back(static_cast<char>(i));
    EXPECT_EQ(h(r), 0x639e355ae68c0100u);
    // Split writes hash like one.
    SipHasher13 k;
    k.bytes(r.data(), 7);
    k.bytes(r.data() + 7, 13);
    EXPECT_EQ(k.finish(), 0x639e355ae68c0100u);
}

TEST(Plan, FitCases) {
    const Image<RgbF> im(400, 300);
    const struct {
        std::uint64_t bw, bh;
        geom::Rect crop;
        std::uint64_t w, h;
        double scale;
    } cases[] = {
        {0, 0, {0, 0, 1, 1}, 1, 1, 1.0},                 // 0 counts as 1
        {200, 150, {0, 0, 1, 1}, 200, 150, 200.0},       // exactly the crop's aspect: width from the box
        {1000, 100, {0, 0, 1, 1}, 133, 100, 133.0},      // wider box: height from the box
        {100, 1000, {0, 0, 1, 1}, 100, 75, 100.0},       // taller box
        {300, 300, {0, 0, 0.5, 1}, 200, 300, 400.0},     // a crop: scale is the uncropped long side
        {10, 10, {0.5, 0.5, 0.5, 0.5}, 10, 10, 4000.0},  // a zero-width crop is widened to one pixel
    };
    for (const auto& c : cases) {
        DevelopSettings s;
        s.crop.geometry.rect = c.crop;
        RenderOptions o;
        o.max_width = c.bw;
        o.max_height = c.bh;
        const Plan p = plan(im, SourceInfo{}, s, o);
        EXPECT_EQ(p.width, c.w) << c.bw << "x" << c.bh;
        EXPECT_EQ(p.height, c.h) << c.bw << "x" << c.bh;
        EXPECT_NEAR(p.scale, c.scale, 1e-9) << c.bw << "x" << c.bh;
        EXPECT_EQ(&p.settings(), &s);  // nothing resolved: the caller's settings, not a copy
        EXPECT_EQ(p.source_long_side, 400u);
    }
}

TEST(Plan, WindowCases) {
    const struct {
        PixelWindow in;
        std::uint64_t w, h;
        PixelWindow out;
    } cases[] = {
        {{10, 10, 20, 20}, 100, 50, {10, 10, 20, 20}},
        {{150, 80, 20, 20}, 100, 50, {99, 49, 1, 1}},
        {{90, 40, 20, 20}, 100, 50, {90, 40, 10, 10}},
        {{5, 5, 0, 0}, 100, 50, {5, 5, 1, 1}},
        {{5, 5, 3, 3}, 0, 0, {0, 0, 1, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(PixelWindow::clamped(c.in, c.w, c.h), c.out) << c.in.x;
    const Image<RgbF> im = testing::pattern(400, 300);
    DevelopSettings s;
    RenderOptions o;
    o.max_width = 200;
    o.max_height = 150;
    const Plan whole = plan(im, SourceInfo{}, s, o);
    EXPECT_FALSE(whole.frame.view);
    EXPECT_FALSE(whole.airlight);
    o.window = PixelWindow{50, 40, 30, 20};
    const Plan win = plan(im, SourceInfo{}, s, o);
    EXPECT_EQ(win.width, 30u);
    EXPECT_EQ(win.height, 20u);
    EXPECT_EQ(win.frame.view, (geometry::ViewWindow{50, 40, 200, 150}));
    EXPECT_NEAR(win.frame.crop.rect.x0, 0.25, 1e-12);
    EXPECT_NEAR(win.frame.crop.rect.y1, 60.0 / 150.0, 1e-12);
    EXPECT_EQ(win.scale, whole.scale);
    EXPECT_FALSE(win.airlight);
    EXPECT_FALSE(win.trim);
    // With a flip the window's crop is taken from the other side.
    s.crop.flip_h = true;
    const Plan flipped = plan(im, SourceInfo{}, s, o);
    EXPECT_NEAR(flipped.frame.crop.rect.x0, 1.0 - 80.0 / 200.0, 1e-12);
    s.effects.dehaze = 30;
    // Dehaze's airlight is measured on the whole frame: the whole picture and its windows get the same.
    const auto windowed = plan(im, SourceInfo{}, s, o).airlight;
    EXPECT_TRUE(windowed);
    RenderOptions unwindowed = o;
    unwindowed.window.reset();
    EXPECT_EQ(plan(im, SourceInfo{}, s, unwindowed).airlight, windowed);
    o.deep = 1;
    EXPECT_FALSE(plan(im, SourceInfo{}, s, o).trim);
}

TEST(Plan, StageKeyChanges) {
    const Image<RgbF> im = testing::pattern(120, 80);
    const DevelopSettings base;
    RenderOptions o;
    o.max_width = 60;
    o.max_height = 60;
    const Plan p0 = plan(im, SourceInfo{}, base, o);
    const struct {
        const char* what;
        void (*change)(DevelopSettings&, RenderOptions&);
        bool geometry, lin;
    } cases[] = {
        {"nr_contrast", [](DevelopSettings& s, RenderOptions&) { s.detail.nr_contrast = 30; }, false, false},
        {"sharpen", [](DevelopSettings& s, RenderOptions&) { s.detail.sharpen_amount = 40; }, false, false},
        {"exposure", [](DevelopSettings& s, RenderOptions&) { s.light.exposure = 1; }, false, false},
        {"clarity", [](DevelopSettings& s, RenderOptions&) { s.effects.clarity = 20; }, false, false},
        {"spot", [](DevelopSettings& s, RenderOptions&) { s.spots.push_back({}); }, false, true},
        {"defringe", [](DevelopSettings& s, RenderOptions&) { s.optics.defringe_purple_amount = 3; }, false,
         true},
        {"nr_luminance", [](DevelopSettings& s, RenderOptions&) { s.detail.nr_luminance = 20; }, false, true},
        {"nr_color_smoothness", [](DevelopSettings& s, RenderOptions&) { s.detail.nr_color_smoothness = 20; },
         false, true},
        {"wb",
         [](DevelopSettings& s, RenderOptions&) {
             s.wb.mode = develop::WbMode::Custom;
             s.wb.temp = 5000;
         },
         false, true},
        {"distortion", [](DevelopSettings& s, RenderOptions&) { s.optics.distortion = 10; }, true, true},
        {"vertical", [](DevelopSettings& s, RenderOptions&) { s.geometry.vertical = 10; }, true, true},
        {"ca", [](DevelopSettings& s, RenderOptions&) { s.optics.ca_red = 10; }, true, true},
        {"crop", [](DevelopSettings& s, RenderOptions&) { s.crop.geometry.rect.x1 = 0.9; }, true, true},
        {"size", [](DevelopSettings&, RenderOptions& o) { o.max_width = 50; }, true, true},
        {"window",
         [](DevelopSettings&, RenderOptions& o) {
             o.window = PixelWindow{0, 0, 60, 40};
         },
         true, true},
    };
    for (const auto& c : cases) {
        DevelopSettings s = base;
        RenderOptions oo = o;
        c.change(s, oo);
        const Plan p = plan(im, SourceInfo{}, s, oo);
        EXPECT_EQ(p.geometry_key != p0.geometry_key, c.geometry) << c.what;
        EXPECT_EQ(p.lin_key != p0.lin_key, c.lin) << c.what;
    }
    // Two windows of equal size at different places differ.
    RenderOptions a = o, b = o;
    a.window = PixelWindow{0, 0, 10, 10};
    b.window = PixelWindow{5, 0, 10, 10};
    EXPECT_NE(plan(im, SourceInfo{}, base, a).geometry_key, plan(im, SourceInfo{}, base, b).geometry_key);
    EXPECT_EQ(plan(im, SourceInfo{}, base, a).geometry_key, plan(im, SourceInfo{}, base, a).geometry_key);
}

TEST(Plan, WhiteBalancePair) {
    DevelopSettings s;
    s.wb.mode = develop::WbMode::Daylight;
    s.wb.temp = 4321;
    s.wb.tint = 7;
    SourceInfo info;
    info.as_shot_temp = 5000;
    info.as_shot_tint = 3;
    EXPECT_EQ(wb_target(info, s), (std::pair{4321.0, 7.0}));  // not a raw source
    info.raw = true;
    EXPECT_EQ(wb_target(info, s), (std::pair{5500.0, 10.0}));
    info.fixed_wb = true;
    EXPECT_EQ(wb_target(info, s), (std::pair{4321.0, 7.0}));
    s.wb.mode = develop::WbMode::AsShot;
    EXPECT_EQ(wb_target(info, s), (std::pair{5000.0, 3.0}));
}

TEST(Plan, NativeOutputSize) {
    DevelopSettings s;
    s.crop.geometry.rect = {0.1, 0.2, 0.6, 0.7};
    s.orientation = geom::Orientation::Rotate90;
    const auto [w, h] = native_output_size(400, 300, s);
    EXPECT_NEAR(w, 150.0, 1e-9);
    EXPECT_NEAR(h, 200.0, 1e-9);
}

TEST(StageCache, InsertLookupBytes) {
    StageCache cache(2);
    const auto src = std::make_shared<const RgbImage>(10, 10);
    const auto other = std::make_shared<const RgbImage>(10, 10);  // equal content, another decoded copy
    const auto img = std::make_shared<const RgbImage>(4, 5);
    const auto plane = std::make_shared<const Plane>(4, 5);
    CacheEntry e{src, img, 1, 11, img, {}};
    e.planes.log_l = plane;
    e.planes.base.plane = plane;
    cache.insert(e);
    EXPECT_TRUE(cache.lookup(src, 1));
    EXPECT_FALSE(cache.lookup(other, 1));
    EXPECT_FALSE(cache.lookup(src, 2));
    EXPECT_EQ(cache.bytes(), 4u * 5u * 12u + 4u * 5u * 4u);  // shared images counted once
    cache.insert({src, img, 2, 22, nullptr, {}});
    cache.insert({src, std::make_shared<const RgbImage>(1, 1), 1, 33, nullptr, {}});  // replaces key 1
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.lookup(src, 1)->lin_key, 33u);
    cache.insert({src, img, 3, 44, nullptr, {}});  // a third: the oldest (key 2) goes
    EXPECT_FALSE(cache.lookup(src, 2));
    EXPECT_TRUE(cache.lookup(src, 3));
    struct Ext {
        int v = 7;
    };
    EXPECT_FALSE(cache.peek_extension<Ext>());
    cache.extension<Ext>()->v = 9;
    EXPECT_EQ(cache.peek_extension<Ext>()->v, 9);
    EXPECT_FALSE(cache.peek_extension<int>());
    EXPECT_EQ(*cache.extension<int>(), 0);  // another type replaces the value
    EXPECT_FALSE(cache.peek_extension<Ext>());
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_FALSE(cache.peek_extension<int>());
}

}  // namespace
}  // namespace vm::pipeline

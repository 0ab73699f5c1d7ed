#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <chrono>
#include <limits>
#include <optional>
#include <pipeline/local.hpp>
#include <pipeline/pool.hpp>
#include <pipeline/render.hpp>
#include <raster/buffer.hpp>
#include <string>
#include <thread>

#include "test_util.hpp"

namespace vm::pipeline {
namespace {

using develop::DevelopSettings;
using raster::Image;
using raster::RgbF;

RenderOptions box(std::uint64_t w, std::uint64_t h) {
    RenderOptions o;
    o.max_width = w;
    o.max_height = h;
    return o;
}

SourceInfo raw_info() {
    SourceInfo i;
    i.raw = true;
    i.as_shot_temp = 5200;
    i.as_shot_tint = 4;
    return i;
}

// Each kind of change in turn: the cached render equals an uncached one bit for bit.
TEST(Render, CachedEqualsUncachedAfterEveryChange) {
    // The test picture with purple stripes on dark ones every 16 columns: hard coloured edges that
    // defringe changes.
    auto striped = testing::pattern(160, 120);
    for (std::uint64_t y = 0; y < striped.height; ++y)
        for (std::uint64_t x = 0; x < striped.width; ++x)
            if (x % 16 < 4)
                striped.pixels[y * striped.width + x] =
                    x % 16 < 2 ? RgbF{0.35f, 0.05f, 0.6f} : RgbF{0.9f, 0.9f, 0.9f};
    const auto src = std::make_shared<const RgbImage>(std::move(striped));
    const SourceInfo info = raw_info();
    StageCache cache(2);
    DevelopSettings s;
    RenderOptions o = box(100, 100);
    const struct {
        const char* what;
        void (*change)(DevelopSettings&, RenderOptions&);
    } steps[] = {
        {"first", [](DevelopSettings&, RenderOptions&) {}},
        {"same again", [](DevelopSettings&, RenderOptions&) {}},
        {"exposure", [](DevelopSettings& s, RenderOptions&) { s.light.exposure = 0.7; }},
        {"clarity", [](DevelopSettings& s, RenderOptions&) { s.effects.clarity = 40; }},
        {"highlights", [](DevelopSettings& s, RenderOptions&) { s.light.highlights = -50; }},
        {"dehaze", [](DevelopSettings& s, RenderOptions&) { s.effects.dehaze = 30; }},
        {"texture", [](DevelopSettings& s, RenderOptions&) { s.effects.texture = 25; }},
        {"wb",
         [](DevelopSettings& s, RenderOptions&) {
             s.wb.mode = develop::WbMode::Custom;
             s.wb.temp = 4000;
         }},
        {"nr",
         [](DevelopSettings& s, RenderOptions&) {
             s.detail.nr_luminance = 40;
             s.detail.nr_color = 30;
         }},
        {"crop",
         [](DevelopSettings& s, RenderOptions&) {
             s.crop.geometry = {{0.1, 0.1, 0.9, 0.8}, 4.0};
         }},
        {"size", [](DevelopSettings&, RenderOptions& o) { o.max_width = 70; }},
        {"window",
         [](DevelopSettings&, RenderOptions& o) {
             o.window = PixelWindow{10, 5, 30, 20};
         }},
        {"back to whole", [](DevelopSettings&, RenderOptions& o) { o.window.reset(); }},
        {"vignette and grain",
         [](DevelopSettings& s, RenderOptions&) {
             s.vignette.amount = -40;
             s.grain.amount = 30;
         }},
        {"defringe",
         [](DevelopSettings& s, RenderOptions&) {
             auto& op = s.optics;
             op.defringe_purple_amount = op.defringe_green_amount = 20;
             op.defringe_purple_hue_lo = op.defringe_green_hue_lo = -100;  // every hue
             op.defringe_purple_hue_hi = op.defringe_green_hue_hi = 100;
         }},
        {"deep", [](DevelopSettings&, RenderOptions& o) { o.deep = 2; }},
    };
    const auto check = [&](const std::string& what) {
        const Rendered c = render_cached(src, info, s, o, cache);
        const Rendered u = render(*src, info, s, o);
        ASSERT_EQ(c.image.width, u.image.width) << what;
        ASSERT_EQ(c.image.height, u.image.height) << what;
        std::size_t differing = 0;
        for (std::size_t i = 0; i < c.image.pixels.size(); ++i)
            differing += c.image.pixels[i] != u.image.pixels[i] ? 1 : 0;
        EXPECT_EQ(differing, 0u) << what << ": pixels of the cached render that differ";
        EXPECT_EQ(c.histogram, u.histogram) << what;
        ASSERT_EQ(c.deep.has_value(), u.deep.has_value()) << what;
        if (c.deep) {
            EXPECT_EQ(c.deep->f32, u.deep->f32) << what;
        }
    };
    for (const auto& st : steps) {
        st.change(s, o);
        check(st.what);
    }
    // Every section the render reads, switched off and on again, whole and in a window: each toggle
    // reaches every stage key (sampled image, lin image, planes). First with the optics section's
    // defringe alone (which reaches the lin image only), then with a warp, a perspective and a
    // calibration too.
    o.deep = 0;
    const auto toggles = [&](const std::string& with) {
        for (const auto& window : {std::optional<PixelWindow>{}, std::optional{PixelWindow{10, 5, 30, 20}}}) {
            o.window = window;
            for (const char* name :
                 {"optics", "geometry", "effects", "detail", "light", "color", "calibration"}) {
                const std::string where = with + (window ? ", window" : "");
                s.set_section_enabled(name, false);
                check(std::string(name) + " off" + where);
                s.set_section_enabled(name, true);
                check(std::string(name) + " on" + where);
            }
        }
    };
    toggles(", defringe");
    s.optics.distortion = 12;
    s.optics.remove_ca = true;
    s.geometry.vertical = 15;
    s.calibration.red_hue = 30;
    s.color.saturation = 20;
    toggles(", warp, perspective and calibration");
}

// Dehaze measures its airlight on the whole frame: through a slot's cache it is measured once and found
// again while only what the measure does not read changes; each change of what it reads (white balance,
// crop, size, the source image) measures it again. Every render equals an uncached one.
TEST(Render, DehazeAirlightIsKeptByTheSourceAndWhatItReads) {
    const auto src = std::make_shared<const RgbImage>(testing::pattern(160, 120));
    const SourceInfo info = raw_info();
    StageCache cache(2);
    DevelopSettings s;
    s.effects.dehaze = 40;
    RenderOptions o = box(100, 100);
    const struct {
        const char* what;
        void (*change)(DevelopSettings&, RenderOptions&);
        bool found;
    } steps[] = {
        {"first", [](DevelopSettings&, RenderOptions&) {}, false},
        {"exposure", [](DevelopSettings& s, RenderOptions&) { s.light.exposure = 0.4; }, true},
        {"dehaze amount", [](DevelopSettings& s, RenderOptions&) { s.effects.dehaze = 60; }, true},
        {"clarity", [](DevelopSettings& s, RenderOptions&) { s.effects.clarity = 20; }, true},
        {"white balance",
         [](DevelopSettings& s, RenderOptions&) {
             s.wb.mode = develop::WbMode::Custom;
             s.wb.temp = 4200;
         },
         false},
        {"exposure again", [](DevelopSettings& s, RenderOptions&) { s.light.exposure = 0.8; }, true},
        {"crop",
         [](DevelopSettings& s, RenderOptions&) {
             s.crop.geometry = {{0.1, 0.1, 0.9, 0.8}, 3.0};
         },
         false},
        {"window of the same picture",
         [](DevelopSettings&, RenderOptions& o) {
             o.window = PixelWindow{10, 5, 30, 20};
         },
         true},
        {"size", [](DevelopSettings&, RenderOptions& o) { o.max_width = 70; }, false},
    };
    for (const auto& st : steps) {
        st.change(s, o);
        const std::uint64_t hits = cache.airlight_hits();
        const Rendered c = render_cached(src, info, s, o, cache);
        EXPECT_EQ(cache.airlight_hits() - hits, st.found ? 1u : 0u) << st.what;
        EXPECT_EQ(c.image.pixels, render(*src, info, s, o).image.pixels) << st.what;
    }
    // The same pixels in another image: the cache knows images by identity, so it measures again.
    const auto twin = std::make_shared<const RgbImage>(*src);
    const std::uint64_t hits = cache.airlight_hits();
    EXPECT_EQ(render_cached(twin, info, s, o, cache).image.pixels, render(*twin, info, s, o).image.pixels);
    EXPECT_EQ(cache.airlight_hits(), hits);
    render_cached(twin, info, s, o, cache);
    EXPECT_EQ(cache.airlight_hits(), hits + 1);
    cache.clear();
    render_cached(twin, info, s, o, cache);
    EXPECT_EQ(cache.airlight_hits(), hits + 1);
}

TEST(Render, CacheReuse) {
    const auto src = std::make_shared<const RgbImage>(testing::pattern(160, 120));
    StageCache cache(2);
    DevelopSettings s;
    s.effects.clarity = 30;
    const RenderOptions o = box(100, 100);
    render_cached(src, SourceInfo{}, s, o, cache);
    const Plan p = plan(*src, SourceInfo{}, s, o);
    const auto first = *cache.lookup(src, p.geometry_key);
    // A finishing change reuses the sampled image, the lin image and the planes.
    s.light.exposure = 0.5;
    render_cached(src, SourceInfo{}, s, o, cache);
    const auto second = *cache.lookup(src, p.geometry_key);
    EXPECT_EQ(second.sampled, first.sampled);
    EXPECT_EQ(second.lin, first.lin);
    EXPECT_EQ(second.planes.clarity.plane, first.planes.clarity.plane);
    // Noise reduction alone: the same sampled image, a new lin image, new planes.
    s.detail.nr_luminance = 30;
    render_cached(src, SourceInfo{}, s, o, cache);
    const auto third = *cache.lookup(src, plan(*src, SourceInfo{}, s, o).geometry_key);
    EXPECT_EQ(third.sampled, first.sampled);
    EXPECT_NE(third.lin, first.lin);
    EXPECT_NE(third.planes.log_l, first.planes.log_l);
    EXPECT_NE(third.planes.key, first.planes.key);
    // Another decoded copy of the same picture finds nothing.
    const auto copy = std::make_shared<const RgbImage>(*src);
    EXPECT_FALSE(cache.lookup(copy, p.geometry_key));
    EXPECT_GT(cache.bytes(), 0u);
}

// Each mask's plane is kept in the slot's cache and taken again while what it is drawn from stays: a
// finishing change, a change of the mask's adjustments and an exposure change keep a brush mask's plane;
// the exposure gives a luminance range a new one; a stroke more, a new amount or a new refine give that
// mask a new plane and leave the other's. Every render equals an uncached one.
TEST(Render, MaskPlanesAreKeptWhileWhatTheyReadStays) {
    const auto src = std::make_shared<const RgbImage>(testing::pattern(160, 120));
    StageCache cache(2);
    DevelopSettings s;
    develop::Mask brush;
    brush.id = 1;
    develop::BrushStroke stroke;
    stroke.points = {{0.1, 0.2}, {0.6, 0.4}, {0.8, 0.7}};
    stroke.size = 0.08;
    brush.components.push_back({{}, develop::MaskOp::Add, false, develop::shape::Brush{{stroke, stroke}}});
    brush.adjust.exposure = 1.0;
    develop::Mask range;
    range.id = 2;
    range.components.push_back(
        {{}, develop::MaskOp::Add, false, develop::shape::LuminanceRange{0.2, 0.6, 0.1, 0.1}});
    range.adjust.saturation = -50;
    s.masks = {brush, range};
    const RenderOptions o = box(100, 100);
    const Plan p = plan(*src, SourceInfo{}, s, o);
    using Change = void (*)(DevelopSettings&, const develop::BrushStroke&);
    const struct {
        const char* what;
        Change change;
        bool brush_kept, range_kept;
    } steps[] = {
        {"first", [](DevelopSettings&, const develop::BrushStroke&) {}, false, false},
        {"contrast", [](DevelopSettings& s, const develop::BrushStroke&) { s.light.contrast = 40; }, true,
         true},
        {"a mask's adjustments",
         [](DevelopSettings& s, const develop::BrushStroke&) {
             s.masks[0].adjust.exposure = -0.5;
             s.masks[1].adjust.clarity = 30;
         },
         true, true},
        {"exposure", [](DevelopSettings& s, const develop::BrushStroke&) { s.light.exposure = 0.8; }, true,
         false},
        {"a stroke more",
         [](DevelopSettings& s, const develop::BrushStroke& more) {
             std::get<develop::shape::Brush>(s.masks[0].components[0].shape).strokes.push_back(more);
         },
         false, true},
        {"amount", [](DevelopSettings& s, const develop::BrushStroke&) { s.masks[1].adjust.amount = 60; },
         true, false},
        {"refine", [](DevelopSettings& s, const develop::BrushStroke&) { s.masks[0].refine = 30; }, false,
         true},
        {"the same again", [](DevelopSettings&, const develop::BrushStroke&) {}, true, true},
    };
    std::vector<PlanePtr> before;
    for (const auto& st : steps) {
        SCOPED_TRACE(st.what);
        st.change(s, stroke);
        const Rendered c = render_cached(src, SourceInfo{}, s, o, cache);
        const Rendered u = render(*src, SourceInfo{}, s, o);
        EXPECT_EQ(c.image.pixels, u.image.pixels);
        const auto entry = cache.lookup(src, p.geometry_key);
        ASSERT_TRUE(entry);
        ASSERT_EQ(entry->planes.masks.size(), 2u);
        const std::vector<PlanePtr> now{entry->planes.masks[0].alpha, entry->planes.masks[1].alpha};
        if (!before.empty()) {
            EXPECT_EQ(now[0] == before[0], st.brush_kept);
            EXPECT_EQ(now[1] == before[1], st.range_kept);
        }
        before = now;
    }
    EXPECT_GT(cache.bytes(), 0u);
}

// A NaN or infinite value in the source renders as a 0 there: the stages that spread a pixel over its
// neighbours (noise reduction, the planes of clarity and dehaze) do not carry it into the picture.
TEST(Render, NonFiniteSourceValuesRenderAsZero) {
    auto bad = testing::pattern(160, 120);
    auto zero = bad;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    bad.pixels[60 * 160 + 80] = {nan, 0.2f, 0.3f};
    bad.pixels[10 * 160 + 20] = {inf, -inf, nan};
    zero.pixels[60 * 160 + 80] = {0.0f, 0.2f, 0.3f};
    zero.pixels[10 * 160 + 20] = {0.0f, 0.0f, 0.0f};
    const auto bad_ptr = std::make_shared<const RgbImage>(bad);
    DevelopSettings s;
    s.detail.nr_luminance = 50;
    s.detail.nr_color = 40;
    s.effects.dehaze = 30;
    s.effects.clarity = 40;
    DevelopSettings cropped = s;
    cropped.crop.geometry = {{0.05, 0.05, 0.95, 0.95}, 0.0};
    // The number of pixels of `got` that differ from the render of the source with zeros.
    const auto differing = [&](const Rendered& got, const DevelopSettings& with, const RenderOptions& o) {
        const Rendered want = render(zero, SourceInfo{}, with, o);
        std::size_t n = 0;
        for (std::size_t i = 0; i < want.image.pixels.size(); ++i)
            n += got.image.pixels[i] != want.image.pixels[i] ? 1 : 0;
        return n;
    };
    for (const auto& window : {std::optional<PixelWindow>{}, std::optional{PixelWindow{40, 30, 80, 60}}}) {
        RenderOptions o = box(160, 160);
        o.window = window;
        const std::string what = window ? "window" : "whole";
        EXPECT_EQ(differing(render(bad, SourceInfo{}, s, o), s, o), 0u) << what;
        StageCache cache(2);
        EXPECT_EQ(differing(render_cached(bad_ptr, SourceInfo{}, s, o, cache), s, o), 0u) << what;
        EXPECT_EQ(differing(render_cached(bad_ptr, SourceInfo{}, s, o, cache), s, o), 0u)
            << what << ", from the cache";
        // A change of the geometry: a new sampled image, from the copy that the cache keeps.
        EXPECT_EQ(differing(render_cached(bad_ptr, SourceInfo{}, cropped, o, cache), cropped, o), 0u)
            << what << ", cropped";
    }
}

// A render that makes no histogram, or whose caller vouches for a finite source, makes the same picture;
// only the histogram is left empty.
TEST(Render, TheHistogramAndTheFiniteCheckChangeNoPixel) {
    const auto source = testing::pattern(160, 120);
    DevelopSettings s;
    s.detail.nr_luminance = 30;
    s.effects.clarity = 20;
    for (const auto& window : {std::optional<PixelWindow>{}, std::optional{PixelWindow{40, 30, 80, 60}}}) {
        RenderOptions o = box(160, 160);
        o.window = window;
        const Rendered want = render(source, raw_info(), s, o);
        ASSERT_GT(want.histogram.total, 0u);
        for (const bool histogram : {false, true})
            for (const bool finite : {false, true}) {
                RenderOptions changed = o;
                changed.histogram = histogram;
                changed.finite_source = finite;
                const Rendered got = render(source, raw_info(), s, changed);
                const std::string what =
                    fmt::format("window {} histogram {} finite {}", window.has_value(), histogram, finite);
                ASSERT_EQ(got.image.pixels.size(), want.image.pixels.size()) << what;
                EXPECT_TRUE(
                    std::equal(got.image.pixels.begin(), got.image.pixels.end(), want.image.pixels.begin()))
                    << what;
                EXPECT_EQ(got.histogram, histogram ? want.histogram : raster::Histogram{}) << what;
            }
    }
}

// A window equals the same crop of the full render: exactly without planes (vignette and grain are
// attached to the frame), and away from the borders with planes.
TEST(Render, WindowMatchesCropOfFull) {
    const Image<RgbF> src = testing::pattern(300, 200);
    const PixelWindow w{37, 21, 90, 70};
    const auto check = [&](const DevelopSettings& s, std::uint64_t margin, int tolerance, const char* what) {
        RenderOptions o = box(240, 240);
        const Rendered full = render(src, SourceInfo{}, s, o);
        o.window = w;
        const Rendered win = render(src, SourceInfo{}, s, o);
        ASSERT_EQ(win.image.width, w.width) << what;
        ASSERT_EQ(win.image.height, w.height) << what;
        EXPECT_EQ(win.histogram.total, w.width * w.height) << what;
        int worst = 0;
        for (std::uint64_t y = margin; y < w.height - margin; ++y)
            for (std::uint64_t x = margin; x < w.width - margin; ++x) {
                const auto a = win.image.get(x, y), b = full.image.get(w.x + x, w.y + y);
                worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
            }
        EXPECT_LE(worst, tolerance) << what;
    };
    DevelopSettings s;
    s.crop.geometry = {{0.05, 0.1, 0.95, 0.9}, 3.0};
    s.crop.flip_h = true;
    s.vignette.amount = -60;
    s.grain.amount = 40;
    s.light.exposure = 0.3;
    check(s, 0, 0, "no planes");
    DevelopSettings p = s;
    p.effects.clarity = 50;
    p.light.shadows = 40;
    p.effects.texture = 30;
    p.effects.dehaze = 20;
    check(p, 12, 1, "planes");
}

TEST(Render, ThreadCountDoesNotChangeBits) {
    const Image<RgbF> src = testing::pattern(200, 150);
    DevelopSettings s;
    s.effects = {20, 30, 15};
    s.light.highlights = -30;
    s.detail.nr_luminance = 30;
    s.detail.nr_color = 40;
    s.grain.amount = 20;
    s.geometry.vertical = 15;
    const RenderOptions o = box(160, 160);
    Rendered one;
    {
        tbb::global_control c(tbb::global_control::max_allowed_parallelism, 1);
        one = render(src, raw_info(), s, o);
    }
    tbb::global_control c(tbb::global_control::max_allowed_parallelism, 8);
    const Rendered eight = render(src, raw_info(), s, o);
    EXPECT_EQ(one.image, eight.image);
}

TEST(Render, DeepAndSpaces) {
    const Image<RgbF> src = testing::pattern(60, 40);
    RenderOptions o = box(60, 40);
    o.deep = 1;
    o.space = OutputSpace::AdobeRgb;
    const Rendered r = render(src, SourceInfo{}, DevelopSettings{}, o);
    ASSERT_TRUE(r.deep);
    EXPECT_EQ(r.deep->space, OutputSpace::AdobeRgb);
    EXPECT_EQ(r.image, DeepImage::to_rgba8(*r.deep));
    EXPECT_EQ(r.histogram, raster::Histogram::of_srgb8(r.image));
}

// A second render of the same size takes every pooled image from the pool, the 8-bit result included
// when the caller gave the first one back.
TEST(Render, SecondRenderAllocatesNoNewFrame) {
    const Image<RgbF> src = testing::pattern(640, 480);
    DevelopSettings s;
    s.detail.nr_luminance = 20;
    const RenderOptions o = box(640, 480);
    pool::give(render(src, SourceInfo{}, s, o).image);
    const auto before = pool::stats();
    pool::give(render(src, SourceInfo{}, s, o).image);
    const auto after = pool::stats();
    EXPECT_EQ(after.fresh, before.fresh);
    EXPECT_GT(after.reused, before.reused);
}

// Held buffers go back once nothing has taken them for the age asked; younger ones stay for the next
// render.
TEST(Render, PoolReleasesTheBuffersHeldLongerThanTheAge) {
    using namespace std::chrono_literals;
    pool::trim();
    const auto frame = [] { return pool::take<RgbF>(640, 480); };  // 3.7 MB: pooled
    Image<RgbF> young = frame();
    const std::uint64_t one = young.pixels.capacity() * sizeof(RgbF);
    pool::give(frame());
    pool::release_unused_for(1h);
    EXPECT_EQ(pool::stats().held_bytes, one);
    constexpr auto kAge = 150ms;
    std::this_thread::sleep_for(2 * kAge);
    const auto young_given = std::chrono::steady_clock::now();
    pool::give(std::move(young));
    EXPECT_EQ(pool::stats().held_bytes, 2 * one);
    pool::release_unused_for(kAge);
    if (std::chrono::steady_clock::now() - young_given < kAge) {
        EXPECT_EQ(pool::stats().held_bytes, one);
    }
    pool::release_unused_for(0ms);
    EXPECT_EQ(pool::stats().held_bytes, 0U);
    const auto fresh = pool::stats().fresh;
    pool::give(frame());
    EXPECT_EQ(pool::stats().fresh, fresh + 1);
    pool::trim();
}

// The pool keeps no more than its limit: a lower limit gives back the oldest held buffers beyond it, and
// a buffer given back past it is not held.
TEST(Render, PoolKeepsWithinItsLimit) {
    pool::trim();
    const std::size_t limit = pool::held_limit();
    const auto frame = [] { return pool::take<RgbF>(640, 480); };  // 3.7 MB: pooled
    Image<RgbF> a = frame(), b = frame(), c = frame();
    const std::uint64_t one = a.pixels.capacity() * sizeof(RgbF);
    pool::give(std::move(a));
    pool::give(std::move(b));
    pool::give(pool::take<raster::Rgba8>(1280, 960));  // 4.9 MB, given back last
    const std::uint64_t held = pool::stats().held_bytes;
    pool::set_held_limit(held - one);
    EXPECT_EQ(pool::held_limit(), held - one);
    EXPECT_EQ(pool::stats().held_bytes, held - one) << "the oldest frame goes";
    pool::give(std::move(c));
    EXPECT_LE(pool::stats().held_bytes, held - one);
    pool::set_held_limit(0);
    EXPECT_EQ(pool::stats().held_bytes, 0U);
    pool::give(frame());
    EXPECT_EQ(pool::stats().held_bytes, 0U);
    pool::set_held_limit(std::numeric_limits<std::size_t>::max());
    EXPECT_EQ(pool::held_limit(), pool::kMaxHeldBytes);
    pool::set_held_limit(limit);
    pool::trim();
}

// A whole frame of one pixel type takes the memory of a held buffer of another type: a large float plane
// lies inside the colour image given back before it, and a second plane inside the rest of it. Smaller
// images keep to their own type.
TEST(Render, LargeFramesShareMemoryAcrossPixelTypes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under the address sanitizer large arrays come from the allocator";
#endif
    pool::trim();
    raster::release_kept_memory();
    constexpr std::uint64_t kW = 4096, kH = 2048;  // 96 MiB of colour, three 32 MiB planes
    static_assert(kW * kH * sizeof(RgbF) >= pool::kShareAcrossTypesBytes);
    Image<RgbF> colour = pool::take<RgbF>(kW, kH);
    const auto* begin = reinterpret_cast<const std::byte*>(colour.pixels.data());
    const auto* end = begin + colour.pixels.size() * sizeof(RgbF);
    const auto inside = [&](const void* p) {
        const auto* b = static_cast<const std::byte*>(p);
        return b >= begin && b < end;
    };
    pool::give(std::move(colour));
    ASSERT_GT(pool::stats().held_bytes, 0u);
    // A 64 MiB plane from its start, then a 16 MiB one from what is left.
    Image<float> plane = pool::take<float>(kW, kH * 2);
    EXPECT_TRUE(inside(plane.pixels.data()));
    EXPECT_EQ(pool::stats().held_bytes, 0u);
    Image<float> second = pool::take<float>(kW, kH / 2);
    EXPECT_TRUE(inside(second.pixels.data()));

    // Below the size, a plane does not take a colour image's buffer.
    pool::trim();
    raster::release_kept_memory();
    pool::give(pool::take<RgbF>(640, 480));
    const auto held = pool::stats().held_bytes;
    Image<float> small = pool::take<float>(640, 480);
    EXPECT_EQ(pool::stats().held_bytes, held);
    pool::trim();
}

// Colour noise reduction holds no colour image for later: the memory of its blurred chromaticity goes
// back to the array layer, and the planes a render takes next are cut out of it instead of fresh pages
// beside it (planes of this size take no held buffer of another type).
TEST(Render, ColourNoiseReductionLeavesItsMemoryToThePlanesAfterIt) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under the address sanitizer large arrays come from the allocator";
#endif
    constexpr std::uint64_t kW = 1200, kH = 800;  // 11 MiB of colour, 3.7 MiB planes
    static_assert(kW * kH * sizeof(RgbF) < pool::kShareAcrossTypesBytes);
    DevelopSettings s;
    s.detail.nr_color = 25.0;
    Image<RgbF> image = testing::pattern(kW, kH);
    pool::trim();
    raster::release_kept_memory();
    local::denoise(image, s, kW, kW);
    EXPECT_EQ(pool::stats().held_bytes, 0u);
    const std::size_t kept = raster::kept_memory();
    EXPECT_GE(kept, kW * kH * sizeof(RgbF));
    Image<float> plane = pool::take<float>(kW, kH);
    Image<float> second = pool::take<float>(kW, kH);
    EXPECT_LT(raster::kept_memory(), kept - kW * kH * sizeof(float)) << "both planes lie in its memory";
    pool::trim();
    raster::release_kept_memory();
}

// Huge radii (a tiny crop rendered large) cost no more than a few passes over the image.
TEST(Render, HugeRadiiAreBounded) {
    const Plane p = Image<float>::from_fn(
        64, 64, [](std::uint64_t x, std::uint64_t y) { return float((x * 13 + y * 7) % 17); });
    const auto t0 = std::chrono::steady_clock::now();
    const Plane b = local::bounded_gaussian(p, 1e9f);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(b, local::bounded_gaussian(p, 128.0f));
    const Image<RgbF> src = testing::pattern(400, 300);
    DevelopSettings s;
    s.crop.geometry.rect = {0.3, 0.3, 0.3, 0.3};  // zero-sized
    s.effects = {30, 40, 20};
    s.light.shadows = 30;
    RenderOptions o = box(300, 300);
    o.uncapped_base = true;
    const Rendered r = render(src, SourceInfo{}, s, o);
    EXPECT_EQ(r.image.width, 300u);
    EXPECT_EQ(r.image.height, 300u);
}

TEST(Render, ColorRangeSample) {
    const Image<RgbF> src = Image<RgbF>::from_fn(40, 30, [](std::uint64_t, std::uint64_t) {
        return RgbF{0.2f, 0.2f, 0.2f};
    });
    const DevelopSettings s;
    const RenderOptions o = box(40, 30);
    EXPECT_FALSE(color_range_sample(src, SourceInfo{}, s, o, 1.2, 0.5));
    EXPECT_FALSE(color_range_sample(src, SourceInfo{}, s, o, 0.5, -0.01));
    const auto c = color_range_sample(src, SourceInfo{}, s, o, 0.0, 0.0);  // a corner: the 2 × 2 inside
    ASSERT_TRUE(c);
    const float v = 0.2f / 1.2f;
    EXPECT_NEAR((*c)[0], std::cbrt(v), 1e-3);  // grey: L is the cube root of the rolled-off value
    EXPECT_NEAR((*c)[1], 0.0, 1e-4);
    EXPECT_NEAR((*c)[2], 0.0, 1e-4);
}

TEST(Render, EmptySourceAndConcurrentSlots) {
    const Rendered e = render(Image<RgbF>(), SourceInfo{}, DevelopSettings{}, box(8, 8));
    EXPECT_EQ(e.image.width, 8u);
    EXPECT_EQ(e.image.pixels[0].a, 255);
    // Several renders of one slot at the same time: each result equals the uncached render.
    const auto src = std::make_shared<const RgbImage>(testing::pattern(120, 90));
    StageCache cache(2);
    std::vector<Rendered> got(6);
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            DevelopSettings s;
            s.light.exposure = 0.25 * (i % 3);
            s.effects.clarity = i % 2 == 0 ? 0 : 30;
            got[i] = render_cached(src, SourceInfo{}, s, box(80, 80), cache);
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 6; ++i) {
        DevelopSettings s;
        s.light.exposure = 0.25 * (i % 3);
        s.effects.clarity = i % 2 == 0 ? 0 : 30;
        EXPECT_EQ(got[i].image, render(*src, SourceInfo{}, s, box(80, 80)).image) << i;
    }
}

TEST(Render, LinNeedsCpu) {
    DevelopSettings s;
    EXPECT_FALSE(lin_needs_cpu(s));
    s.optics.defringe_green_amount = 2;
    EXPECT_TRUE(lin_needs_cpu(s));
    s.disabled_sections = {"optics"};
    EXPECT_FALSE(lin_needs_cpu(s));
    s.spots.push_back({});
    EXPECT_TRUE(lin_needs_cpu(s));
}

}  // namespace
}  // namespace vm::pipeline

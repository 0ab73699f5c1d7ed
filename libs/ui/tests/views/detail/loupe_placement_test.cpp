/*
 * Checks the loupe's geometry, gestures, render requests, overlay lines and translations against
 * fixed inputs with hand-worked results. A pan is the image fraction shown at the pane's centre,
 * so an image's left edge is the pane's centre minus pan times image width. Rectangles from
 * placement feed the gesture, drag and navigator calls, whose new pans are held in range by the
 * same limits bounded_pan applies. The tests build their own inputs and can run in any order; the
 * one shared state is the interface language, which the translation test switches and puts back.
 */
#include <gtest/gtest.h>

#include <catalog/model.hpp>
#include <cmath>
#include <limits>
#include <pipeline/frame.hpp>
#include <preview/job.hpp>
#include <raster/histogram.hpp>
#include <string>
#include <ui/kit/i18n.hpp>
#include <ui/kit/locale.hpp>
#include <ui/views/detail/loupe.hpp>
#include <ui/views/detail/placement.hpp>

namespace vm::ui::views::detail {
namespace {

// NaN makes every ordered comparison false, so a guard written as "reject if too small" lets it
// through. The tables therefore feed it in explicitly as a percent, a pan and a pinch factor.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kHuge = static_cast<float>(1e39);  // beyond float: infinity

shell::Zoom percent(float p) {
    return shell::Zoom{shell::Zoom::Mode::percent, p};
}

// Size comes first, then position. At a percent zoom the width in points is out_w × percent / 100
// / ppp; for fit and fill it comes from the pane. The height is width / aspect. Fitting 3:2 into
// 1000 × 500 gives min(1000, 500 × 1.5) = 750 points, centred from 125 to 875; fill takes the
// larger of the two, 1000, and overflows vertically.
TEST(LoupePlacement, SizeAndRectangleTable) {
    const kit::Rect wide{0, 0, 1000, 500};
    struct Case {
        const char* name;
        kit::Rect pane;
        double aspect;
        // Width of the full output in device pixels, while pane and want are in points; ppp
        // converts between the two.
        std::uint64_t out_w;
        float ppp;
        shell::Zoom zoom;
        Pan pan;
        kit::Rect want;
    };
    // In the left-edge row the pan of 0 is first raised to 0.125, half of the visible share 1000 /
    // 4000, so the left edge lands at 500 - 0.125 × 4000 = 0. In the 200 % row, -196.5 points are
    // -393 device pixels, already whole, so nothing moves. At 99 % the width is 990.99 and the
    // corner stays at 500 - 495.495 = 4.505.
    const Case cases[] = {
        {"fit of a 3:2 photo in a 2:1 pane is height-bound",
         wide,
         1.5,
         6000,
         1,
         shell::Zoom{},
         {0.5f, 0.5f},
         {125, 0, 875, 500}},
        {"fit of a 3:1 photo is width-bound",
         wide,
         3.0,
         6000,
         1,
         shell::Zoom{},
         {0.5f, 0.5f},
         {0, 250 - 500.0f / 3, 1000, 250 + 500.0f / 3}},
        {"fill of a 3:2 photo covers the width",
         wide,
         1.5,
         6000,
         1,
         shell::Zoom{shell::Zoom::Mode::fill, 0},
         {0.5f, 0.5f},
         {0, 250 - 1000.0f / 3, 1000, 250 + 1000.0f / 3}},
        {"100 % of 2000 px at 2 px per point is 1000 points",
         wide,
         2.0,
         2000,
         2,
         percent(100),
         {0.5f, 0.5f},
         {0, 0, 1000, 500}},
        {"50 % at 1 px per point", wide, 1.0, 400, 1, percent(50), {0.5f, 0.5f}, {400, 150, 600, 350}},
        {"a pan at the left edge shows the image's left edge",
         wide,
         1.0,
         4000,
         1,
         percent(100),
         {0.0f, 0.5f},
         {0, -1750, 4000, 2250}},
        {"a NaN percent places like fit",
         wide,
         1.5,
         6000,
         1,
         percent(kNaN),
         {0.5f, 0.5f},
         {125, 0, 875, 500}},
        {"a percent of 1e39 (infinite) places like fit",
         wide,
         1.5,
         6000,
         1,
         percent(kHuge),
         {0.5f, 0.5f},
         {125, 0, 875, 500}},
        {"a negative percent places like fit",
         wide,
         1.5,
         6000,
         1,
         percent(-20),
         {0.5f, 0.5f},
         {125, 0, 875, 500}},
        {"a NaN and an infinite pan centre the image",
         wide,
         1.0,
         4000,
         1,
         percent(100),
         {kNaN, kHuge},
         {-1500, -1750, 2500, 2250}},
        // At 100 % and beyond the corner is on a whole device pixel: centred, 1393 pixels in a pane of
        // 1000 would start at -196.5; at two device pixels per point, on a half point.
        {"100 %: the corner on a whole pixel",
         wide,
         1393.0 / 929.0,
         1393,
         1,
         percent(100),
         {0.5f, 0.5f},
         {-197, -215, 1196, 714}},
        {"200 % at two pixels per point: on a half point",
         wide,
         1393.0 / 929.0,
         1393,
         2,
         percent(200),
         {0.5f, 0.5f},
         {-196.5f, -214.5f, 1196.5f, 714.5f}},
        {"below 100 % the corner stays where it falls",
         wide,
         1.0,
         1001,
         1,
         percent(99),
         {0.5f, 0.5f},
         {4.505f, -245.495f, 995.495f, 745.495f}},
    };
    for (const auto& c : cases) {
        const kit::Rect r = placement(c.pane, c.aspect, c.out_w, c.ppp, c.zoom, c.pan);
        // The tolerance absorbs float rounding in values such as 500 / 3, yet is far below the
        // half point that separates a snapped corner (-197) from an unsnapped one (-196.5).
        EXPECT_NEAR(r.min_x, c.want.min_x, 0.01) << c.name;
        EXPECT_NEAR(r.min_y, c.want.min_y, 0.01) << c.name;
        EXPECT_NEAR(r.max_x, c.want.max_x, 0.01) << c.name;
        EXPECT_NEAR(r.max_y, c.want.max_y, 0.01) << c.name;
    }
}

// On an axis where the image is larger than the pane, the pan is limited to between half the
// visible share and one minus that. For 800 points in a pane of 400 the share is 0.5, so the
// limits are 0.25 and 0.75. On an axis where the image is no larger than the pane the result is
// 0.5. The axes are independent: 300 × 800 gives 0.5 on x, but a lower limit of 200 / 800 / 2 =
// 0.125 on y.
TEST(LoupePlacement, BoundedPanTable) {
    const kit::Rect pane{100, 100, 500, 300};  // 400 × 200
    struct Case {
        float w, h;
        Pan pan, want;
    };
    const Case cases[] = {
        {800, 400, {0.0f, 1.0f}, {0.25f, 0.75f}},  // edges clamp to half the visible share
        {800, 400, {0.3f, 0.6f}, {0.3f, 0.6f}},    // inside the limits: kept
        {400, 200, {0.1f, 0.9f}, {0.5f, 0.5f}},    // exactly the pane: centred
        {300, 800, {0.0f, 0.0f}, {0.5f, 0.125f}},  // narrower than the pane on x only
        {800, 400, {kNaN, kHuge}, {0.5f, 0.5f}},   // NaN and infinity count as 0.5
    };
    for (const auto& c : cases) {
        const Pan p = bounded_pan(pane, c.w, c.h, c.pan);
        EXPECT_FLOAT_EQ(p[0], c.want[0]) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(p[1], c.want[1]) << c.w << "x" << c.h;
    }
    // An empty pane (negative extent counted as 0) lets the pan run over the whole image.
    const Pan p = bounded_pan(kit::Rect{10, 10, 5, 5}, 100, 100, {0.0f, 1.0f});
    // With a pane extent of 0 the visible share is 0, so the limits widen to 0 and 1 and the
    // requested pan comes back unchanged.
    EXPECT_EQ(p, (Pan{0.0f, 1.0f}));
}

// Two-pane layouts split what remains after a gap, and the gap differs by direction. Side by side:
// (1000 - 12) / 2 = 494 points per pane, so the second starts at 24 + 494 + 12 = 530. Top and
// bottom: (600 - 28) / 2 = 286, so the second starts at 24 + 286 + 28 = 338.
TEST(LoupePlacement, PanesOfEachLayout) {
    const kit::Rect area{24, 24, 1024, 624};
    EXPECT_EQ(panes(shell::BeforeAfter::off, area).count, 1u);
    // Split shows both versions in one place, so its main pane is the full area, not half of it.
    EXPECT_EQ(panes(shell::BeforeAfter::split, area).main(), area);
    const Panes side = panes(shell::BeforeAfter::sideBySide, area);
    ASSERT_EQ(side.count, 2u);
    EXPECT_EQ(side.rects[0], (kit::Rect{24, 24, 518, 624}));
    EXPECT_EQ(side.rects[1], (kit::Rect{530, 24, 1024, 624}));
    const Panes tb = panes(shell::BeforeAfter::topBottom, area);
    ASSERT_EQ(tb.count, 2u);
    EXPECT_EQ(tb.rects[0], (kit::Rect{24, 24, 1024, 310}));
    EXPECT_EQ(tb.rects[1], (kit::Rect{24, 338, 1024, 624}));
    // A square photo side by side in a wide canvas: each fitted into its own pane.
    const kit::Rect before = placement(side.rects[0], 1.0, 1000, 1, shell::Zoom{}, {0.5f, 0.5f});
    // The square is bound by the pane's width of 494 and centred on y = 324, hence 324 - 247 = 77
    // to 571.
    EXPECT_EQ(before, (kit::Rect{24, 77, 518, 571}));
}

TEST(LoupePlacement, TextureAspectCorrection) {
    const double aspect = 1.5;
    // 1 % off keeps the frame's aspect, 3 % off uses the texture's; crop mode always keeps the frame's.
    EXPECT_DOUBLE_EQ(placement_aspect(aspect, std::make_pair(1515u, 1000u), false), aspect);
    // 1545 / 1000 differs from 1.5 by 3 %, too much to be rounding of the texture's size, so the
    // image takes the texture's own shape instead of being stretched.
    EXPECT_DOUBLE_EQ(placement_aspect(aspect, std::make_pair(1545u, 1000u), false), 1.545);
    EXPECT_DOUBLE_EQ(placement_aspect(aspect, std::make_pair(1545u, 1000u), true), aspect);
    EXPECT_DOUBLE_EQ(placement_aspect(aspect, std::nullopt, false), aspect);
    // A texture with a zero side has no usable aspect; taking 0 / 1000 would collapse the
    // placement, so the frame's aspect stands.
    EXPECT_DOUBLE_EQ(placement_aspect(aspect, std::make_pair(0u, 1000u), false), aspect);
}

// navigate multiplies the percent the image is currently shown at by the pinch factor, then limits
// it: 12.5 × 2 = 25, while 400 × 4 = 1600 stops at 800. A result below the fitted size turns back
// into fit mode. The 60-pixel photo already fits at 750 / 60 = 1250 %, above the upper limit, so
// it stays fitted too.
TEST(LoupeGestures, PinchAndScrollTable) {
    const kit::Rect pane{0, 0, 1000, 500};
    const std::pair<float, float> centre{500.0f, 250.0f};
    // A 6000 × 4000 photo fitted: 750 × 500 points, 12.5 %.
    const kit::Rect fitted = placement(pane, 1.5, 6000, 1, shell::Zoom{}, {0.5f, 0.5f});
    struct Case {
        const char* name;
        // Holds, in order, the pinch factor, the translation in x and y, the pointer centre if
        // there is one, and the current zoom.
        GestureInput in;
        kit::Rect image;
        std::uint64_t out_w;
        // Empty means navigate must return nothing, so the view is left as it was.
        std::optional<shell::Zoom> want;
    };
    const Case cases[] = {
        {"pinch in doubles the percent", {2.0f, 0, 0, centre, shell::Zoom{}}, fitted, 6000, percent(25)},
        {"pinch out on a fitted image stays at fit",
         {0.5f, 0, 0, centre, shell::Zoom{}},
         fitted,
         6000,
         shell::Zoom{}},
        {"pinch beyond 800 % stays at 800",
         {4.0f, 0, 0, centre, percent(400)},
         placement(pane, 1.5, 6000, 1, percent(400), {0.5f, 0.5f}),
         6000,
         percent(800)},
        {"a photo whose fit exceeds 800 % stays fitted",
         {2.0f, 0, 0, centre, shell::Zoom{}},
         placement(pane, 1.5, 60, 1, shell::Zoom{}, {0.5f, 0.5f}),
         60,
         shell::Zoom{}},
        {"a scroll keeps the zoom", {1.0f, 0, 30, centre, shell::Zoom{}}, fitted, 6000, shell::Zoom{}},
        {"a zero factor is ignored", {0.0f, 0, 0, centre, shell::Zoom{}}, fitted, 6000, std::nullopt},
        {"a NaN factor is ignored", {kNaN, 0, 0, centre, shell::Zoom{}}, fitted, 6000, std::nullopt},
        {"a non-finite translation is ignored",
         {1.0f, kHuge, 0, centre, shell::Zoom{}},
         fitted,
         6000,
         std::nullopt},
        {"factor 1 without translation does nothing",
         {1.0f, 0, 0, centre, shell::Zoom{}},
         fitted,
         6000,
         std::nullopt},
        {"a centre outside the pane does nothing",
         {2.0f, 0, 0, std::make_pair(1200.0f, 10.0f), shell::Zoom{}},
         fitted,
         6000,
         std::nullopt},
        {"no centre does nothing", {2.0f, 0, 0, std::nullopt, shell::Zoom{}}, fitted, 6000, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto nav = navigate(c.in, pane, c.image, c.out_w, 1.0f);
        // An ASSERT ends the test on a mismatch, so the lines below can dereference both optionals
        // once nav is known to hold a value.
        ASSERT_EQ(nav.has_value(), c.want.has_value()) << c.name;
        if (!nav) continue;
        EXPECT_EQ(nav->zoom.mode, c.want->mode) << c.name;
        // The percent is compared in fit mode as well, so a fitted result has to carry the percent
        // of a default Zoom and not the one last computed.
        EXPECT_NEAR(nav->zoom.percent, c.want->percent, 1e-3) << c.name;
    }
    // A scroll over a fitted image is sent but the bounded pan keeps it centred.
    const auto scrolled = navigate({1.0f, 40, 30, centre, shell::Zoom{}}, pane, fitted, 6000, 1.0f);
    ASSERT_TRUE(scrolled);
    // The fitted image is 750 × 500 in a pane of 1000 × 500: neither axis overflows, so both pans
    // return to 0.5 whatever the translation.
    EXPECT_EQ(scrolled->pan, (Pan{0.5f, 0.5f}));
    // Zooming about a point keeps the image point under it.
    const std::pair<float, float> at{300.0f, 100.0f};
    const auto zoomed_in = navigate({2.0f, 0, 0, at, shell::Zoom{}}, pane, fitted, 6000, 1.0f);
    ASSERT_TRUE(zoomed_in);
    // The point (300, 100) lies at (175 / 750, 100 / 500) = (0.2333, 0.2) of the fitted image. At
    // 1500 × 1000 the corner must move to (-50, -100), a pan of (0.3667, 0.35). That is inside the
    // limits 0.3333 and 0.25, so no clamping disturbs the comparison.
    const kit::Rect after = place(pane, zoomed_in->size, zoomed_in->pan);
    const Pan before_point = point_on_image(fitted, at.first, at.second);
    const Pan after_point = point_on_image(after, at.first, at.second);
    EXPECT_NEAR(before_point[0], after_point[0], 1e-4);
    EXPECT_NEAR(before_point[1], after_point[1], 1e-4);
}

TEST(LoupeGestures, DragClickAndNavigator) {
    const kit::Rect pane{0, 0, 1000, 500};
    const kit::Rect image = placement(pane, 2.0, 4000, 1, percent(100), {0.5f, 0.5f});  // 4000 × 2000
    // Dragging right by 100 points moves the view left on the image.
    const Pan dragged = drag_pan(pane, image, 100, 0);
    EXPECT_NEAR(dragged[0], 0.5f - 100.0f / 4000.0f, 1e-6);
    EXPECT_NEAR(dragged[1], 0.5f, 1e-6);
    // Dragging a fitted image keeps it centred.
    const kit::Rect fitted = placement(pane, 2.0, 4000, 1, shell::Zoom{}, {0.5f, 0.5f});
    EXPECT_EQ(drag_pan(pane, fitted, 100, 50), (Pan{0.5f, 0.5f}));
    // This fitted image is exactly as large as the pane, which does not count as zoomed; an image
    // has to overflow it.
    EXPECT_FALSE(zoomed(pane, fitted));
    EXPECT_TRUE(zoomed(pane, image));

    // The toggle goes to the given percent from fit, and back to fit from a percent or from fill.
    EXPECT_EQ(toggled_zoom(shell::Zoom{}, 200), percent(200));
    EXPECT_EQ(toggled_zoom(percent(200), 200), shell::Zoom{});
    EXPECT_EQ(toggled_zoom(shell::Zoom{shell::Zoom::Mode::fill, 0}, 100), shell::Zoom{});
    // Points outside the image are clamped to its edges: x = -50 gives 0 and y = 1000 gives 1.
    EXPECT_EQ(point_on_image(fitted, -50, 1000), (Pan{0.0f, 1.0f}));

    // The navigator: 180 points on the long side, 16 inside the canvas's corner.
    const kit::Rect nav = navigator_rect(pane, image);
    // The 2:1 image becomes 180 × 90. Its right and bottom edges sit at 1000 - 16 = 984 and 500 -
    // 16 = 484, so it starts at (804, 394). The 1:4 image below puts the 180 on its height and is
    // 45 wide.
    EXPECT_EQ(nav, (kit::Rect{804, 394, 984, 484}));
    EXPECT_EQ(navigator_rect(pane, kit::Rect{0, 0, 100, 400}), (kit::Rect{939, 304, 984, 484}));
    const auto seen = navigator_view(nav, pane, image);
    ASSERT_TRUE(seen);
    // The pane shows 1000 of 4000 points, a quarter of the navigator's width. The view starts 1500
    // points into the image, and 1500 / 4000 × 180 = 67.5.
    EXPECT_NEAR(seen->width(), 180.0f / 4.0f, 1e-3);
    EXPECT_NEAR(seen->min_x, 804 + 67.5f, 1e-3);
    EXPECT_EQ(navigator_pan(nav, nav.min_x, nav.min_y), (Pan{0.0f, 0.0f}));
    // Its top-left corner asks for (0, 0); the next placement clamps it to the first reachable pan.
    EXPECT_EQ(bounded_pan(pane, image.width(), image.height(), {0.0f, 0.0f}), (Pan{0.125f, 0.125f}));
}

TEST(LoupeRender, SizesAndTheDragVariant) {
    // The first argument is the long side: an aspect above 1 makes it the width, one below 1 the
    // height. The short side has a floor of 8, so 3000 / 1000 = 3 is raised to 8.
    EXPECT_EQ(render_size(3000, 1.5), (std::pair<std::uint64_t, std::uint64_t>{3000, 2000}));
    EXPECT_EQ(render_size(3000, 0.5), (std::pair<std::uint64_t, std::uint64_t>{1500, 3000}));
    EXPECT_EQ(render_size(3000, 1000.0), (std::pair<std::uint64_t, std::uint64_t>{3000, 8}));
    // 3000 × 0.99999997 is 2999.9999; cutting off the fraction would ask for 2999 pixels.
    EXPECT_EQ(render_size(3000, 0.99999997), (std::pair<std::uint64_t, std::uint64_t>{3000, 3000}));
    // The short side is the nearest whole number: a photo at its own aspect is asked at its own size.
    EXPECT_EQ(render_size(1394, 1394.0 / 930.0), (std::pair<std::uint64_t, std::uint64_t>{1394, 930}));
    EXPECT_EQ(render_size(1300, 1300.0 / 866.0), (std::pair<std::uint64_t, std::uint64_t>{1300, 866}));
    EXPECT_EQ(render_size(1660, 1106.0 / 1660.0), (std::pair<std::uint64_t, std::uint64_t>{1106, 1660}));

    preview::RenderJob cached;
    cached.key = 0x1234;
    cached.view_cache = preview::CacheSlot{};
    drag_variant(cached);
    EXPECT_FALSE(cached.view_cache);
    // The variant drops its cache slot and takes another key, so it is not mistaken for the full
    // job of the same photo. The key changes only along with a cache slot, so a second call on
    // this job would leave it alone.
    EXPECT_EQ(cached.key, 0x1234u ^ 0x9e3779b97f4a7c15ull);
    // A job not bound for the disk cache keeps its key.
    preview::RenderJob plain;
    plain.key = 0x1234;
    drag_variant(plain);
    EXPECT_EQ(plain.key, 0x1234u);
}

// The pair is (low end, high end), judged from bins 0 and 255 against the total. The limit is
// strict: with a total of 1000, a count of 3 raises no frame and 4 does.
TEST(LoupeRender, ClippingFramesNeedMoreThanThreeInAThousand) {
    const auto histogram = [](std::uint32_t low, std::uint32_t high) {
        raster::Histogram h;
        h.r.assign(256, 0);
        h.g.assign(256, 0);
        h.b.assign(256, 0);
        // Luma stays at zero in every bin, so the frames expected below must come from the colour
        // channels.
        h.luma.assign(256, 0);
        h.total = 1000;
        // The rest goes into a middle bin so that each channel adds up to the total of 1000.
        for (auto* c : {&h.r, &h.g, &h.b}) {
            (*c)[0] = low;
            (*c)[255] = high;
            (*c)[128] = 1000 - low - high;
        }
        return h;
    };
    EXPECT_EQ(clipping_frames(histogram(0, 3)), (std::pair{false, false}));
    EXPECT_EQ(clipping_frames(histogram(0, 4)), (std::pair{false, true}));
    EXPECT_EQ(clipping_frames(histogram(4, 3)), (std::pair{true, false}));
    EXPECT_EQ(clipping_frames(raster::Histogram{}), (std::pair{false, false}));
}

// Normalized points refer to the uncropped photo, while the placement rectangle covers just the
// cropped output. Screen x = 250 is halfway across the rectangle, thus halfway across a crop that
// spans 0 to 0.5, which gives 0.25. screen_of goes the other way: (0.5, 1.0) is the crop's
// bottom-right corner, at (400, 450).
TEST(LoupePlacement, OutputSizeAndNormalizedPoints) {
    develop::DevelopSettings s;
    s.crop.geometry.rect.x1 = 0.5;  // the left half
    const auto frame = pipeline::geometry::Frame::with_lens(6000, 4000, s, true, std::nullopt);
    EXPECT_EQ(output_size(frame), (OutputSize{3000, 4000}));
    // With the flag false the crop is left out, and the output has the photo's full size.
    EXPECT_EQ(output_size(pipeline::geometry::Frame::with_lens(6000, 4000, s, false, std::nullopt)),
              (OutputSize{6000, 4000}));
    const ImagePlacement p = ImagePlacement::of(kit::Rect{100, 50, 400, 450}, frame);
    const geom::Point mid = p.norm_of(250, 250);
    EXPECT_NEAR(mid.x, 0.25, 1e-9);  // the middle of the left half
    EXPECT_NEAR(mid.y, 0.5, 1e-9);
    const auto back = p.screen_of({0.5, 1.0});
    EXPECT_NEAR(back.first, 400, 1e-3);
    EXPECT_NEAR(back.second, 450, 1e-3);
    EXPECT_EQ(inverse(geom::Affine{{0, 0, 0, 0, 3, 4}}), geom::Affine{});  // singular: the identity
}

// The steps build on one photo that is changed along the way, so their order matters. A timestamp
// is cut to its first 16 bytes, with the T turned into a space: "2024-05-01T10:22:33" becomes
// "2024-05-01 10:22".
TEST(LoupeOverlay, InformationLines) {
    auto photo = catalog::Photo::make(catalog::PhotoId(1), catalog::Source::file("/p/a.jpg"), "a.jpg", "jpeg",
                                      6000, 4000, "2025-01-02T03:04:05");
    photo.captured = "2024-05-01T10:22:33";
    using Lines = std::vector<std::string>;
    EXPECT_TRUE(info_lines(photo, shell::InfoOverlay::off).empty());
    EXPECT_EQ(info_lines(photo, shell::InfoOverlay::basic),
              (Lines{"a.jpg", "2024-05-01 10:22 · 6000 × 4000"}));
    photo.captured = "2024-05-01";  // no T, short: whole
    EXPECT_EQ(info_lines(photo, shell::InfoOverlay::basic)[1], "2024-05-01 · 6000 × 4000");
    photo.captured.reset();  // the import time instead
    EXPECT_EQ(info_lines(photo, shell::InfoOverlay::basic)[1], "2025-01-02 03:04 · 6000 × 4000");
    photo.captured = "2024-05-01 10:2\xC3\xA9";  // byte 16 inside a character: not cut
    // The space after \xA9 also ends the escape: a hex escape takes in as many hex digits as
    // follow it.
    EXPECT_EQ(info_lines(photo, shell::InfoOverlay::basic)[1], "2024-05-01 10:2\xC3\xA9 · 6000 × 4000");

    EXPECT_EQ(info_lines(photo, shell::InfoOverlay::exposure), (Lines{"a.jpg", "No exposure information"}));
    photo.meta.shutter = "1/250";
    photo.meta.aperture = 2.8f;
    photo.meta.iso = 400;
    photo.meta.focal_mm = 34.6f;
    photo.meta.lens = "RF 35mm";
    // The focal length is rounded to whole millimetres, 34.6 to 35. The lens has a line of its
    // own, which the camera name joins in front once it is set.
    EXPECT_EQ(info_lines(photo, shell::InfoOverlay::exposure),
              (Lines{"a.jpg", "1/250 s  f/2.8  ISO 400  35 mm", "RF 35mm"}));
    photo.meta.camera = "EOS R";
    EXPECT_EQ(info_lines(photo, shell::InfoOverlay::exposure)[2], "EOS R · RF 35mm");
}

// The English text is itself the lookup key, so changing a wording in the view without changing
// its translation entry loses the French.
TEST(LoupeTexts, TheViewsTextsInBothLanguages) {
    struct Case {
        const char* en;
        const char* fr;  // null: translated, its French not fixed here
    };
    const Case cases[] = {
        {"No photo selected", nullptr},
        {"Choose a photo in the grid or filmstrip", nullptr},
        {"This photo can't be opened", nullptr},
        {"Rendering…", nullptr},
        {"Before", nullptr},
        {"After", nullptr},
        {"Proof Preview · {}", "Épreuvage écran · {}"},
        {"Filtered: {}", "Filtré : {}"},
        {"Preview only — editing the camera's embedded JPEG ({})",
         "Aperçu seulement — modification de l'aperçu JPEG intégré par l'appareil ({})"},
        {"No exposure information", nullptr},
        {"Showing {} of {}", "{} affichées sur {}"},
        {"No reference photo", nullptr},
        {"Compare needs at least two photos", nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(kit::i18n::tr(c.en), c.en);
    kit::i18n::set_language(kit::Locale::Fr);
    for (const auto& c : cases) {
        const std::string fr(kit::i18n::tr(c.en));
        if (c.fr != nullptr) {
            EXPECT_EQ(fr, c.fr);
        } else {
            // A text that comes back unchanged has no French entry.
            EXPECT_NE(fr, c.en);
            EXPECT_FALSE(fr.empty()) << c.en;
        }
        // A placeholder must appear in both languages or in neither; if the translation lost it,
        // the value to be filled in would have nowhere to go.
        EXPECT_EQ(fr.find("{}") != std::string::npos, std::string_view(c.en).find("{}") != std::string::npos)
            << c.en;
    }
    // The language outlives this test, so it has to be put back for the tests that run later. The
    // checks above are EXPECTs, which carry on after a failure and still reach this line; an
    // ASSERT would return before it.
    kit::i18n::set_language(kit::Locale::En);
}

}  // namespace
}  // namespace vm::ui::views::detail

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <geom/crop.hpp>
#include <limits>

namespace vm::geom {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace crop_test {
namespace {

using crop_drag::drag_crop;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Compares a normalised rectangle in pixels of a W x H image.
void expect_rect_px(const Rect& got, const Rect& want_px, double W, double H, double tol = 1e-6) {
    EXPECT_NEAR(got.x0 * W, want_px.x0, tol);
    EXPECT_NEAR(got.y0 * H, want_px.y0, tol);
    EXPECT_NEAR(got.x1 * W, want_px.x1, tol);
    EXPECT_NEAR(got.y1 * H, want_px.y1, tol);
}

TEST(CropHandle, Names) {
    const char* names[] = {"topLeft", "topRight", "bottomRight", "bottomLeft", "top",
                           "right",   "bottom",   "left",        "move"};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(crop_handle_from_name(names[i]), static_cast<CropHandle>(i)) << names[i];
        EXPECT_EQ(crop_handle_name(static_cast<CropHandle>(i)), names[i]);
    }
    for (const char* bad : {"TopLeft", "MOVE", "centre", "", "move "}) {
        EXPECT_EQ(crop_handle_from_name(bad), std::nullopt) << bad;
    }
}

TEST(Crop, IsWithinImage) {
    EXPECT_TRUE(CropGeometry::is_within_image({{0, 0, 1, 1}, 0}, 600, 400));
    EXPECT_FALSE(CropGeometry::is_within_image({{0, 0, 1, 1}, 1}, 600, 400));
    EXPECT_TRUE(CropGeometry::is_within_image({{0.2, 0.2, 0.8, 0.8}, 10}, 600, 400));
    // The tolerance is 1e-6 of a side.
    EXPECT_TRUE(CropGeometry::is_within_image({{0, 0, 1.0000009, 1}, 0}, 600, 400));
    EXPECT_FALSE(CropGeometry::is_within_image({{0, 0, 1.000002, 1}, 0}, 600, 400));
    EXPECT_FALSE(CropGeometry::is_within_image({{0, 0, kNaN, 1}, 0}, 600, 400));
    EXPECT_FALSE(CropGeometry::is_within_image({{0, 0, 1, 1}, kNaN}, 600, 400));
}

TEST(Crop, ConstrainedSlidesThenShrinks) {
    const double W = 1000, H = 800;
    const CropGeometry fits{{0.1, 0.1, 0.5, 0.5}, 0};
    EXPECT_EQ(CropGeometry::constrained(fits, W, H), fits);

    // Partly outside on the right: slides toward the centre and keeps its size. The centre moves
    // from x = 900 toward 500 in steps of 400/32; step 8 is the first at which x1 <= 1000.
    const CropGeometry out{{0.7, 0.4, 1.1, 0.6}, 0};
    const CropGeometry slid = CropGeometry::constrained(out, W, H);
    EXPECT_TRUE(CropGeometry::is_within_image(slid, W, H));
    expect_rect_px(slid.rect, {600, 320, 1000, 480}, W, H, 1e-9);
    // The same crop turned by 3 degrees needs more slide, never a shrink.
    const CropGeometry turned = CropGeometry::constrained({out.rect, 3}, W, H);
    EXPECT_TRUE(CropGeometry::is_within_image(turned, W, H));
    EXPECT_NEAR(turned.rect.width(), 0.4, 1e-12);
    EXPECT_NEAR(turned.rect.height(), 0.2, 1e-12);
    EXPECT_LT(turned.rect.x0, 0.6);

    // Too large to fit anywhere at 20 degrees: centred and shrunk, angle kept.
    const CropGeometry big{{0, 0, 1, 1}, 20};
    const CropGeometry shrunk = CropGeometry::constrained(big, W, H);
    EXPECT_EQ(shrunk.angle, 20);
    EXPECT_TRUE(CropGeometry::is_within_image(shrunk, W, H));
    EXPECT_NEAR((shrunk.rect.x0 + shrunk.rect.x1) / 2, 0.5, 1e-12);
    EXPECT_NEAR((shrunk.rect.y0 + shrunk.rect.y1) / 2, 0.5, 1e-12);
    EXPECT_NEAR(shrunk.rect.width() / shrunk.rect.height(), 1.0, 1e-12);
    // A corner touches the image edge: it is the largest such crop.
    CropGeometry grown = shrunk;
    grown.rect = {shrunk.rect.x0 - 1e-4, shrunk.rect.y0 - 1e-4, shrunk.rect.x1 + 1e-4, shrunk.rect.y1 + 1e-4};
    EXPECT_FALSE(CropGeometry::is_within_image(grown, W, H));
}

TEST(Crop, FitAngle) {
    const CropGeometry full = crop::crop_fit_angle(std::nullopt, 1200, 800, 0);
    EXPECT_EQ(full, (CropGeometry{{0, 0, 1, 1}, 0}));

    const CropGeometry diag = crop::crop_fit_angle(std::nullopt, 500, 500, 45);
    const double side = 1 / std::sqrt(2.0);
    EXPECT_EQ(diag.angle, 45);
    EXPECT_NEAR(diag.rect.width(), side, 1e-12);
    EXPECT_NEAR(diag.rect.height(), side, 1e-12);
    EXPECT_NEAR(diag.rect.x0, (1 - side) / 2, 1e-12);
    EXPECT_NEAR(diag.rect.y0, (1 - side) / 2, 1e-12);

    // An aspect narrower than the image: full height, centred.
    const CropGeometry square = crop::crop_fit_angle(1.0, 1200, 800, 0);
    expect_rect_px(square.rect, {200, 0, 1000, 800}, 1200, 800, 1e-9);
    // A non-positive aspect gives the whole image before shrinking.
    EXPECT_EQ(crop::crop_fit_angle(-2.0, 1200, 800, 0).rect, (Rect{0, 0, 1, 1}));
    EXPECT_EQ(crop::crop_fit_angle(0.0, 1200, 800, 0).rect, (Rect{0, 0, 1, 1}));
    EXPECT_EQ(crop::crop_fit_angle(std::nan(""), 1200, 800, 0).rect, (Rect{0, 0, 1, 1}));
    // At any angle the result fits.
    for (double angle : {-44.0, -7.5, 3.0, 30.0}) {
        EXPECT_TRUE(CropGeometry::is_within_image(crop::crop_fit_angle(1.5, 1200, 800, angle), 1200, 800))
            << angle;
    }
}

TEST(Crop, OutputToSource) {
    const CropGeometry c{{0.25, 0.25, 0.75, 0.75}, 0};
    const Affine m = CropGeometry::output_to_source(c, 100, 100, 50, 50);
    EXPECT_EQ(m.apply({0, 0}), (Point{25, 25}));
    EXPECT_EQ(m.apply({50, 50}), (Point{75, 75}));

    // Turned: the output's corners land on the crop's corners mapped into the source.
    const CropGeometry t{{0.3, 0.2, 0.7, 0.6}, 10};
    const Affine mt = CropGeometry::output_to_source(t, 1000, 500, 200, 100);
    const Affine rot = Affine::rotate_about(-10 * std::acos(-1.0) / 180, {500, 250});
    for (const auto& [out, crop_px] :
         {std::pair{Point{0, 0}, Point{300, 100}}, std::pair{Point{200, 100}, Point{700, 300}},
          std::pair{Point{200, 0}, Point{700, 100}}}) {
        const Point got = mt.apply(out);
        const Point want = rot.apply(crop_px);
        EXPECT_NEAR(got.x, want.x, 1e-9);
        EXPECT_NEAR(got.y, want.y, 1e-9);
    }
}

TEST(CropDrag, BisectRange) {
    EXPECT_EQ(crop_drag::bisect_range([](double) { return true; }), 1.0);
    EXPECT_EQ(crop_drag::bisect_range([](double) { return false; }), 0.0);
    const double t = crop_drag::bisect_range([](double x) { return x <= 0.3; });
    EXPECT_LE(t, 0.3);
    EXPECT_NEAR(t, 0.3, 1e-14);
}

TEST(CropDrag, NoMotionKeepsTheFittedCrop) {
    const CropGeometry start{{0.2, 0.25, 0.6, 0.7}, 0};
    for (int h = 0; h < 9; ++h) {
        const auto handle = static_cast<CropHandle>(h);
        SCOPED_TRACE(crop_handle_name(handle));
        EXPECT_EQ(drag_crop(start, handle, std::nullopt, {0.4, 0.4}, {0.4, 0.4}, 800, 600), start);
    }
    // The start is fitted first: a crop hanging out of a turned picture comes back inside it.
    const CropGeometry loose{{0, 0, 1, 1}, 5};
    const CropGeometry got =
        drag_crop(loose, CropHandle::Move, std::nullopt, {0.5, 0.5}, {0.5, 0.5}, 800, 600);
    EXPECT_EQ(got, CropGeometry::constrained(loose, 800, 600));
}

TEST(CropDrag, InvalidInputReturnsStart) {
    const CropGeometry ok{{0.2, 0.2, 0.6, 0.6}, 0};
    const CropGeometry reversed{{0.6, 0.2, 0.2, 0.6}, 0};
    const CropGeometry flat{{0.2, 0.4, 0.6, 0.4}, 0};
    const CropGeometry nan{{0.2, kNaN, 0.6, 0.6}, 0};
    struct {
        const char* what;
        CropGeometry start;
        std::optional<double> aspect;
        Point to;
        double W, H;
    } cases[] = {
        {"x1 <= x0", reversed, std::nullopt, {0.9, 0.9}, 800, 600},
        {"y1 <= y0", flat, std::nullopt, {0.9, 0.9}, 800, 600},
        {"NaN coordinate", nan, std::nullopt, {0.9, 0.9}, 800, 600},
        {"W = 0", ok, std::nullopt, {0.9, 0.9}, 0, 600},
        {"H < 0", ok, std::nullopt, {0.9, 0.9}, 800, -1},
        {"infinite W", ok, std::nullopt, {0.9, 0.9}, kInf, 600},
        {"NaN pointer", ok, std::nullopt, {kNaN, 0.9}, 800, 600},
        {"aspect 0", ok, 0.0, {0.9, 0.9}, 800, 600},
        {"negative aspect", ok, -1.5, {0.9, 0.9}, 800, 600},
        {"infinite aspect", ok, kInf, {0.9, 0.9}, 800, 600},
        {"NaN aspect", ok, kNaN, {0.9, 0.9}, 800, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CropGeometry got =
            drag_crop(c.start, CropHandle::BottomRight, c.aspect, {0.5, 0.5}, c.to, c.W, c.H);
        // Bitwise: a NaN start must come back as it was.
        EXPECT_EQ(std::memcmp(&got, &c.start, sizeof got), 0);
    }
}

TEST(CropDrag, FreeEdgeStopsAtMinimumSide) {
    // 1000 x 500: the smallest side is 0.02 * 500 = 10 pixels.
    const CropGeometry start{{0.1, 0.1, 0.5, 0.9}, 0};
    const CropGeometry got =
        drag_crop(start, CropHandle::Left, std::nullopt, {0.1, 0.5}, {0.95, 0.5}, 1000, 500);
    expect_rect_px(got.rect, {490, 50, 500, 450}, 1000, 500, 1e-9);
}

TEST(CropDrag, FreeCornerClipsEachAxisOnItsOwn) {
    const CropGeometry start{{0.2, 0.2, 0.6, 0.6}, 0};
    // Far past the right edge, a little down: x stops at the edge, y follows the pointer.
    const CropGeometry got =
        drag_crop(start, CropHandle::BottomRight, std::nullopt, {0.6, 0.6}, {1.5, 0.7}, 1000, 800);
    expect_rect_px(got.rect, {200, 160, 1000, 560}, 1000, 800, 1e-9);
}

TEST(CropDrag, MoveSlidesAlongEdges) {
    const double W = 1000, H = 800;
    const CropGeometry start{{0.2, 0.2, 0.5, 0.5}, 0};
    // Toward the lower right, far beyond the image: ends in the corner.
    const CropGeometry corner =
        drag_crop(start, CropHandle::Move, std::nullopt, {0.3, 0.3}, {1.5, 1.9}, W, H);
    expect_rect_px(corner.rect, {700, 560, 1000, 800}, W, H, 1e-9);
    // Blocked horizontally only: still moves down by the full amount.
    const CropGeometry down = drag_crop(start, CropHandle::Move, std::nullopt, {0.3, 0.3}, {1.3, 0.4}, W, H);
    expect_rect_px(down.rect, {700, 240, 1000, 480}, W, H, 1e-9);

    // Turned picture: the moved crop still fits and has its size.
    const CropGeometry turned{{0.3, 0.3, 0.6, 0.6}, 8};
    const CropGeometry moved =
        drag_crop(turned, CropHandle::Move, std::nullopt, {0.5, 0.5}, {0.9, 0.1}, W, H);
    EXPECT_TRUE(CropGeometry::is_within_image(moved, W, H));
    EXPECT_EQ(moved.angle, 8);
    EXPECT_NEAR(moved.rect.width(), 0.3, 1e-12);
    EXPECT_NEAR(moved.rect.height(), 0.3, 1e-12);
    EXPECT_GT(moved.rect.x0, 0.3);
    EXPECT_LT(moved.rect.y0, 0.3);
}

TEST(CropDrag, MotionIsLimitedToTwiceTheImage) {
    const double W = 1000, H = 800;
    const CropGeometry start{{0.4, 0.4, 0.5, 0.5}, 0};
    struct {
        CropHandle h;
        std::optional<double> aspect;
    } cases[] = {{CropHandle::Left, std::nullopt},
                 {CropHandle::TopLeft, std::nullopt},
                 {CropHandle::Top, 1.5},
                 {CropHandle::TopLeft, 1.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(crop_handle_name(c.h));
        const CropGeometry far = drag_crop(start, c.h, c.aspect, {0.4, 0.4}, {-40, -30}, W, H);
        const CropGeometry twice = drag_crop(start, c.h, c.aspect, {0.4, 0.4}, {-1.6, -1.6}, W, H);
        EXPECT_EQ(far, twice);
        EXPECT_NE(far, start);
    }
}

TEST(CropDrag, LockedAspectReshapesAboutTheAnchor) {
    // 100 x 100 pixel crop, bottomRight, aspect 2, no motion: 150 x 75 from the same corner.
    const CropGeometry start{{0.1, 0.1, 0.2, 0.2}, 0};
    const CropGeometry got =
        drag_crop(start, CropHandle::BottomRight, 2.0, {0.2, 0.2}, {0.2, 0.2}, 1000, 1000);
    expect_rect_px(got.rect, {100, 100, 250, 175}, 1000, 1000, 1e-9);
}

TEST(CropDrag, LockedAspectCornerKeepsOppositeCornerAndRatio) {
    const double W = 1200, H = 900;
    const CropGeometry start{{0.3, 0.3, 0.6, 0.6}, 0};
    struct {
        CropHandle h;
        double aspect, want_ratio;
        Point to;
        double anchor_x, anchor_y;  // normalised
    } cases[] = {
        {CropHandle::TopLeft, 1.5, 1.5, {0.2, 0.25}, 0.6, 0.6},
        {CropHandle::TopRight, 0.75, 0.75, {0.7, 0.2}, 0.3, 0.6},
        {CropHandle::BottomRight, 100, 20, {0.9, 0.7}, 0.3, 0.3},
        {CropHandle::BottomLeft, 0.01, 0.05, {0.25, 0.9}, 0.6, 0.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(crop_handle_name(c.h));
        const CropGeometry got = drag_crop(start, c.h, c.aspect, {0.45, 0.45}, c.to, W, H);
        ASSERT_TRUE(CropGeometry::is_within_image(got, W, H));
        const Rect& r = got.rect;
        EXPECT_NEAR(r.width() * W / (r.height() * H), c.want_ratio, 1e-9);
        const double ax = c.h == CropHandle::TopLeft || c.h == CropHandle::BottomLeft ? r.x1 : r.x0;
        const double ay = c.h == CropHandle::TopLeft || c.h == CropHandle::TopRight ? r.y1 : r.y0;
        EXPECT_NEAR(ax, c.anchor_x, 1e-12);
        EXPECT_NEAR(ay, c.anchor_y, 1e-12);
    }
}

TEST(CropDrag, ClampedAspectsMatchTheirLimits) {
    const CropGeometry start{{0.3, 0.3, 0.6, 0.6}, 0};
    for (auto [given, limit] : {std::pair{100.0, 20.0}, std::pair{0.01, 0.05}}) {
        for (int h = 0; h < 8; ++h) {
            const auto handle = static_cast<CropHandle>(h);
            EXPECT_EQ(drag_crop(start, handle, given, {0.5, 0.5}, {0.55, 0.6}, 1000, 800),
                      drag_crop(start, handle, limit, {0.5, 0.5}, {0.55, 0.6}, 1000, 800))
                << crop_handle_name(handle) << " " << given;
        }
    }
}

TEST(CropDrag, LockedEdgeShiftsAwayFromTheEdgeThenStops) {
    const double W = 1000, H = 500;
    // Touches the top edge, not the bottom one; 200 x 100 pixels, aspect 2.
    const CropGeometry start{{0.1, 0.0, 0.3, 0.2}, 0};
    const CropGeometry grown = drag_crop(start, CropHandle::Right, 2.0, {0.3, 0.1}, {0.5, 0.1}, W, H);
    // 400 x 200 wanted; centred at y = 50 it would stick out above, so it shifts down to y0 = 0.
    expect_rect_px(grown.rect, {100, 0, 500, 200}, W, H, 1e-6);

    // In a wider image, pulled much further: the height stops at the image height.
    const CropGeometry narrow{{0.05, 0.0, 0.15, 0.2}, 0};
    const CropGeometry tall = drag_crop(narrow, CropHandle::Right, 2.0, {0.15, 0.1}, {1.0, 0.1}, 2000, 500);
    // The sideways shift is searched on a grid of H/128, so the height ends within one grid step
    // of the full height.
    const double height = tall.rect.height() * 500;
    EXPECT_LE(height, 500.0);
    EXPECT_GT(height, 500.0 - 500.0 / 128);
    EXPECT_GE(tall.rect.y0, 0.0);
    EXPECT_NEAR(tall.rect.x0 * 2000, 100, 1e-9);
    EXPECT_NEAR(tall.rect.width() * 2000, 2 * height, 1e-6);
}

TEST(CropDrag, LockedAspectThatCannotFitLeavesTheCrop) {
    // Aspect 20 needs at least 0.4 * 1000 = 400 px of width; from the anchor at x = 900 toward the
    // right only 100 px remain, and a corner drag does not shift.
    const CropGeometry start{{0.9, 0.1, 0.95, 0.5}, 0};
    const CropGeometry got =
        drag_crop(start, CropHandle::TopRight, 20.0, {0.95, 0.1}, {0.97, 0.05}, 1000, 1000);
    EXPECT_EQ(got, start);
    // The same drag without a locked aspect does move the corner.
    EXPECT_NE(drag_crop(start, CropHandle::TopRight, std::nullopt, {0.95, 0.1}, {0.97, 0.05}, 1000, 1000),
              start);
}

TEST(CropDrag, TurnedCropsStayInside) {
    const double W = 1200, H = 800;
    const CropGeometry start = crop::crop_fit_angle(1.5, W, H, -12);
    for (int h = 0; h < 9; ++h) {
        const auto handle = static_cast<CropHandle>(h);
        for (std::optional<double> aspect : {std::optional<double>{}, std::optional<double>{1.5}}) {
            const CropGeometry got = drag_crop(start, handle, aspect, {0.5, 0.5}, {0.9, 0.05}, W, H);
            EXPECT_TRUE(CropGeometry::is_within_image(got, W, H)) << crop_handle_name(handle);
            EXPECT_EQ(got.angle, -12);
        }
    }
}

}  // namespace
}  // namespace crop_test
}  // namespace vm::geom

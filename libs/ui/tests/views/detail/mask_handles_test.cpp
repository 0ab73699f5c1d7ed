// The loupe's mask handles apart from drawing: the hit test's priorities, the shapes that handle drags
// make, pins and brush rings; one row per case.

#include <gtest/gtest.h>

#include <ui/views/detail/mask_handles.hpp>

namespace vm::ui::views::detail {
namespace {

using develop::shape::Brush;
using develop::shape::Linear;
using develop::shape::Radial;

TEST(MaskHandles, HitTestPrefersTheSelectedMaskThenTheNearer) {
    const std::vector<Handle> handles{{0, 1, kPin, 100, 100}, {0, 2, kPin, 104, 100}, {1, 2, kPin, 102, 100}};
    const struct {
        float x;
        std::optional<std::uint32_t> selected;
        std::optional<std::size_t> want;  // the index in `handles`
    } cases[] = {
        {100, 1, 0},              // the selected mask's pin although another is as near
        {106, 1, 0},              // the selected mask's pin although another is nearer
        {106, 2, 1},              // both of the selected mask: the nearer
        {100, std::nullopt, 0},   // nothing selected: the nearest
        {103, std::nullopt, 1},   // 1 point from the second and the third: the earlier of equals
        {120, std::nullopt, {}},  // out of reach
        {113.9f, 2, 1},           // just within 10 points
    };
    for (const auto& c : cases) {
        const auto hit = hit_test(handles, c.x, 100, c.selected);
        ASSERT_EQ(hit.has_value(), c.want.has_value()) << c.x;
        if (!hit) continue;
        const Handle& want = handles[*c.want];
        EXPECT_EQ(std::make_pair(hit->mask, hit->component), std::make_pair(want.mask, want.component))
            << c.x;
    }
}

TEST(MaskHandles, RadialDragsResizeRotateMoveAndSnapToACircle) {
    const Radial start{{0.5, 0.5}, 0.2, 0.1, 0.0, 50.0, true};
    const Proportions even{1.0, 1.0};
    const struct {
        std::uint8_t code;
        geom::Point cur;
        bool alt;
        Radial want;
    } cases[] = {
        {1, {0.8, 0.5}, false, {{0.5, 0.5}, 0.3, 0.1, 0.0, 50.0, true}},
        {1, {0.8, 0.5}, true, {{0.5, 0.5}, 0.3, 0.15, 0.0, 50.0, true}},        // proportions kept
        {1, {0.603, 0.5}, false, {{0.5, 0.5}, 0.103, 0.103, 0.0, 50.0, true}},  // within 5 %: a circle
        {3, {0.5, 0.5}, false, {{0.5, 0.5}, 0.01, 0.1, 0.0, 50.0, true}},       // never below 0.01
        {2, {0.5, 0.75}, false, {{0.5, 0.5}, 0.2, 0.25, 0.0, 50.0, true}},
        {4, {0.5, 0.3}, true, {{0.5, 0.5}, 0.4, 0.2, 0.0, 50.0, true}},
        {kKnob, {0.5, 0.9}, false, {{0.5, 0.5}, 0.2, 0.1, 90.0, 50.0, true}},
        {kPin, {0.6, 0.4}, false, {{0.6, 0.4}, 0.2, 0.1, 0.0, 50.0, true}},  // pressed at the centre
    };
    for (const auto& c : cases) {
        const auto got = std::get<Radial>(dragged_shape(start, c.code, c.cur, {0.5, 0.5}, even, c.alt));
        EXPECT_NEAR(got.center.x, c.want.center.x, 1e-9) << int(c.code);
        EXPECT_NEAR(got.center.y, c.want.center.y, 1e-9) << int(c.code);
        EXPECT_NEAR(got.rx, c.want.rx, 1e-9) << int(c.code) << " alt " << c.alt;
        EXPECT_NEAR(got.ry, c.want.ry, 1e-9) << int(c.code) << " alt " << c.alt;
        EXPECT_NEAR(got.angle, c.want.angle, 1e-3) << int(c.code);
        EXPECT_EQ(got.feather, 50.0);
        EXPECT_TRUE(got.invert);
    }
}

TEST(MaskHandles, DragsStartFromTheStartShapeSoReturningGivesItBack) {
    const Linear line{{0.2, 0.2}, {0.8, 0.8}};
    const geom::Point origin{0.5, 0.5};
    const Proportions g = proportions(300, 200);
    EXPECT_EQ(std::get<Linear>(dragged_shape(line, kLinearStart, {0.1, 0.3}, origin, g, false)),
              (Linear{{0.1, 0.3}, {0.8, 0.8}}));
    EXPECT_EQ(std::get<Linear>(dragged_shape(line, kLinearEnd, {0.9, 0.7}, origin, g, false)),
              (Linear{{0.2, 0.2}, {0.9, 0.7}}));
    const auto moved = std::get<Linear>(dragged_shape(line, kPin, {0.6, 0.5}, origin, g, false));
    EXPECT_NEAR(moved.start.x, 0.3, 1e-12);
    EXPECT_NEAR(moved.end.x, 0.9, 1e-12);
    EXPECT_EQ(dragged_shape(line, kPin, origin, origin, g, false), develop::MaskShape{line});
    Brush brush;
    brush.strokes.push_back({{{0.1, 0.1}, {0.2, 0.2}}});
    const auto b = std::get<Brush>(dragged_shape(brush, kPin, {0.6, 0.6}, origin, g, false));
    EXPECT_NEAR(b.strokes[0].points[1].x, 0.3, 1e-12);
    const develop::MaskShape sky = develop::shape::Sky{};
    EXPECT_EQ(dragged_shape(sky, kPin, {0.9, 0.9}, origin, g, false), sky);
}

TEST(MaskHandles, PinsProportionsAndBrushRings) {
    Brush erasing;
    erasing.strokes.push_back({{{0.1, 0.1}}, 0.03, 50, 100, 100, true});
    EXPECT_FALSE(brush_pin(erasing)) << "erase strokes only: no pin";
    erasing.strokes.push_back({{{0.4, 0.6}, {0.5, 0.6}}});
    ASSERT_TRUE(brush_pin(erasing));
    EXPECT_EQ(*brush_pin(erasing), (geom::Point{0.4, 0.6})) << "the first painting stroke";
    const Proportions g = proportions(1000, 500);
    EXPECT_DOUBLE_EQ(g.gx, 1.0);
    EXPECT_DOUBLE_EQ(g.gy, 2.0);
    // A circle of radius 0.1 long-side units is 0.2 of the short side high.
    const Radial circle{{0.5, 0.5}, 0.1, 0.1, 0.0, 0.0, false};
    EXPECT_NEAR(radial_point(circle, 90.0, g).y, 0.7, 1e-12);
    EXPECT_NEAR(knob_point(circle, g).x, 0.68, 1e-12);
    EXPECT_DOUBLE_EQ(brush_radius(0.03, 1000, 600), 30.0);
    EXPECT_DOUBLE_EQ(feather_radius(30.0, 100.0), 1.5) << "5 % of the outer radius at most feather";
    EXPECT_DOUBLE_EQ(feather_radius(30.0, 50.0), 15.0);
}

}  // namespace
}  // namespace vm::ui::views::detail

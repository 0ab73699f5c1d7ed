// The resizable side panel: its width limits, and its edge dragged in a GUI context without a window.

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <limits>
#include <ui/kit/input.hpp>
#include <ui/kit/resizable_side.hpp>
#include <ui/kit/widgets.hpp>

#include "gui_fixture.hpp"

namespace vm::ui::kit {
namespace {

constexpr kit::side::WidthRange kSidebar{200.0f, 268.0f, 480.0f};
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ResizableSideWidth, LimitsTable) {
    struct Case {
        float avail;   // free width of the window
        float other;   // kept for the opposite panel
        float stored;  // width in the UI state
        float maxw;
        float shown;
    };
    const Case cases[] = {
        {1600, 0, 268, 480, 268},   // plenty of room
        {1600, 0, 900, 480, 480},   // stored above the maximum
        {1600, 0, 50, 480, 200},    // stored below the minimum
        {1600, 0, kNan, 480, 268},  // not a number: the default
        {1600, 0, kInf, 480, 268},  // infinite: the default
        {700, 0, 400, 340, 340},    // the rest of the window keeps 360
        {900, 300, 400, 240, 240},  // and the opposite panel its width
        {400, 0, 268, 200, 200},    // narrow window: still 200
        {100, 0, 480, 200, 200},    // narrower than the panel itself
        {400, 270, 300, 200, 200},  // opposite panel leaves less than nothing
    };
    for (const auto& c : cases) {
        const float maxw = kit::side::usable_max(kSidebar, c.avail, c.other);
        EXPECT_EQ(maxw, c.maxw) << c.avail << " " << c.other;
        EXPECT_EQ(kit::side::shown_width(kSidebar, c.stored, maxw), c.shown) << c.avail << " " << c.stored;
    }
}

TEST(ResizableSideWidth, DraggedTable) {
    const kit::Rect avail{100, 40, 1300, 900};
    struct Case {
        bool left;
        float pointer_x;
        float maxw;
        float width;
    };
    const Case cases[] = {
        {true, 400, 480, 300},   {true, 400.5f, 480, 301}, {true, 400.49f, 480, 300},
        {true, 2000, 480, 480},  {true, 2000, 340, 340},   {true, 150, 480, 200},
        {true, -50, 480, 200},   {false, 1000, 480, 300},  {false, 999.5f, 480, 301},
        {false, 1290, 480, 200}, {false, 0, 480, 480},     {false, 0, 250, 250},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kit::side::dragged_width(c.left, avail, c.pointer_x, kSidebar, c.maxw), c.width)
            << c.left << " " << c.pointer_x << " " << c.maxw;
    EXPECT_EQ(kit::side::side_rect(true, avail, 300), (kit::Rect{100, 40, 400, 900}));
    EXPECT_EQ(kit::side::side_rect(false, avail, 300), (kit::Rect{1000, 40, 1300, 900}));
}

// Frames of one side panel over the whole display, the stored width updated from every report.
struct SideFrames {
    testing::Gui gui;
    kit::input::InputFeed feed;
    bool left = true;
    float stored = 268.0f;
    float display_width = 1600.0f;
    float other = 0.0f;
    int body_calls = 0;
    int reports = 0;
    kit::widgets::Registry names;

    void frame() {
        gui.ctx.make_current();
        ImGui::GetIO().DisplaySize = ImVec2(display_width, 800);
        feed.feed();
        gui.frame([&] {
            const kit::Rect avail{0, 0, display_width, 800};
            const auto out = kit::side::resizable_side(left, "side_panel", avail,
                                                       kit::side::PanelFrame{Rgba{6, 11, 38}, Rgba{1, 2, 11}},
                                                       kSidebar, stored, other, [&] { ++body_calls; });
            if (out.changed) {
                stored = out.width;
                ++reports;
            }
            names = kit::widgets::take_registry();
        });
    }
    void settle() {
        do frame();
        while (!feed.empty());
        frame();
    }
    kit::Rect panel() const {
        const auto* e = kit::widgets::find(names, "panel:side_panel");
        return e ? e->rect : kit::Rect{};
    }
    // Presses on the inner edge, moves the pointer to `x` and releases there.
    void drag_edge_to(float x) {
        const kit::Rect p = panel();
        const float edge = left ? p.max_x - 2.0f : p.min_x + 2.0f;
        feed.push(kit::input::PointerMove{edge, 400});
        settle();
        feed.push(kit::input::PointerButton{0, true, 0});
        settle();
        for (int step = 1; step <= 4; ++step) {
            feed.push(kit::input::PointerMove{edge + (x - edge) * static_cast<float>(step) / 4.0f, 400});
            settle();
        }
        feed.push(kit::input::PointerButton{0, false, 0});
        settle();
    }
};

TEST(ResizableSidePanel, DrawsAtStoredWidthAndDragsWithinLimits) {
    struct Case {
        bool left;
        float display;
        float stored;
        float drag_to;
        float shown;    // before the drag
        float dragged;  // after it
    };
    const Case cases[] = {
        {true, 1600, 268, 5000, 268, 480},   // far right stops at 480
        {true, 700, 268, 5000, 268, 340},    // … or at the free width − 360
        {true, 400, 268, 5000, 200, 200},    // narrow window: still 200
        {true, 1600, 300, 10, 300, 200},     // far left stops at 200
        {true, 1600, 268, 350, 268, 350},    // in between: where the pointer is
        {false, 1600, 268, -900, 268, 480},  // right panel, dragged far left
        {false, 1600, 268, 1300, 268, 300},
    };
    for (const auto& c : cases) {
        SideFrames f;
        f.left = c.left;
        f.display_width = c.display;
        f.stored = c.stored;
        f.settle();
        EXPECT_GT(f.body_calls, 0);
        EXPECT_EQ(f.reports, 0) << "no report without a drag";
        EXPECT_FLOAT_EQ(f.panel().width(), c.shown) << c.display << " " << c.stored;
        EXPECT_FLOAT_EQ(c.left ? f.panel().min_x : f.panel().max_x, c.left ? 0.0f : c.display);
        f.drag_edge_to(c.drag_to);
        EXPECT_GT(f.reports, 0) << c.display << " " << c.drag_to;
        EXPECT_FLOAT_EQ(f.stored, c.dragged) << c.display << " " << c.drag_to;
        EXPECT_FLOAT_EQ(f.panel().width(), c.dragged);
    }
}

TEST(ResizableSidePanel, PressWithoutMovingReportsNothing) {
    SideFrames f;
    f.settle();
    const kit::Rect p = f.panel();
    f.feed.push(kit::input::PointerMove{p.max_x - 2.0f, 400});
    f.feed.push(kit::input::PointerButton{0, true, 0});
    f.settle();
    f.feed.push(kit::input::PointerButton{0, false, 0});
    f.settle();
    EXPECT_EQ(f.reports, 0);
    EXPECT_FLOAT_EQ(f.stored, 268.0f);
}

}  // namespace
}  // namespace vm::ui::kit

/*
 * Checks the values the interface is drawn from: colour tokens and style, row height, the rounding
 * of evenly spaced bounds, the rectangles of the window's layout, and the two stores kept between
 * calls, the widget registry and the typed memory. The layout, bounds and memory tests work on
 * plain values. The others need a toolkit context alive first, because style and registry belong
 * to it. Registry entries gather in the context's memory until they are taken, which empties the
 * list.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <ui/kit/fonts.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/layout.hpp>
#include <ui/shell/state.hpp>

#include "gui_fixture.hpp"

namespace vm::ui::kit {
namespace {

// The bars' sizes and the canvases' colours the tokens give are those the layout draws with
// (Layout.PanelsTakeTheirTokenSizesInDrawingOrder).
TEST(Theme, TokensBeforeApplyAreTheTokensAfterIt) {
    testing::Gui gui;
    const Tokens before = Tokens::get();
    theme::apply();
    const Tokens after = Tokens::get();
    EXPECT_TRUE(before == after);
    // The toolkit's own window fill follows the panel token.
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    // Compared as packed bytes, since the style holds floats and the token whole channel values.
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(bg), after.panel_fill.packed());
}

// Interactive rows are 22 points high, also when the theme is applied before the atlas is built (as
// the window does on its first frame) and outside a frame.
TEST(Theme, InteractiveRowsAre22PointsHigh) {
    // Declared outside the loop so that the atlas outlives the context that borrows it.
    ImFontAtlas unbuilt;
    kit::fonts::install(unbuilt);
    for (ImFontAtlas* atlas : {&unbuilt, &testing::shared_atlas()}) {
        // A new context for each atlas, so the second pass can't succeed on the style left by the
        // first.
        toolkit::Context ctx(atlas);
        theme::apply();
        // ImGui makes a framed row as high as its text plus the padding above and below: with 13
        // for the text, the padding has to be 4.5.
        EXPECT_FLOAT_EQ(ImGui::GetStyle().FramePadding.y * 2.0f + 13.0f, 22.0f);
    }
}

TEST(Theme, MireBoundsFallOnWholePoints) {
    const auto wide = theme::mire_bounds(0.0f, 700.0f);
    for (std::size_t k = 0; k < wide.size(); ++k) EXPECT_EQ(wide[k], 100.0f * static_cast<float>(k));
    // Each bound is rounded from its exact place, so errors don't add up: a step is 10/7, giving
    // 6.43 to 6, 7.86 to 8, 9.29 to 9 and so on. The ends stay exact, and the widths alternate
    // between 1 and 2.
    EXPECT_EQ(theme::mire_bounds(5.0f, 10.0f), (std::array<float, 8>{5, 6, 8, 9, 11, 12, 14, 15}));
}

// One window state and what it must give: the fields up to `problem` go in, `central` and
// `central_fill`'s colour come out.
struct LayoutRow {
    const char* what;
    shell::ViewMode view;
    bool fullscreen;
    bool left;
    shell::RightPanel right;
    bool presets;
    bool problem;
    kit::Rect central;
    Rgba fill;
};

TEST(Layout, PanelsTakeTheirTokenSizesInDrawingOrder) {
    const Tokens t;
    // Written out instead of read from the tokens, so a changed token shows up here.
    const Rgba grid{1, 2, 11};
    const Rgba photo{3, 6, 24};
    const LayoutRow rows[] = {
        {"detail with the edit panel",
         shell::ViewMode::detail,
         false,
         false,
         shell::RightPanel::edit,
         false,
         false,
         {0, 42, 1600 - 48 - 270, 1000 - 48},
         photo},
        {"grid, sidebar, no right panel",
         shell::ViewMode::photoGrid,
         false,
         true,
         shell::RightPanel::none,
         false,
         false,
         {268, 42, 1600 - 48, 1000 - 48},
         grid},
        {"presets beside the right panel",
         shell::ViewMode::compare,
         false,
         false,
         shell::RightPanel::edit,
         true,
         false,
         {0, 42, 1600 - 48 - 270 - 270, 1000 - 48},
         photo},
        {"library problem banner",
         shell::ViewMode::people,
         false,
         false,
         shell::RightPanel::none,
         false,
         true,
         {0, 42 + shell::kBannerHeight, 1600 - 48, 1000 - 48},
         grid},
        {"full screen: the central view alone",
         shell::ViewMode::photoGrid,
         true,
         true,
         shell::RightPanel::edit,
         true,
         true,
         {0, 0, 1600, 1000},
         Rgba{0, 0, 0}},
    };
    for (const auto& r : rows) {
        // Starts from the defaults for each row, so no panel stays open from the row before.
        shell::UiState s = shell::UiState::make_default();
        s.view = r.view;
        s.fullscreen = r.fullscreen;
        s.leftPanel = r.left;
        s.right = r.right;
        s.presets = r.presets;
        const shell::Layout l = shell::compute_layout(s, t, 1600, 1000, r.problem);
        EXPECT_EQ(l.central, r.central) << r.what;
        EXPECT_EQ(l.central_fill, r.fill) << r.what;
        EXPECT_EQ(l.top_bar.has_value(), !r.fullscreen) << r.what;
        if (!r.fullscreen) {
            EXPECT_EQ(*l.top_bar, (kit::Rect{0, 0, 1600, 42})) << r.what;
            // The bottom bar runs only between the side panels.
            EXPECT_EQ(l.bottom_bar->min_x, r.central.min_x) << r.what;
            EXPECT_EQ(l.bottom_bar->max_x, r.central.max_x) << r.what;
            EXPECT_EQ(l.bottom_bar->height(), 48.0f) << r.what;
            // The strip reaches the window's bottom, beside the bottom bar and not above it; only
            // the banner moves its top.
            EXPECT_EQ(*l.strip,
                      (kit::Rect{1600 - 48, 42 + (r.problem ? shell::kBannerHeight : 0), 1600, 1000}))
                << r.what;
        } else {
            EXPECT_FALSE(l.bottom_bar || l.left || l.right || l.strip) << r.what;
        }
    }
}

TEST(WidgetRegistry, TakenWholeEachFrameAndTheLastOfANameWins) {
    testing::Gui gui;
    kit::widgets::add(std::string("button:a-b:c"), kit::Rect{0, 0, 1, 1});
    kit::widgets::add(std::string_view("button:ok"), kit::Rect{1, 1, 2, 2});
    kit::widgets::add(std::string("button:ok"), kit::Rect{3, 3, 4, 4});
    const kit::widgets::Registry r = kit::widgets::take_registry();
    // Both entries named "button:ok" are kept; the later one wins at lookup, not when it is added.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(kit::widgets::find(r, "button:ok")->rect, (kit::Rect{3, 3, 4, 4}));
    EXPECT_EQ(kit::widgets::find(r, "button:a-b:c")->rect, (kit::Rect{0, 0, 1, 1}));
    EXPECT_EQ(kit::widgets::find(r, "button:a"), nullptr);  // whole names only
    EXPECT_TRUE(kit::widgets::take_registry().empty());
    // The list lives in the context's memory under the name "vm-registry".
    kit::widgets::add(std::string("x"), kit::Rect{});
    // One entry, because the take above emptied the list.
    EXPECT_EQ(toolkit::memory().find<kit::widgets::Registry>(kit::memory_key("vm-registry"))->size(), 1u);
}

TEST(Memory, CloneCopiesEveryTypedValue) {
    Memory m;
    m.insert<int>(1, 5);
    m.insert<std::string>(1, "five");  // same key, another type: a separate value
    Memory c = m.clone();
    *m.find<int>(1) = 6;
    // The clone was made before the original changed to 6, so it must still hold 5.
    EXPECT_EQ(*c.find<int>(1), 5);
    EXPECT_EQ(*c.find<std::string>(1), "five");
    // The type is part of the lookup: key 1 holds an int and a string, but no double.
    EXPECT_EQ(c.find<double>(1), nullptr);
}

}  // namespace
}  // namespace vm::ui::kit

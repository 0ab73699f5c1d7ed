// The in-window menu bar and its levels in GUI contexts without a window, driven by pointer events.

#include <gtest/gtest.h>
#include <imgui.h>

#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/menus/menu_bar_view.hpp>
#include <ui/shell/menus/menu_level.hpp>
#include <ui/shell/menus/menubar.hpp>

#include "gui_fixture.hpp"

namespace vm::ui::shell::menubar {
namespace {

// Drives a whole application through simulated frames and checks the menu bar by the widgets each
// frame leaves behind. Pointer events wait in a feed until the next frame takes them, runs the
// application's logic and then draws its interface. Tests look widgets up by name ("menu:View" for
// a title, "menu-level:1" for an open level, "menusub:Edit" for a submenu row), take their
// rectangles and aim the next event there. A lookup therefore shows the last finished frame, so
// events need frames after them before anything is checked. Two tests need no pointer: a table of
// list heights and a comparison of bar widths.
struct BarFrames {
    testing::Gui gui;
    std::shared_ptr<shell::FrameWaker> waker = std::make_shared<shell::FrameWaker>();
    shell::VelmoraApp app;
    kit::input::InputFeed feed;
    double now = 0.0;
    ImVec2 size;

    explicit BarFrames(ImVec2 display = ImVec2(1600, 1000))
        : app(
              [] {
                  auto s = std::make_unique<engine::Session>();
                  engine::demo::load(*s);
                  return s;
              }(),
              shell::UiState::make_default(), waker),
          size(display) {
        app.state().language = kit::Locale::En;
        frames(2);  // fonts and theme
    }
    // The order matters: input is taken from the feed before the logic sees it, and the logic runs
    // before the interface is drawn. Time advances by a fixed sixtieth of a second, so hover and
    // scroll timing does not depend on the machine's speed.
    void frame() {
        now += 1.0 / 60.0;
        gui.ctx.make_current();
        ImGui::GetIO().DisplaySize = size;
        const auto in = feed.feed();
        app.logic(now, in);
        gui.frame([&] { app.ui(); });
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    // Null when the last frame reported no such widget, which is how the tests check that a menu
    // is closed.
    const kit::widgets::Entry* widget(std::string_view name) const {
        return kit::widgets::find(app.widgets(), name);
    }
    static ImVec2 centre(const kit::Rect& r) {
        return ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2);
    }
    void move_to(ImVec2 p) {
        feed.push(kit::input::PointerMove{p.x, p.y});
        frames(3);
    }
    // A press and a release at `p`, then frames for the menus to settle.
    void click_at(ImVec2 p) {
        // The move comes first so that the press lands at `p` and not where the pointer was. All
        // three events are queued before the first of the four frames runs.
        feed.push(kit::input::PointerMove{p.x, p.y});
        feed.push(kit::input::PointerButton{0, true, 0});
        feed.push(kit::input::PointerButton{0, false, 0});
        frames(4);
    }
    // A failed ASSERT leaves just this function: the test is marked as failed but goes on without
    // the click, so later checks may fail as a consequence.
    void click(std::string_view name) {
        const auto* w = widget(name);
        ASSERT_NE(w, nullptr) << name;
        click_at(centre(w->rect));
    }
    // Depth 1 is the menu opened from the bar, depth 2 a submenu beside one of its rows.
    bool open(std::uint32_t depth = 1) const {
        return widget("menu-level:" + std::to_string(depth)) != nullptr;
    }
};

TEST(MenuBarFrames, ClickOpensHoverSwitchesAndAClickOnTheTitleCloses) {
    BarFrames f;
    for (const auto title : kTitles) EXPECT_NE(f.widget("menu:" + std::string(title)), nullptr) << title;
    EXPECT_EQ(f.widget("menu:all"), nullptr);
    EXPECT_FALSE(f.open());
    // Hovering alone opens nothing.
    f.move_to(BarFrames::centre(f.widget("menu:View")->rect));
    EXPECT_FALSE(f.open());
    f.click("menu:View");
    ASSERT_TRUE(f.open());
    const float view_left = f.widget("menu-level:1")->rect.min_x;
    EXPECT_NEAR(view_left, f.widget("menu:View")->rect.min_x, 16.0f);
    // Hovering Photo switches to its menu.
    f.move_to(BarFrames::centre(f.widget("menu:Photo")->rect));
    // Both menus use the name "menu-level:1", so being open does not prove the switch. The left
    // edge, now near Photo's title, and a row that belongs to Photo do.
    ASSERT_TRUE(f.open());
    EXPECT_NEAR(f.widget("menu-level:1")->rect.min_x, f.widget("menu:Photo")->rect.min_x, 16.0f);
    EXPECT_NE(f.widget("menusub:Set Rating"), nullptr);
    // A click on the hover-opened title keeps it open; a second click closes it.
    f.click("menu:Photo");
    EXPECT_TRUE(f.open());
    EXPECT_NE(f.widget("menusub:Set Rating"), nullptr);
    f.click("menu:Photo");
    EXPECT_FALSE(f.open());
    // A click opens, a click on the same title closes.
    f.click("menu:View");
    EXPECT_TRUE(f.open());
    f.click("menu:View");
    EXPECT_FALSE(f.open());
}

TEST(MenuBarFrames, ChoosingAnItemRunsItAndClosesTheMenu) {
    BarFrames f(ImVec2(1600, 1400));  // tall enough for View without strips
    // Starting in the detail view makes the later change to the grid proof that the item ran.
    ASSERT_EQ(f.app.state().view, shell::ViewMode::detail);
    f.click("menu:View");
    ASSERT_TRUE(f.open());
    // The first row of View is "Photo Grid".
    const kit::Rect level = f.widget("menu-level:1")->rect;
    // Item rows are hit by position: half a row below the level's top is the middle of the first
    // row.
    f.click_at(ImVec2(level.min_x + 60, level.min_y + ImGui::GetFrameHeight() / 2));
    EXPECT_EQ(f.app.state().view, shell::ViewMode::photoGrid);
    EXPECT_FALSE(f.open());
    // A submenu opens beside its row on hover; its item runs with its parameters.
    f.click("menu:Photo");
    f.move_to(BarFrames::centre(f.widget("menusub:Set Rating")->rect));
    ASSERT_TRUE(f.open(2));
    const kit::Rect ratings = f.widget("menu-level:2")->rect;
    // The submenu must start well to the right of its row's left edge, not on top of it.
    EXPECT_GE(ratings.min_x, f.widget("menusub:Set Rating")->rect.min_x + 100);
    const auto active = f.app.session().active();
    ASSERT_TRUE(active);
    const float row = ImGui::GetFrameHeight();
    // Row 0 is "None", so row 3 is three stars. With rows 20 high the point is 62 below the top,
    // two units into the row that spans 60 to 80. Moving there first gives the submenu three
    // frames under the pointer before the press.
    f.move_to(ImVec2(ratings.min_x + 60, ratings.min_y + 3 * row + 2));  // ★★★
    f.click_at(ImVec2(ratings.min_x + 60, ratings.min_y + 3 * row + 2));
    EXPECT_EQ(f.app.session().catalog().photo(*active)->rating, 3);
    // Checks level 1, so the choice in the submenu has closed the parent menu too.
    EXPECT_FALSE(f.open());
}

TEST(MenuBarFrames, TooNarrowABarIsOneMenuButton) {
    BarFrames f(ImVec2(300, 700));
    EXPECT_NE(f.widget("menu:all"), nullptr);
    EXPECT_EQ(f.widget("menu:File"), nullptr);
    f.click("menu:all");
    ASSERT_TRUE(f.open());
    // The six titles become submenu rows of the single menu, so their own items open one level
    // deeper, at depth 2.
    for (const auto title : kTitles) EXPECT_NE(f.widget("menusub:" + std::string(title)), nullptr) << title;
    f.move_to(BarFrames::centre(f.widget("menusub:Edit")->rect));
    EXPECT_TRUE(f.open(2));
    f.click("menu:all");
    EXPECT_FALSE(f.open());
}

TEST(MenuBarFrames, ATallMenuInAShortWindowScrollsWhileTheStripIsHovered) {
    BarFrames f(ImVec2(1600, 560));
    f.click("menu:File");
    ASSERT_TRUE(f.open());
    const kit::Rect level = f.widget("menu-level:1")->rect;
    EXPECT_LE(level.max_y, 560.0f - shell::menu_level::kEdgeGap);
    // The strips are reported as buttons, enabled in the directions the list can scroll.
    const auto node = [&](std::string_view label) -> const kit::access::Node* {
        // Gives the first node whose label matches exactly, leading spaces included, or null.
        for (const auto& n : f.app.access_nodes())
            if (n.label == label) return &n;
        return nullptr;
    };
    ASSERT_NE(node("Scroll menu up"), nullptr);
    ASSERT_NE(node("Scroll menu down"), nullptr);
    // A freshly opened list stands at its top, so there is nothing to scroll up to.
    EXPECT_FALSE(node("Scroll menu up")->enabled);
    EXPECT_TRUE(node("Scroll menu down")->enabled);
    EXPECT_NE(node("      Quit Kestrane Ruzidav"), nullptr) << "item rows with their row text";
    // Resting on the lower strip scrolls: the submenu rows move up.
    const float before = f.widget("menusub:Previews")->rect.min_y;
    // Half a strip's height inside the level's bottom edge is the middle of the lower strip. No
    // button is pressed.
    f.move_to(ImVec2(BarFrames::centre(level).x, level.max_y - shell::menu_level::kStripHeight / 2));
    f.frames(10);
    const float after = f.widget("menusub:Previews")->rect.min_y;
    EXPECT_LT(after, before - 20.0f);
    // Resting on the upper strip scrolls back.
    f.move_to(ImVec2(BarFrames::centre(level).x, level.min_y + shell::menu_level::kStripHeight / 2));
    // Far more frames than the way down took, so the list has time to reach its top and must stop
    // there: the row returns to its first position without overshooting.
    f.frames(30);
    EXPECT_NEAR(f.widget("menusub:Previews")->rect.min_y, before, 0.5f);
    // A tall window shows the whole menu without strips.
    BarFrames tall;
    tall.click("menu:File");
    ASSERT_TRUE(tall.open());
    EXPECT_GT(tall.widget("menu-level:1")->rect.height(), level.height());
}

TEST(MenuLevel, HeightTable) {
    using shell::menu_level::Anchor;
    using shell::menu_level::list_height;
    struct Case {
        const char* name;
        float top, bottom;
        std::optional<float> limit, content;
        std::optional<Anchor> anchor;
        std::uint32_t depth;
        float expected;
    };
    const float extra = 2 * shell::menu_level::kMenuMargin + 2;
    // In these rows 6 is kept free at each window end and below the limit: a limit of 42 puts the
    // top at 48, the bottom is 994, and 946 less `extra` remains. At depth 2 a row at 900 to 920
    // has 994 - 900 = 94 below it. Content of 50 fits there; content of 300 does not and gets the
    // room above, 920 - 48 = 872, measured to the row's bottom edge. Windows too short or not
    // finite give 64.
    const Case cases[] = {
        {"whole window", 0, 1000, std::nullopt, std::nullopt, std::nullopt, 1, 1000 - 12 - extra},
        {"below the bar", 0, 1000, 42.0f, std::nullopt, std::nullopt, 1, 1000 - 6 - 48 - extra},
        {"too short: 64", 0, 60, std::nullopt, std::nullopt, std::nullopt, 1, 64},
        {"not finite", 0, std::numeric_limits<float>::infinity(), std::nullopt, std::nullopt, std::nullopt, 1,
         64},
        {"anchor ignored at depth 1", 0, 1000, 42.0f, 100.0f, Anchor{{0, 900, 10, 920}, 0}, 1,
         1000 - 54 - extra},
        {"room below the row", 0, 1000, 42.0f, 100.0f, Anchor{{0, 500, 10, 520}, 0}, 2, 994 - 500 - extra},
        {"room above when it does not fit below", 0, 1000, 42.0f, 300.0f, Anchor{{0, 900, 10, 920}, 0}, 2,
         920 - 48 - extra},
        {"fits below: below", 0, 1000, 42.0f, 50.0f, Anchor{{0, 900, 10, 920}, 0}, 2, 94 - extra},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(list_height(c.top, c.bottom, c.limit, c.content, c.anchor, c.depth), c.expected)
            << c.name;
}

TEST(MenuBarFrames, BarWidthDiffersByLanguage) {
    BarFrames f;
    f.gui.ctx.make_current();
    kit::i18n::set_language(kit::Locale::En);
    const float english = shell::menubar::bar_width();
    kit::i18n::set_language(kit::Locale::Fr);
    const float french = shell::menubar::bar_width();
    // The language is shared by the whole process, so it is put back for the tests that follow.
    kit::i18n::set_language(kit::Locale::En);
    EXPECT_NE(english, french);
    // Padding for six titles alone is the lower bound; the text must add to it.
    EXPECT_GT(english, 6 * kTitlePadding);
}

}  // namespace
}  // namespace vm::ui::shell::menubar

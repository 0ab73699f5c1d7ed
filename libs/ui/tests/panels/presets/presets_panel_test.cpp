// The presets panel: its grouping and menu rules as tables, and the panel drawn in frames without a
// window over the demo library (clicks, the Amount slider's re-application, hover previews).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <develop/controls.hpp>
#include <develop/presets.hpp>
#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/locale.hpp>
#include <ui/panels/presets/presets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/state.hpp>

#include "widget_frames.hpp"

namespace vm::ui::panels::presets {
namespace {

// Checks the presets panel at two levels: its pure rules (grouping, move targets, captions) on
// hand-made lists, and the drawn panel on the demo library. The drawn tests share a fixture that
// clears the hover preview before each frame, so a preview still present afterwards was set by the
// panel in that frame. Pointer moves and clicks go in through the frame helper, and the results
// are read from the undo history, the photo's settings and the app's state.
develop::Preset preset(std::string id, std::string group, bool builtin = false) {
    develop::Preset p;
    p.id = id;
    p.name = std::move(id);
    p.group = std::move(group);
    p.builtin = builtin;
    return p;
}

TEST(PresetsPanel, GroupsSortByRawBytesAndKeepListOrderInside) {
    const std::vector<develop::Preset> list{preset("a", "alpha"),      preset("b", "Zed"),
                                            preset("c", "Beta", true), preset("d", "Zed"),
                                            preset("e", "Beta"),       preset("f", "alpha")};
    const auto groups = panels::presets::grouped(list);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].name, "Beta");
    EXPECT_FALSE(groups[0].user) << "one built-in preset makes the group a built-in one";
    // Members are indices into the input list, not copies: "c" and "e" sit at 2 and 4 and keep
    // that order.
    EXPECT_EQ(groups[0].members, (std::vector<std::size_t>{2, 4}));
    EXPECT_EQ(groups[1].name, "Zed");
    EXPECT_TRUE(groups[1].user);
    EXPECT_EQ(groups[1].members, (std::vector<std::size_t>{1, 3}));
    // Byte order puts B (66) before Z (90) before a (97), so "alpha" comes last.
    EXPECT_EQ(groups[2].name, "alpha") << "lower case after every upper-case initial";
}

TEST(PresetsPanel, MoveToGroupOffersTheOtherUserGroups) {
    struct Case {
        std::vector<develop::Preset> list;
        std::string own;
        std::vector<std::string> offered;
    };
    // "B" holds two presets in the first row and is offered once. In the second, "B" and "b" are
    // separate groups, sorted by byte value. A list without another user group offers nothing.
    const Case cases[] = {
        {{preset("1", "A"), preset("2", "B"), preset("3", "B")}, "A", {"B"}},
        {{preset("1", "b"), preset("2", "B"), preset("3", "a")}, "a", {"B", "b"}},
        {{preset("1", "Color", true)}, "Color", {}},
        {{}, "User Presets", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(panels::presets::move_targets(c.list, c.own), c.offered) << c.own;
}

// French goes first so that the process is left in English for the tests that follow.
TEST(PresetsPanel, CaptionInBothLanguages) {
    kit::i18n::set_language(kit::Locale::Fr);
    EXPECT_EQ(panels::presets::caption("Lueur chaude"), "Paramètre prédéfini : Lueur chaude");
    kit::i18n::set_language(kit::Locale::En);
    EXPECT_EQ(panels::presets::caption("Warm Glow"), "Preset: Warm Glow");
}

// The demo library brings the active photo that the fixture reads on construction.
std::unique_ptr<engine::Session> presets_session() {
    auto s = std::make_unique<engine::Session>();
    engine::demo::load(*s);
    return s;
}

struct PanelFrames : testing::WidgetFrames {
    shell::VelmoraApp app{presets_session(), shell::UiState::make_default(),
                          std::make_shared<shell::FrameWaker>()};
    // Taken once at the start, so value() goes on reading the same photo even after a test clears
    // the selection.
    catalog::PhotoId photo;

    PanelFrames() {
        kit::i18n::set_language(kit::Locale::En);
        app.state().language = kit::Locale::En;
        // Without thumbnails the rows are 26 points high, the height the click test expects.
        app.state().presetThumbs = false;
        photo = *app.session().active();
        panel_width = 270;
        body = [this] {
            // Cleared every frame, or an old preview would hide that the panel no longer asks for
            // one.
            app.state().hoverPreview.reset();
            panels::presets::show(app);
        };
        frames(2);
    }
    engine::Session& s() { return app.session(); }
    // Expects a key the controls know and a photo with settings; the result is dereferenced
    // unchecked.
    double value(std::string_view key) { return *develop::controls::get(*s().develop_of(photo), key); }
};

TEST(PresetsPanel, AClickAppliesAtFullStrengthAndTheAmountReplacesOnlyItsOwnStep) {
    PanelFrames f;
    ASSERT_TRUE(f.has("preset:vm.warm-glow"));
    EXPECT_TRUE(f.has("presetGroup:Color"));
    EXPECT_FLOAT_EQ(f.rect("preset:vm.warm-glow").height(), 26.0f);
    EXPECT_FALSE(f.has("slider:presetAmount"));

    // Counted from here because the demo photo's history need not be empty.
    const std::size_t steps = f.s().undo().size();
    f.click(f.centre(f.rect("preset:vm.warm-glow")));
    ASSERT_EQ(f.s().undo().size(), steps + 1);
    EXPECT_EQ(f.s().undo().back().label, "Preset: Warm Glow");
    EXPECT_EQ(f.value("light.shadows"), 12.0);
    ASSERT_TRUE(f.app.state().toast.has_value());
    EXPECT_EQ(f.app.state().toast->text, "Preset: Warm Glow");
    EXPECT_TRUE(f.has("slider:presetAmount"));

    // At 50 the application replaces its own step: shadows halfway, one step still.
    panels::presets::Applied applied{"vm.warm-glow", 100.0, f.s().undo().size(), f.s().undo().back().label};
    // Half of the full 12 is 6. The amount is applied to the settings from before the preset, not
    // on top of them, and the step is swapped, so the history stays at steps + 1.
    applied = panels::presets::reapply(f.app, applied, 50.0);
    EXPECT_EQ(f.s().undo().size(), steps + 1);
    EXPECT_EQ(f.value("light.shadows"), 6.0);

    // An edit made since: the next amount goes on top and the edit stays.
    json::Value set = json::Value::object();
    set.set("control", "light.exposure");
    set.set("value", 0.8);
    ASSERT_TRUE(f.app.run("develop.set", std::move(set)));
    // The exposure edit made the history steps + 2 long and put its own step last, so the preset's
    // step is no longer the one to replace. Applying again adds a step, giving steps + 3.
    applied = panels::presets::reapply(f.app, applied, 100.0);
    EXPECT_EQ(f.value("light.exposure"), 0.8) << "the edit was undone";
    EXPECT_EQ(f.s().undo().size(), steps + 3);
}

TEST(PresetsPanel, HoverPreviewsAPresetAndStaysOverTheGroupHeaderUntilThePointerLeaves) {
    PanelFrames f;
    // Hovering must show the preset's settings without applying them.
    f.move(f.centre(f.rect("preset:vm.warm-glow")));
    f.settle();
    ASSERT_TRUE(f.app.state().hoverPreview.has_value());
    EXPECT_EQ(f.app.state().hoverPreview->label, "Preset: Warm Glow");
    EXPECT_EQ(f.app.state().hoverPreview->settings->light.shadows, 12.0);
    f.move(f.centre(f.rect("presetGroup:Color")));
    f.settle();
    ASSERT_TRUE(f.app.state().hoverPreview.has_value()) << "kept between rows";
    EXPECT_EQ(f.app.state().hoverPreview->label, "Preset: Warm Glow");
    // The panel is 270 wide, so x = 600 is well outside it.
    f.move(ImVec2(600, 300));
    f.settle();
    EXPECT_FALSE(f.app.state().hoverPreview.has_value());
}

// The click shows the Amount slider above the list, and the rows move down under the pointer: the row
// now there is not previewed until the pointer moves.
TEST(PresetsPanel, AfterAClickTheRowMovedUnderThePointerWaitsForThePointerToMove) {
    PanelFrames f;
    // Copied before the click, because the layout changes under it.
    const kit::Rect row = f.rect("preset:vm.warm-glow");
    const ImVec2 at = f.centre(row);
    f.click(at);
    f.settle();
    ASSERT_TRUE(f.has("slider:presetAmount"));
    // Guards the test itself: had the rows stayed put, the missing preview below would prove
    // nothing about moved rows.
    ASSERT_NE(f.rect("preset:vm.warm-glow").min_y, row.min_y) << "the rows did not move";
    EXPECT_FALSE(f.app.state().hoverPreview.has_value()) << f.app.state().hoverPreview->label;
    // Three points sideways keeps the pointer at the same height, so the movement alone brings the
    // preview back.
    f.move(ImVec2(at.x + 3.0f, at.y));
    f.settle();
    EXPECT_TRUE(f.app.state().hoverPreview.has_value());
}

TEST(PresetsPanel, AGroupHeaderFoldsItsRowsAndThumbnailsNeedAnActivePhoto) {
    PanelFrames f;
    f.click(f.centre(f.rect("presetGroup:Color")));
    EXPECT_FALSE(f.has("preset:vm.warm-glow"));
    // A second click on the same header unfolds it again.
    f.click(f.centre(f.rect("presetGroup:Color")));
    ASSERT_TRUE(f.has("preset:vm.warm-glow"));
    f.app.state().presetThumbs = true;
    // The height changes only when the panel is drawn again, so a frame comes between the switch
    // and the check.
    f.frames(1);
    EXPECT_FLOAT_EQ(f.rect("preset:vm.warm-glow").height(), 54.0f);
    // Without an active photo: no thumbnails, 26-point rows.
    f.s().select(engine::Selection{});
    // The empty selection leaves no active photo. The thumbnail setting is still on, yet the rows
    // return to 26 points.
    f.frames(1);
    EXPECT_FLOAT_EQ(f.rect("preset:vm.warm-glow").height(), 26.0f);
}

}  // namespace
}  // namespace vm::ui::panels::presets

// The settings-group checklist in frames without a window, and its three dialogs confirmed against the
// demo library's engine.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <develop/presets.hpp>
#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <ui/dialogs/checklist/checklist.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/dialogs.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/locale.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/state.hpp>

#include "widget_frames.hpp"

namespace vm::ui::dialogs::checklist {
namespace {

// Tests the checklist at three levels: the boxes alone, the paste note as a function, and the
// dialogs that carry the ticks to the engine. The engine's own group list, in its order, is what
// the All button is compared with. In the box tests, clicks change a plain list of keys that the
// body draws from on each frame. In the dialog test, ticks are edited on a copy of the open
// dialog, and confirming that copy runs its command in the app.
std::vector<std::string> every_group() {
    std::vector<std::string> keys;
    for (const auto g : develop::all_settings_groups()) keys.emplace_back(develop::group_name(g));
    return keys;
}

// The body captures `this`, so an object of this type must stay where it was made: a copy's body
// would still draw the first one's keys. The language is set before the first frame, and the
// frames run here so that the boxes have rectangles before a test asks for them.
struct Checklist : testing::WidgetFrames {
    std::vector<std::string> groups;
    Checklist() {
        kit::i18n::set_language(kit::Locale::En);
        body = [this] { dialogs::checklist::group_checklist("copyGroup", groups); };
        frames(2);
    }
    // Clicks where the box was last drawn, so it must have been in an earlier frame.
    void tick(std::string_view name) { click(centre(rect(name))); }
};

TEST(GroupChecklist, BoxesSitInTwoColumnsAndTickingAppendsInTheUsersOrder) {
    Checklist f;
    // These are the boxes at positions 0, 1 and 2: the first two share a row, and the third starts
    // the next row under the first.
    const kit::Rect profile = f.rect("copyGroup:profile");
    const kit::Rect treatment = f.rect("copyGroup:treatment");
    const kit::Rect wb = f.rect("copyGroup:whiteBalance");
    EXPECT_LT(profile.max_x, treatment.min_x) << "odd positions in the right column";
    EXPECT_FLOAT_EQ(profile.min_y, treatment.min_y);
    EXPECT_FLOAT_EQ(profile.min_x, wb.min_x);
    EXPECT_GT(wb.min_y, profile.min_y);

    f.tick("copyGroup:all");
    EXPECT_EQ(f.groups, every_group());
    f.tick("copyGroup:crop");
    std::vector<std::string> without_crop = every_group();
    // Unticking one box leaves the others in their order, so the expected list is the full one
    // with a single key taken out.
    std::erase(without_crop, "crop");
    EXPECT_EQ(f.groups, without_crop);
    EXPECT_EQ(f.groups.size(), 19u);
    // Ticking crop again puts it at the end and not back in its old place, so the list follows the
    // order of the clicks.
    f.tick("copyGroup:crop");
    ASSERT_EQ(f.groups.size(), 20u);
    EXPECT_EQ(f.groups.back(), "crop") << "a tick appends";
    // Unticking removes every copy of the key.
    f.groups = {"light", "grain", "light"};
    // The keys were changed from outside, so a frame has to draw the boxes from them before the
    // click.
    f.frames(1);
    f.tick("copyGroup:light");
    EXPECT_EQ(f.groups, std::vector<std::string>{"grain"});
    f.tick("copyGroup:none");
    EXPECT_TRUE(f.groups.empty());
}

TEST(GroupChecklist, PasteNoteCountsPhotosInBothLanguages) {
    struct Case {
        kit::Locale language;
        std::size_t photos;
        const char* note;
    };
    // In English 1 alone takes the singular, so 0 reads "0 photos".
    const Case cases[] = {
        {kit::Locale::En, 1, "Paste into 1 photo — only settings that were copied are pasted"},
        {kit::Locale::En, 2, "Paste into 2 photos — only settings that were copied are pasted"},
        {kit::Locale::En, 0, "Paste into 0 photos — only settings that were copied are pasted"},
        {kit::Locale::Fr, 1, "Coller dans 1 photo — seuls les réglages copiés sont collés"},
        {kit::Locale::Fr, 3, "Coller dans 3 photos — seuls les réglages copiés sont collés"},
    };
    for (const Case& c : cases) {
        kit::i18n::set_language(c.language);
        EXPECT_EQ(dialogs::checklist::paste_note(c.photos), c.note);
    }
    kit::i18n::set_language(kit::Locale::En);
}

std::unique_ptr<engine::Session> checklist_session() {
    auto s = std::make_unique<engine::Session>();
    engine::demo::load(*s);
    return s;
}

TEST(GroupChecklist, DialogsOpenWithTheCopyGroupsAndSendTheirTicks) {
    kit::i18n::set_language(kit::Locale::En);
    shell::VelmoraApp app{checklist_session(), shell::UiState::make_default(),
                          std::make_shared<shell::FrameWaker>()};
    // A fresh copy dialog: everything but Crop, Masking, Remove and Red Eye.
    ASSERT_TRUE(app.run("dialog.copySettings", json::Value::object()));
    ASSERT_NE(app.state().dialog, nullptr);
    // A copy, so the edits below don't touch the dialog the app holds. `ticks` refers into this
    // copy, and changing it changes what is confirmed.
    dialogs::Dialog copy = *dialogs::open_dialog_of(app.state());
    auto& ticks = copy.get<CopySettings>().groups;
    // 20 groups less the 4 left out is 16.
    EXPECT_EQ(ticks.size(), 16u);
    for (const char* left_out : {"crop", "masks", "spots", "redEye"})
        EXPECT_EQ(std::count(ticks.begin(), ticks.end(), left_out), 0) << left_out;

    // Copying two groups makes them the next dialogs' ticks.
    ticks = {"light", "grain"};
    ASSERT_TRUE(dialogs::confirm_dialog(app, copy));
    ASSERT_TRUE(app.run("dialog.pasteSettings", json::Value::object()));
    // The paste dialog was given no groups, so these two can only come from the copy just
    // confirmed.
    EXPECT_EQ(dialogs::open_dialog_of(app.state())->get<PasteSettings>().groups,
              (std::vector<std::string>{"light", "grain"}));

    // Create Preset: a blank name gives "My Preset", a cleared group "User Presets"; a name with
    // blanks around it is sent as held.
    struct Case {
        const char* name;
        const char* group;
        const char* made_name;
        const char* made_group;
    };
    const Case cases[] = {
        {"   ", "", "My Preset", "User Presets"},
        {" Warm ", "Mine", " Warm ", "Mine"},
    };
    // Three spaces count as blank and give the default name, while " Warm " has text in it and
    // keeps its spaces.
    for (const Case& c : cases) {
        const std::size_t before = app.session().presets().size();
        // The dialog is built and confirmed directly, without being opened in the app first.
        dialogs::Dialog preset{CreatePreset{c.name, c.group, {"light"}}};
        ASSERT_TRUE(dialogs::confirm_dialog(app, preset)) << c.name;
        // Exactly one more preset, which makes the last entry the one just created.
        ASSERT_EQ(app.session().presets().size(), before + 1);
        EXPECT_EQ(app.session().presets().back().name, c.made_name);
        EXPECT_EQ(app.session().presets().back().group, c.made_group);
    }
}

}  // namespace
}  // namespace vm::ui::dialogs::checklist

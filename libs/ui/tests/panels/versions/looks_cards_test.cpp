// The History and Versions cards drawn in frames without a window over the demo library: which
// commands a click, a double click or the step menu sends, read back from the engine's records.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <develop/controls.hpp>
#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/dialogs.hpp>
#include <ui/dialogs/prompt/prompt.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/locale.hpp>
#include <ui/panels/activity/activity.hpp>
#include <ui/panels/versions/versions.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/state.hpp>

#include "widget_frames.hpp"

namespace vm::ui::panels::versions {
namespace {

std::unique_ptr<engine::Session> looks_session() {
    auto s = std::make_unique<engine::Session>();
    engine::demo::load(*s);
    return s;
}

struct LooksCardFrames : testing::WidgetFrames {
    shell::VelmoraApp app{looks_session(), shell::UiState::make_default(),
                          std::make_shared<shell::FrameWaker>()};
    catalog::PhotoId photo;
    bool show_versions = false;

    LooksCardFrames() {
        kit::i18n::set_language(kit::Locale::En);
        app.state().language = kit::Locale::En;
        photo = *app.session().active();
        panel_width = 300;
        body = [this] {
            app.state().hoverPreview.reset();
            const auto record = app.session().catalog().photo(photo);
            if (!record) return;
            if (show_versions)
                panels::versions::versions(app, *record);
            else
                panels::activity::activity(app, *record);
        };
        frames(2);
    }
    engine::Session& session() { return app.session(); }
    std::shared_ptr<const catalog::Photo> record() { return session().catalog().photo(photo); }
    double exposure() { return *develop::controls::get(*session().develop_of(photo), "light.exposure"); }
    void set_exposure(double v) {
        json::Value p = json::Value::object();
        p.set("control", "light.exposure");
        p.set("value", v);
        ASSERT_TRUE(app.run("develop.set", std::move(p)));
        frames(1);
    }
    void right_click(ImVec2 p) {
        move(p);
        feed.push(kit::input::PointerButton{1, true, 0});
        feed.push(kit::input::PointerButton{1, false, 0});
        settle();
    }
    // Opens the menu of `row` and clicks its entry `label`.
    void menu(std::string_view row, std::string_view label) {
        right_click(centre(rect(row)));
        const std::string item = "menuItem:" + std::string(label);
        ASSERT_TRUE(has(item)) << item;
        click(centre(rect(item)));
    }
};

// English shortens the month and leaves out the seconds; French shows the full time.
TEST(LookCards, VersionTimeShortensTheEnglishDate) {
    struct Case {
        const char* created;
        const char* shown;
        const char* fr;
    };
    const Case cases[] = {
        {"2026-01-05T14:32:10", "Jan 5, 2026, 2:32 PM", "lundi 5 1 2026 14:32:10"},
        {"2026-09-30T09:05:03", "Sep 30, 2026, 9:05 AM", "mercredi 30 9 2026 09:05:03"},
        {"2026-12-31T00:00:59.250Z", "Dec 31, 2026, 12:00 AM", "jeudi 31 12 2026 00:00:59.250Z"},
        {"2026-05-17", "May 17, 2026", "dimanche 17 5 2026"},
        // A text that holds no date is shown as it is, in either language.
        {"2026-05", "2026-05", "2026-05"},
        {"not a date", "not a date", "not a date"},
        {"written by hand", "written by hand", "written by hand"},
    };
    for (const Case& c : cases) {
        kit::i18n::set_language(kit::Locale::En);
        EXPECT_EQ(panels::versions::version_time(c.created), c.shown) << c.created;
        kit::i18n::set_language(kit::Locale::Fr);
        EXPECT_EQ(panels::versions::version_time(c.created), c.fr) << c.created;
    }
    kit::i18n::set_language(kit::Locale::En);
}

TEST(LookCards, HistoryRowsAreNewestFirstAndTheirActionsReachTheEngine) {
    LooksCardFrames f;
    f.set_exposure(0.5);
    f.set_exposure(1.0);
    f.set_exposure(1.5);
    f.frames(1);
    const auto steps = f.record()->history;
    ASSERT_GE(steps.size(), 3u);
    const std::size_t newest = steps.size() - 1;
    // One row per step, newest on top.
    for (std::size_t k = 0; k <= newest; ++k) ASSERT_TRUE(f.has(fmt::format("history:{}", k))) << k;
    EXPECT_LT(f.rect(fmt::format("history:{}", newest)).min_y, f.rect("history:0").min_y);
    EXPECT_FLOAT_EQ(f.rect("history:0").height(), 24.0f);

    // A click goes back to the step.
    f.click(f.centre(f.rect(fmt::format("history:{}", newest - 1))));
    EXPECT_EQ(f.exposure(), 1.0);

    // "Create Version from Step" goes back to the oldest step and names a version after its label.
    const std::string oldest_label = f.record()->history[0].label;
    f.menu("history:0", "Create Version from Step");
    ASSERT_FALSE(f.record()->versions.empty());
    EXPECT_EQ(f.record()->versions.back().name, oldest_label);
    EXPECT_EQ(*f.record()->versions.back().settings, *f.record()->history[0].settings);

    // "Clear History" leaves one row.
    f.menu("history:0", "Clear History");
    EXPECT_EQ(f.record()->history.size(), 1u);
    EXPECT_TRUE(f.has("history:0"));
    EXPECT_FALSE(f.has("history:1"));
}

TEST(LookCards, ACurrentVersionIsMarkedAndAClickOnItDoesNothing) {
    LooksCardFrames f;
    f.show_versions = true;
    f.frames(1);
    EXPECT_FALSE(f.has("version:0"));
    f.click(f.centre(f.rect("button:versionCreate")));
    ASSERT_EQ(f.record()->versions.size(), 1u);
    EXPECT_EQ(f.record()->versions[0].name, "Version 1");
    const std::size_t undo = f.session().undo().size();

    // Current: hovering sets no preview, a click sends nothing.
    f.move(f.centre(f.rect("version:0")));
    f.settle();
    EXPECT_FALSE(f.app.state().hoverPreview.has_value());
    f.click(f.centre(f.rect("version:0")));
    EXPECT_EQ(f.session().undo().size(), undo);

    // A changed slider: hovering previews the version, a click restores it.
    const double before = f.exposure();
    f.set_exposure(before + 1.0);
    f.move(ImVec2(f.centre(f.rect("version:0")).x, f.centre(f.rect("version:0")).y + 1));
    f.settle();
    ASSERT_TRUE(f.app.state().hoverPreview.has_value());
    EXPECT_EQ(f.app.state().hoverPreview->label, "Version: Version 1");
    EXPECT_EQ(*f.app.state().hoverPreview->settings, *f.record()->versions[0].settings);
    f.click(ImVec2(f.centre(f.rect("version:0")).x + 30, f.centre(f.rect("version:0")).y));
    EXPECT_EQ(f.exposure(), before);
    // Off the rows the preview ends on the next frame.
    f.move(ImVec2(5, 590));
    f.settle();
    EXPECT_FALSE(f.app.state().hoverPreview.has_value());
}

TEST(LookCards, VersionTabsListTheirOwnKindAndTheMenuRenamesAndDeletes) {
    LooksCardFrames f;
    f.show_versions = true;
    ASSERT_TRUE(f.app.run("version.create", json::Value::object()));
    f.set_exposure(0.7);
    f.session().auto_version(f.photo);
    f.set_exposure(0.9);
    f.session().auto_version(f.photo);
    ASSERT_TRUE(f.app.run("version.create", json::Value::object()));
    f.frames(1);
    // Named: positions 3 and 0, newest first; the automatic ones are not listed.
    ASSERT_TRUE(f.has("version:3"));
    ASSERT_TRUE(f.has("version:0"));
    EXPECT_FALSE(f.has("version:1"));
    EXPECT_LT(f.rect("version:3").min_y, f.rect("version:0").min_y);
    EXPECT_FLOAT_EQ(f.rect("version:3").height(), 58.0f);

    f.click(f.centre(f.rect("button:versionsTab-auto")));
    EXPECT_TRUE(f.has("version:2"));
    EXPECT_TRUE(f.has("version:1"));
    EXPECT_FALSE(f.has("version:0"));
    EXPECT_LT(f.rect("version:2").min_y, f.rect("version:1").min_y);

    // "Rename…" opens the name prompt on the version's name; its confirmation renames.
    f.menu("version:1", "Rename…");
    const dialogs::Dialog* d = dialogs::open_dialog_of(f.app.state());
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->is<dialogs::prompt::Prompt>());
    dialogs::Dialog typed = *d;
    auto& prompt = typed.get<dialogs::prompt::Prompt>();
    EXPECT_EQ(prompt.value, f.record()->versions[1].name);
    prompt.value = "  Warm  ";
    ASSERT_TRUE(dialogs::confirm_dialog(f.app, typed));
    EXPECT_EQ(f.record()->versions[1].name, "Warm");

    f.click(f.centre(f.rect("button:versionsTab-named")));
    f.menu("version:3", "Delete");
    f.menu("version:0", "Delete");
    EXPECT_EQ(f.record()->versions.size(), 2u);
    EXPECT_FALSE(f.has("version:0"));
}

}  // namespace
}  // namespace vm::ui::panels::versions

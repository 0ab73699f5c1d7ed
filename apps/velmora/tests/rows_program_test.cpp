// The interface's commands as their rows say, on the built program: Escape ("view.back") closes an open
// dialog before it clears the tool, Enter ("tool.done") changes nothing while a dialog is open, Export
// with Previous is enabled once an export is remembered, and "engine.commands" gives a row's menu text
// whole. Over the control channel without a window, and again in the real window under Xvfb, where the
// keys are pressed on the X server.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <json/value.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "driven_library.hpp"
#include "ui_remote.hpp"
#include "x_input.hpp"

namespace vm::app::rows_program_test {
namespace {

namespace fs = std::filesystem;
using testing::at;

constexpr const char* kTitle = "Orvane Kestrane Ruzidav";

struct RowsRemote : testing::UiRemote {
    using UiRemote::UiRemote;
    std::unique_ptr<testing::XInput> x;

    bool dialog_open() { return rect_of("dialog:window").has_value(); }
    std::string ui_field(std::string_view key) { return json::to_string(at(ui(), {key})); }
    // Escape or Enter: pressed on the X server in the window run, run as its row's command otherwise.
    void press(std::string_view key, std::string_view command_id) {
        if (x) {
            x->key(key);
        } else {
            ok("command", fmt::format(R"({{"command":"{}","params":{{}}}})", command_id));
        }
        settle(4);
    }
    // The row of `id` in "engine.commands".
    json::Value listed(std::string_view id) {
        const json::Value all = ok("engine.commands");
        if (all.is_array())
            for (const auto& row : all.as_array())
                if (at(row, {"id"}) == json::Value(id)) return row;
        return json::Value();
    }
};

std::unique_ptr<RowsRemote> start(testing::DrivenLibrary& lib, std::string_view settings) {
    auto r = std::make_unique<RowsRemote>(lib.start_ui(testing::window_run()));
    if (!r->client) return r;
    r->ok("ui.set", settings);
    r->settle(4);
    if (testing::window_run()) {
        r->x = testing::XInput::open(kTitle);
        EXPECT_TRUE(r->x) << "no XTest input to the window";
    }
    return r;
}

// With a tool armed and a dialog open, Escape closes the dialog and keeps the tool; the next Escape
// clears the tool. Enter over an open dialog leaves the crop tool on; once the dialog is closed it ends
// it. A New Album dialog closed by Escape creates no album when a confirm comes after it. The command
// "view.back" itself answers the same way in both runs.
TEST(RowsProgram, EscapeClosesTheDialogFirstAndEnterWaitsForIt) {
    testing::SamplePairLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    auto r = start(lib, R"({"view":"detail","right":"crop","tool":"straighten"})");
    ASSERT_TRUE(r->client);
    if (testing::window_run()) {
        ASSERT_TRUE(r->x);
    }

    r->command("app.about");
    ASSERT_TRUE(r->wait_for("dialog:window")) << "About opened no dialog";
    r->press("Return", "tool.done");
    EXPECT_EQ(r->ui_field("right"), "\"crop\"") << "Enter ended the crop tool behind the dialog";
    EXPECT_EQ(r->ui_field("tool"), "\"straighten\"");
    r->press("Escape", "view.back");
    EXPECT_FALSE(r->dialog_open()) << "Escape left the dialog open";
    EXPECT_EQ(r->ui_field("tool"), "\"straighten\"") << "the first Escape cleared the tool, not the dialog";
    r->press("Escape", "view.back");
    EXPECT_EQ(r->ui_field("tool"), "\"\"") << "the second Escape kept the tool";
    EXPECT_EQ(r->ui_field("view"), "\"detail\"");
    r->press("Return", "tool.done");
    EXPECT_EQ(r->ui_field("right"), "\"edit\"") << "Enter without a dialog did not end the crop tool";

    // The command over the control channel, in both runs: the dialog it closes is not confirmed later.
    r->ok("ui.set", R"({"tool":"brush"})");
    r->command("dialog.newAlbum", R"({"name":"Discarded"})");
    ASSERT_TRUE(r->wait_for("dialog:window"));
    r->command("view.back");
    EXPECT_EQ(json::to_string(at(r->call("ui.dialog.confirm"), {"error"})), R"("no dialog open")")
        << "view.back left the New Album dialog open";
    EXPECT_EQ(r->ui_field("tool"), "\"brush\"");
    const json::Value albums = r->command("albums.list");
    EXPECT_EQ(json::to_string(albums).find("Discarded"), std::string::npos) << json::to_string(albums);
}

// "app.exportPrevious" is enabled only with an active photo and a remembered export, in the command list
// and in the File menu; a row's menu is the row's text as one element, the menu list splits it.
TEST(RowsProgram, ExportWithPreviousIsEnabledOnceAnExportIsRemembered) {
    testing::SamplePairLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    auto r = start(lib, R"({"view":"photoGrid"})");
    ASSERT_TRUE(r->client);
    EXPECT_EQ(at(r->listed("app.exportPrevious"), {"enabled"}), json::Value(false));
    EXPECT_EQ(json::to_string(at(r->listed("app.language.french"), {"menu"})), R"(["Edit>Language"])");
    EXPECT_EQ(json::to_string(at(r->listed("view.detail"), {"menu"})), R"(["View"])");
    bool split = false;
    const json::Value entries = r->ok("ui.menu.list");
    for (const auto& e : entries.as_array())
        if (at(e, {"id"}) == json::Value("app.language.french"))
            split = json::to_string(at(e, {"menu"})) == R"(["Edit","Language"])";
    EXPECT_TRUE(split) << "ui.menu.list does not split the language rows' menu";

    const fs::path out = lib.home.path / "out";
    fs::create_directories(out);
    r->command("app.export", fmt::format(R"({{"ids":[1],"dir":"{}","format":"jpeg"}})", out.string()));
    r->until([&] { return at(r->listed("app.exportPrevious"), {"enabled"}); },
             [](const json::Value& v) { return v == json::Value(true); });
    EXPECT_EQ(at(r->listed("app.exportPrevious"), {"enabled"}), json::Value(true))
        << "Export with Previous stays greyed out after an export";
    bool enabled_in_menu = false;
    const json::Value after = r->ok("ui.menu.list");
    for (const auto& e : after.as_array())
        if (at(e, {"id"}) == json::Value("app.exportPrevious"))
            enabled_in_menu = at(e, {"enabled"}) == json::Value(true);
    EXPECT_TRUE(enabled_in_menu);
    // No active photo: greyed out again.
    r->command("library.select", R"({"ids":[]})");
    r->settle(2);
    EXPECT_EQ(at(r->listed("app.exportPrevious"), {"enabled"}), json::Value(false));
}

// A search typed in the box outlives a restart with its filter: the box shows the text and the grid shows
// only the photos it finds.
TEST(RowsProgram, TheSearchBoxIsRestoredWithItsFilter) {
    testing::SamplePairLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    {
        auto r = start(lib, R"({"view":"photoGrid"})");
        ASSERT_TRUE(r->client);
        ASSERT_TRUE(r->wait_for("thumb:2"));
        const auto field = r->wait_for("field:search");
        ASSERT_TRUE(field);
        if (r->x) {
            r->x->click((*field)[0] + (*field)[2] / 2, (*field)[1] + (*field)[3] / 2);
            r->settle(2);
            for (const char* c : {"5", "9", "1", "0"}) r->x->key(c);
        } else {
            r->click("field:search");
            r->settle(2);
            r->ok("ui.text", R"({"text":"5910"})");
        }
        r->settle(6);
        ASSERT_EQ(r->ui_field("search"), "\"5910\"");
        r->until([&] { return r->rect_of("thumb:2").has_value(); }, [](bool shown) { return !shown; });
        ASSERT_FALSE(r->rect_of("thumb:2")) << "typing in the box did not filter the grid";
        EXPECT_TRUE(r->client->call(R"({"method":"app.quit"})"));
        EXPECT_EQ(r->program->wait(), 0) << r->program->err();
    }
    auto r = start(lib, "{}");
    ASSERT_TRUE(r->client);
    EXPECT_EQ(r->ui_field("search"), "\"5910\"");
    ASSERT_TRUE(r->wait_for("thumb:1"));
    r->settle(4);
    EXPECT_FALSE(r->rect_of("thumb:2")) << "the restored search is not applied: the grid shows every photo";
}

}  // namespace
}  // namespace vm::app::rows_program_test

// The interface's own commands end to end: every UI command id through "command" on the built
// program, the command lists it answers, and a keymap change that outlives a restart. Runs without a
// window, and with the real window on the virtual X server of the run under Xvfb (VM_TEST_WINDOW=1).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <json/value.hpp>
#include <map>
#include <string>
#include <thread>
#include <ui/shell/commands/command_table.hpp>
#include <vector>

#include "driven_library.hpp"
#include "ui_remote.hpp"

namespace vm::app::ui_commands_program_test {
namespace {

namespace fs = std::filesystem;
using testing::Program;

constexpr const char* kJpeg = "jpeg/IMG_5910.jpg";
constexpr const char* kDng = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
constexpr const char* kTrack = "gpx/FurnaceCreekInn.gpx";
// How often, and how far apart, the test looks for what the started editor wrote (a loaded machine starts
// programs slowly).
constexpr int kEditorPolls = 400;
constexpr auto kEditorPollGap = std::chrono::milliseconds(50);

struct CommandsLibrary : testing::DrivenLibrary {
    bool fill() {
        if (!fs::exists(testing::sample_dir() / kJpeg) || !fs::exists(testing::sample_dir() / kDng))
            return false;
        const std::string lines = fmt::format(R"({{"step":"addFiles","paths":["{}","{}"]}})",
                                              copy_sample(kJpeg).string(), copy_sample(kDng).string()) +
                                  "\n" + R"({"step":"select","ids":[1],"active":1})" + "\n";
        EXPECT_EQ(drive(lines), "{\"ok\":[1,2]}\n{\"ok\":null}\n");
        return true;
    }
    std::unique_ptr<Program> start_program() { return start_ui(testing::window_run()); }
};

struct Connection : testing::UiRemote {
    using UiRemote::UiRemote;
    json::Value command(std::string_view id, std::string_view params) {
        return call("command", fmt::format(R"({{"command":"{}","params":{}}})", id, params));
    }
    void quit() {
        EXPECT_TRUE(client->call(R"({"method":"app.quit"})"));
        EXPECT_EQ(program->wait(), 0) << program->err();
    }
};

// The parameters each command documents; the others take none.
std::map<std::string, std::string> documented_params(const fs::path& folder) {
    return {
        {"view.person", R"({"name": "Ana"})"},
        {"photo.setReference", R"({"id": 1})"},
        {"view.slideshow", R"({"interval": 2})"},
        {"view.enterFullScreen", R"({"on": false})"},
        {"view.secondWindow", R"({"show": false})"},
        {"view.clickZoom", R"({"ratio": 2})"},
        {"view.navigate", R"({"zoom": {"percent": 200}, "pan": [0.25, 0.75]})"},
        {"view.gridInfo", R"({"info": "date"})"},
        {"view.infoOverlay", R"({"mode": "basic"})"},
        {"view.softProof", R"({"on": false, "space": "adobeRgb"})"},
        {"view.maskOverlayMode", R"({"mode": "imageOnBlack"})"},
        {"view.maskOverlayColor", R"({"color": "#102030", "opacity": 40})"},
        {"view.maskOverlay", R"({"show": true})"},
        {"tool.keywordPainter", R"({"keyword": "sea"})"},
        {"local.addRoot", fmt::format(R"({{"path": "{}"}})", folder.string())},
        {"local.hide", R"({"path": "/media/card"})"},
        {"local.restoreHidden", R"({"path": "/media/card"})"},
        {"app.setShortcut", R"({"id": "view.filterBar", "shortcut": "Alt+F"})"},
        // Given their files, these start no file dialog and no editor of the desktop.
        {"photo.editInExternal", R"({"app": "vm-no-such-editor"})"},
        {"photo.tagFromTracklog",
         fmt::format(R"({{"path": "{}", "offset": ""}})", (testing::sample_dir() / kTrack).string())},
        {"file.importCurvePresets", R"({"paths": []})"},
        {"file.exportCurvePresets", fmt::format(R"({{"path": "{}"}})", (folder / "curves.vmcurve").string())},
    };
}

TEST(UiCommandsProgram, EveryUiCommandAnswersAndTheListsHoldTheUiRows) {
    CommandsLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    Connection c(lib.start_program());
    ASSERT_TRUE(c.client);
    const auto params = documented_params(lib.home.path);
    std::size_t ran = 0;
    for (const auto rows : {ui::shell::commands::language_commands(), ui::shell::commands::ui_commands()}) {
        for (const auto& row : rows) {
            if (row.id == "app.quit") continue;  // last, below
            // With a display these two start the desktop's file browser, and wait for it.
            if (testing::window_run() && (row.id == "app.showInFinder" || row.id == "app.openLogFolder")) {
                ++ran;
                continue;
            }
            const std::string id(row.id);
            const auto p = params.find(id);
            const json::Value reply = c.command(id, p == params.end() ? "{}" : p->second);
            const json::Value* ok = reply.find("ok");
            ASSERT_NE(ok, nullptr) << id;
            if (*ok != json::Value(true)) {
                const json::Value* error = reply.find("error");
                ASSERT_TRUE(error && error->is_string()) << id;
                EXPECT_EQ(error->as_string().find("unknown command"), std::string::npos) << id;
                EXPECT_FALSE(error->as_string().empty()) << id;
            }
            ++ran;
        }
    }
    EXPECT_EQ(ran, 136u);
    // "app.resetShortcuts" came after "app.setShortcut" in the table: bind again.
    const json::Value bound = c.command("app.setShortcut", params.at("app.setShortcut"));
    EXPECT_EQ(json::to_string(*bound.find("result")),
              R"({"id":"view.filterBar","removedFrom":[],"shortcut":"Alt+F"})");

    // "engine.commands": the engine's rows, then the UI rows marked "ui" with their shortcuts in force.
    const json::Value all = *c.call("engine.commands").find("result");
    const auto& list = all.as_array();
    ASSERT_GT(list.size(), 137u);
    const std::size_t first_ui = list.size() - 137;
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].find("ui") != nullptr, i >= first_ui) << json::to_string(list[i]);
    auto entry = [&](std::string_view id) {
        for (const auto& e : list)
            if (e.find("id")->as_string() == id) return e;
        return json::Value();
    };
    EXPECT_EQ(json::to_string(*entry("view.filterBar").find("shortcut")), R"("Alt+F")");
    EXPECT_EQ(json::to_string(*entry("merge.hdrLast").find("shortcut")), "null");
    EXPECT_EQ(json::to_string(*entry("develop.wbPick").find("shortcut")), "null");

    // "ui.menu.list": the UI rows with a menu path in table order, then the engine's.
    const json::Value menu = *c.call("ui.menu.list").find("result");
    std::vector<std::string> ui_ids;
    for (const auto rows : {ui::shell::commands::language_commands(), ui::shell::commands::ui_commands()})
        for (const auto& row : rows)
            if (!row.menu.empty()) ui_ids.emplace_back(row.id);
    ASSERT_GT(menu.as_array().size(), ui_ids.size());
    for (std::size_t i = 0; i < ui_ids.size(); ++i)
        EXPECT_EQ(menu.as_array()[i].find("id")->as_string(), ui_ids[i]);
    for (std::size_t i = ui_ids.size(); i < menu.as_array().size(); ++i)
        EXPECT_EQ(entry(menu.as_array()[i].find("id")->as_string()).find("ui"), nullptr);

    const json::Value quit = c.command("app.quit", "{}");
    EXPECT_EQ(json::to_string(*quit.find("result")), "null");
    EXPECT_EQ(c.program->wait(), 0) << c.program->err();

    // The keymap change outlives the restart: it is in "ui.json" and in force again.
    std::string saved;
    for (const auto& f : fs::recursive_directory_iterator(lib.home.path))
        if (f.path().filename() == "ui.json") saved = testing::slurp(f.path());
    EXPECT_NE(saved.find(R"("view.filterBar": "Alt+F")"), std::string::npos) << saved;
    Connection again(lib.start_program());
    ASSERT_TRUE(again.client);
    const std::string listed = json::to_string(*again.call("engine.commands").find("result"));
    EXPECT_NE(listed.find(R"("id":"view.filterBar","label":"Filter Bar","menu":["View"],"shortcut":"Alt+F")"),
              std::string::npos);
    const json::Value reply = again.command("app.setShortcut", R"({"id": "view.filterBar", "reset": true})");
    EXPECT_EQ(json::to_string(*reply.find("result")),
              R"({"id":"view.filterBar","removedFrom":[],"shortcut":"Shift+F"})");
    again.quit();
}

// "photo.editInExternal" with an installed editor: the program renders the edit copy beside the photo,
// adds it, and starts the editor (a script behind a desktop entry of the user's) on that file.
TEST(UiCommandsProgram, TheExternalEditorIsStartedOnTheEditCopy) {
    CommandsLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const fs::path got = lib.home.path / "editor-got";
    const fs::path script = lib.home.path / "editor.sh";
    testing::spit(
        script,
        fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" > '{0}.part' && mv '{0}.part' '{0}'\n", got.string()));
    fs::permissions(script, fs::perms::owner_all);
    const fs::path entries = lib.home.path / ".local" / "share" / "applications";
    fs::create_directories(entries);
    testing::spit(
        entries / "vm-test-editor.desktop",
        fmt::format("[Desktop Entry]\nType=Application\nName=Test Editor\nExec={} %f\n", script.string()));
    Connection c(lib.start_program());
    ASSERT_TRUE(c.client);
    const json::Value reply = c.command("photo.editInExternal", R"({"app": "vm-test-editor"})");
    ASSERT_EQ(json::to_string(*reply.find("ok")), "true") << json::to_string(reply);
    const json::Value& made = *reply.find("result");
    const fs::path copy = made.find("path")->as_string();
    EXPECT_EQ(copy, lib.home.path / "originals" / "jpeg" / "IMG_5910-Edit.tif");
    EXPECT_EQ(json::to_string(*made.find("original")), "1");
    EXPECT_GT(fs::file_size(copy), 0u);
    // The editor runs on its own: wait for what it was given.
    for (int i = 0; i < kEditorPolls && !fs::exists(got); ++i) std::this_thread::sleep_for(kEditorPollGap);
    ASSERT_TRUE(fs::exists(got)) << "the editor was not started";
    EXPECT_EQ(testing::slurp(got), copy.string() + "\n");
    // The copy is in the library.
    const std::string copied =
        json::to_string(c.command("photo.inspect", fmt::format(R"({{"id":{}}})", made.find("id")->as_u64())));
    EXPECT_NE(copied.find("IMG_5910-Edit.tif"), std::string::npos) << copied;
    // An editor that is not installed: nothing starts, the copy (in another colour space: the library
    // takes no second copy of the same picture) is still made and answered.
    fs::remove(got);
    c.command("library.select", R"({"ids":[1],"active":1})");
    const json::Value other =
        c.command("photo.editInExternal", R"({"app": "vm-not-installed", "colorSpace": "srgb"})");
    ASSERT_EQ(json::to_string(*other.find("ok")), "true") << json::to_string(other);
    EXPECT_TRUE(fs::exists(other.find("result")->find("path")->as_string()));
    c.quit();
    EXPECT_FALSE(fs::exists(got));
}

}  // namespace
TEST(UiCommandsProgram, DialogsOpenAndAreConfirmedOrCancelledOverTheControlChannel) {
    CommandsLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    Connection c(lib.start_program());
    ASSERT_TRUE(c.client);
    // A reply without its request number.
    const auto bare = [](json::Value reply) {
        if (reply.is_object()) reply.as_object().erase("id");
        return json::to_string(reply);
    };
    EXPECT_EQ(bare(c.call("ui.dialog.confirm")), R"({"error":"no dialog open","ok":false})");
    EXPECT_EQ(bare(c.call("ui.dialog.cancel")), R"({"ok":true,"result":null})");

    // Cancelled: nothing runs, and the dialog is gone.
    EXPECT_EQ(bare(c.command("dialog.newAlbum", R"({"name":"Cancelled"})")), R"({"ok":true,"result":null})");
    EXPECT_EQ(bare(c.call("ui.dialog.cancel")), R"({"ok":true,"result":null})");
    EXPECT_EQ(bare(c.call("ui.dialog.confirm")), R"({"error":"no dialog open","ok":false})");

    // Confirmed: the album exists, filled with the selected photo.
    c.command("dialog.newAlbum", R"({"name":"Trips"})");
    const json::Value made = c.call("ui.dialog.confirm");
    ASSERT_EQ(json::to_string(*made.find("ok")), "true") << json::to_string(made);
    const json::Value albums = c.command("albums.list", "{}");
    const std::string listed = json::to_string(albums);
    EXPECT_NE(listed.find(R"("Trips")"), std::string::npos) << listed;
    EXPECT_EQ(listed.find(R"("Cancelled")"), std::string::npos) << listed;

    // Keys: "3" rates the selected photo and toasts the stars; Shift+3 is a user's rating too. The key goes
    // after frames without the dialog have been drawn: a client's requests in a row may all be answered
    // within one frame.
    c.frames(2);
    EXPECT_EQ(bare(c.call("ui.key", R"({"key":"3"})")), R"({"ok":true,"result":null})");
    std::string rated;
    for (int i = 0; i < 50 && rated.find(R"("rating":3)") == std::string::npos; ++i) {
        c.call("ui.inspect");
        rated = json::to_string(c.command("photo.inspect", R"({"id":1})"));
    }
    EXPECT_NE(rated.find(R"("rating":3)"), std::string::npos) << rated;
    c.quit();
}

}  // namespace vm::app::ui_commands_program_test

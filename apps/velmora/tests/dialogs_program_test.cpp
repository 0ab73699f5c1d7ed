// The dialog frame, the notices window and the quit guard end to end: the built program on a library
// made from sample photos, driven over its control channel without a window and, in the run under Xvfb
// (VM_TEST_WINDOW=1), with its real window. Writes are refused by lowering the program's file-size
// limit to zero (with SIGXFSZ ignored, a write past the limit fails with EFBIG), a real fault of the
// file system calls that no code of the program arranges.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <json/value.hpp>
#include <string>
#include <thread>

#include "ui_remote.hpp"

namespace vm::app::dialogs_program_test {
namespace {

namespace fs = std::filesystem;
using testing::Program;

constexpr const char* kDialogJpeg = "jpeg/IMG_5910.jpg";
constexpr const char* kDialogDng = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
constexpr int kPolls = 200;
constexpr auto kPollGap = std::chrono::milliseconds(50);

using testing::at;

// The largest file the program may write: 0 refuses every write that adds a byte.
bool limit_file_size(pid_t pid, rlim_t bytes) {
    rlimit old{};
    if (::prlimit(pid, RLIMIT_FSIZE, nullptr, &old) != 0) return false;
    const rlimit next{bytes, old.rlim_max};
    return ::prlimit(pid, RLIMIT_FSIZE, &next, nullptr) == 0;
}

struct DialogLibrary : testing::DrivenLibrary {
    bool fill() {
        if (!fs::exists(testing::sample_dir() / kDialogJpeg) ||
            !fs::exists(testing::sample_dir() / kDialogDng))
            return false;
        const std::string lines =
            fmt::format(R"({{"step":"addFiles","paths":["{}","{}"]}})", copy_sample(kDialogJpeg).string(),
                        copy_sample(kDialogDng).string()) +
            "\n";
        EXPECT_EQ(drive(lines), "{\"ok\":[1,2]}\n");
        return true;
    }
    // The rating of each photo as a session opening the folder reads it.
    std::pair<int, int> ratings() const {
        engine::Session s;
        const auto opened = s.open_library(dir);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().to_string());
        const auto rating = [&](std::uint64_t id) {
            const auto it = s.catalog().photos.find(catalog::PhotoId(id));
            return it == s.catalog().photos.end() ? -1 : int{it->second->rating};
        };
        return {rating(1), rating(2)};
    }
};

struct DialogRemote : testing::UiRemote {
    using UiRemote::UiRemote;
    json::Value inspect_until(const std::function<bool(const json::Value&)>& ready) {
        return UiRemote::inspect_until(ready, kPolls);
    }
    static bool listed(const json::Value& list, std::string_view name) {
        if (!list.is_array()) return false;
        for (const auto& w : list.as_array())
            if (at(w, {"id"}) == json::Value(name)) return true;
        return false;
    }
    // Whether the widget is listed (or, with `present` false, gone) within a few seconds.
    bool wait_for(std::string_view name, bool present = true) {
        for (int i = 0; i < kPolls; ++i) {
            if (listed(ok("ui.widgets"), name) == present) return true;
            std::this_thread::sleep_for(kPollGap);
        }
        return false;
    }
    void click(std::string_view name) {
        ASSERT_TRUE(testing::placed_widget([&] { return ok("ui.widgets"); }, name, kPolls, kPollGap)) << name;
        ok("ui.clickWidget", fmt::format(R"({{"id":"{}"}})", name));
    }
    // The photos of the library's view (deleted photos leave it).
    std::size_t in_view() {
        const json::Value photos = at(command("catalog.query", R"({"limit":1000})"), {"photos"});
        return photos.is_array() ? photos.as_array().size() : 0;
    }
};

TEST(DialogsProgram, ANoticeThenDeletePhotosThroughItsDialog) {
    DialogLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    // A damaged settings file: set aside at start-up, with a notice.
    const fs::path settings = lib.settings_dir() / "ui.json";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << "{ not json";

    DialogRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    ASSERT_TRUE(r.wait_for("button:noticeOk"));
    const json::Value notices = at(r.ok("ui.inspect"), {"notices"});
    ASSERT_TRUE(notices.is_array());
    ASSERT_EQ(notices.as_array().size(), 1u);
    EXPECT_NE(notices.as_array()[0].as_string().find("are damaged"), std::string::npos);
    r.screenshot("dialogs-notice");
    r.click("button:noticeOk");
    EXPECT_TRUE(r.wait_for("button:noticeOk", false));

    r.ok("ui.set", R"({"view":"photoGrid","settings":{"confirmDelete":true}})");
    r.command("library.select", R"({"ids":[1,2],"active":1})");
    // Cancel, by the button and by the control method, changes nothing.
    r.ok("ui.key", R"({"key":"Delete"})");
    r.click("button:dialogCancel");
    EXPECT_TRUE(r.wait_for("dialog:window", false));
    r.ok("ui.key", R"({"key":"Delete"})");
    ASSERT_TRUE(r.wait_for("button:dialogOk"));
    r.ok("ui.dialog.cancel");
    EXPECT_TRUE(r.wait_for("dialog:window", false));
    EXPECT_EQ(r.in_view(), 2u);

    r.ok("ui.key", R"({"key":"Delete"})");
    ASSERT_TRUE(r.wait_for("button:dialogOk"));
    const json::Value nodes = at(r.ok("ui.inspect"), {"accessNodes"});
    EXPECT_NE(json::to_string(nodes).find("Delete"), std::string::npos);
    r.screenshot("dialogs-delete-photos");
    r.ok("ui.dialog.confirm");
    EXPECT_TRUE(r.wait_for("dialog:window", false));
    EXPECT_EQ(r.in_view(), 0u);
    EXPECT_EQ(at(r.command("library.source", R"({"kind":"recentlyDeleted"})"), {"count"}),
              json::Value(std::uint64_t{2}));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(DialogsProgram, TheQuitGuardWhileWritesAreRefused) {
    DialogLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    lib.env.push_back("VELMORA_NO_PREFS=1");
    // The program inherits the ignored signal: a write past the limit then fails instead of killing it.
    ::signal(SIGXFSZ, SIG_IGN);
    {
        DialogRemote r(lib.start_ui(testing::window_run()));
        ASSERT_TRUE(r.client);
        r.command("photo.rate", R"({"ids":[1],"rating":3})");  // written
        ASSERT_TRUE(limit_file_size(r.program->pid(), 0));
        (void)r.call("command", R"({"command":"photo.rate","params":{"ids":[2],"rating":4}})");
        // A person's Ctrl+Q asks; a control client's "app.quit" is told why it cannot end.
        const json::Value refused = r.call("app.quit");
        EXPECT_EQ(at(refused, {"ok"}), json::Value(false)) << json::to_string(refused);
        r.ok("ui.key", R"({"key":"Q","cmd":true})");
        const json::Value asked =
            r.inspect_until([](const json::Value& v) { return at(v, {"quitPrompt"}).is_string(); });
        ASSERT_TRUE(at(asked, {"quitPrompt"}).is_string()) << json::to_string(asked);
        const std::string prompt = at(asked, {"quitPrompt"}).as_string();
        EXPECT_TRUE(prompt.starts_with("1 change couldn't be written to disk: ")) << prompt;
        EXPECT_TRUE(prompt.ends_with("\nIf you quit now, it is lost.")) << prompt;
        EXPECT_EQ(at(asked, {"unsaved", "ops"}), json::Value(std::uint64_t{1}));

        r.click("button:quitCancel");
        EXPECT_TRUE(r.wait_for("button:quitCancel", false));
        EXPECT_TRUE(at(r.ok("ui.inspect"), {"quitPrompt"}).is_null());
        (void)r.call("command", R"({"command":"photo.rate","params":{"ids":[1],"rating":5}})");  // usable

        // Writes work again: the retry saves both changes and quitting asks nothing.
        ASSERT_TRUE(limit_file_size(r.program->pid(), RLIM_INFINITY));
        const json::Value saved =
            r.inspect_until([](const json::Value& v) { return at(v, {"unsaved"}).is_null(); });
        EXPECT_TRUE(at(saved, {"unsaved"}).is_null()) << json::to_string(saved);
        r.ok("app.quit");
        EXPECT_EQ(r.program->wait(), 0) << r.program->err();
    }
    EXPECT_EQ(lib.ratings(), std::make_pair(5, 4));
    {
        DialogRemote r(lib.start_ui(testing::window_run()));
        ASSERT_TRUE(r.client);
        ASSERT_TRUE(limit_file_size(r.program->pid(), 0));
        (void)r.call("command", R"({"command":"photo.rate","params":{"ids":[2],"rating":1}})");
        r.ok("ui.key", R"({"key":"Q","cmd":true})");
        r.click("button:quitAnyway");
        EXPECT_EQ(r.program->wait(), 0) << r.program->err();
    }
    EXPECT_EQ(lib.ratings(), std::make_pair(5, 4));  // only the change the user let go is lost
}

// The photo with this id in "catalog.query", or null.
json::Value queried(DialogRemote& r, std::uint64_t id) {
    const json::Value photos = at(r.command("catalog.query", R"({"filter":{},"limit":1000})"), {"photos"});
    if (photos.is_array())
        for (const auto& p : photos.as_array())
            if (at(p, {"id"}) == json::Value(id)) return p;
    return json::Value();
}

TEST(DialogsProgram, TheOrganisingDialogsOpenShowAndConfirm) {
    DialogLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    DialogRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"photoGrid"})");
    r.command("library.select", R"({"ids":[1,2],"active":1})");
    const std::pair<const char*, const char*> dialogs[] = {
        {"dialog.rename", R"({"template":"trip-{seq:2}","start":1})"},
        {"dialog.captureTime", R"({"mode":"shift"})"},
        {"dialog.labelNames", "{}"},
        {"dialog.autoStack", R"({"gap":90})"},
        {"app.systemInfo", "{}"},
        {"dialog.allMetadata", "{}"},
    };
    for (const auto& [command, params] : dialogs) {
        r.command(command, params);
        ASSERT_TRUE(r.wait_for("dialog:window")) << command;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the rename preview's thread
        r.screenshot(fmt::format("dialogs-{}",
                                 std::string_view(command).substr(std::string_view(command).find('.') + 1)));
        r.ok("ui.dialog.cancel");
        ASSERT_TRUE(r.wait_for("dialog:window", false)) << command;
    }
    const fs::path originals = lib.home.path / "originals";
    EXPECT_TRUE(fs::exists(originals / kDialogJpeg));  // cancelled: nothing renamed

    // Confirmed: the files are renamed on disk, and the capture time moves.
    r.command("dialog.rename", R"({"template":"trip-{seq:2}","start":1})");
    ASSERT_TRUE(r.wait_for("dialog:window"));
    r.ok("ui.dialog.confirm");
    EXPECT_TRUE(fs::exists(originals / "jpeg" / "trip-01.jpg"));
    EXPECT_FALSE(fs::exists(originals / kDialogJpeg));
    EXPECT_EQ(at(queried(r, 1), {"fileName"}), json::Value("trip-01.jpg"));

    r.command("library.select", R"({"ids":[1],"active":1})");
    r.command("dialog.captureTime", R"({"mode":"set"})");
    r.click("field:captureTime");
    r.ok("ui.key", R"({"key":"End"})");
    for (int i = 0; i < 19; ++i) r.ok("ui.key", R"({"key":"Backspace"})");
    r.ok("ui.text", R"({"text":"2026-09-30 14:05"})");
    // The click waits behind the typed keys in the input queue.
    r.ok("ui.clickWidget", R"({"id":"button:dialogOk"})");
    json::Value captured;
    for (int i = 0; i < kPolls && captured != json::Value("2026-09-30T14:05:00"); ++i) {
        std::this_thread::sleep_for(kPollGap);
        captured = at(queried(r, 1), {"captured"});
    }
    EXPECT_EQ(json::to_string(captured), R"("2026-09-30T14:05:00")");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// The width of the dialog window once its layout has settled.
float dialog_width(DialogRemote& r) {
    r.frames(3);
    const auto box = r.UiRemote::wait_for("dialog:window");
    return box ? (*box)[2] : 0.0f;
}

TEST(DialogsProgram, EachDialogOpensAtItsOwnWidthWhateverWasOpenBefore) {
    DialogLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    DialogRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"photoGrid"})");
    r.command("library.select", R"({"ids":[1,2],"active":1})");
    const struct {
        const char* before;  // a wider dialog
        const char* dialog;
    } rows[] = {
        {"app.settings", "dialog.cull"},
        {"app.about", "dialog.allMetadata"},
        {"dialog.smartAlbum", "dialog.newAlbum"},
    };
    for (const auto& row : rows) {
        r.command(row.dialog);
        const float alone = dialog_width(r);
        r.ok("ui.dialog.cancel");
        ASSERT_TRUE(r.wait_for("dialog:window", false)) << row.dialog;
        r.command(row.before);
        const float before = dialog_width(r);
        EXPECT_GT(before, alone) << row.before;
        // Closed first, then in its place.
        r.ok("ui.dialog.cancel");
        ASSERT_TRUE(r.wait_for("dialog:window", false)) << row.before;
        r.command(row.dialog);
        EXPECT_EQ(dialog_width(r), alone) << row.dialog << " after " << row.before;
        r.command(row.before);
        EXPECT_EQ(dialog_width(r), before) << row.before;
        r.command(row.dialog);
        EXPECT_EQ(dialog_width(r), alone) << row.dialog << " in the place of " << row.before;
        r.ok("ui.dialog.cancel");
        ASSERT_TRUE(r.wait_for("dialog:window", false)) << row.dialog;
    }
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// Ticking "Full size" in Export takes the resize rows away: the dialog gets shorter from the bottom,
// its top-left corner (and so every control above the change) stays where it was.
TEST(DialogsProgram, TheExportDialogKeepsItsTopLeftWhenItsBodyChanges) {
    DialogLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    DialogRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"photoGrid"})");
    r.command("library.select", R"({"ids":[1],"active":1})");
    r.command("dialog.export");
    r.frames(3);
    const auto before = r.UiRemote::wait_for("dialog:window");
    ASSERT_TRUE(before);
    for (int tick = 0; tick < 2; ++tick) {
        r.click("check:exportFullSize");
        r.frames(4);
        const auto after = r.UiRemote::wait_for("dialog:window");
        ASSERT_TRUE(after);
        EXPECT_NE((*after)[3], (*before)[3]) << "the body did not change";
        EXPECT_EQ((*after)[0], (*before)[0]) << tick;
        EXPECT_EQ((*after)[1], (*before)[1]) << tick;
        r.click("check:exportFullSize");
        r.frames(4);
        const auto back = r.UiRemote::wait_for("dialog:window");
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, *before) << tick;
    }
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// A failed confirmation leaves the dialog open with what was typed, whether its button was clicked or
// the control channel confirmed it.
TEST(DialogsProgram, AFailedConfirmKeepsTheDialogOpenByTheButtonAndByTheRequest) {
    DialogLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    DialogRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"photoGrid"})");
    for (const bool by_request : {false, true}) {
        r.command("dialog.newAlbum", R"({"name":""})");
        ASSERT_TRUE(r.wait_for("button:dialogOk"));
        if (by_request) {
            const json::Value answer = r.call("ui.dialog.confirm");
            EXPECT_EQ(at(answer, {"ok"}), json::Value(false)) << json::to_string(answer);
        } else {
            r.click("button:dialogOk");
        }
        r.frames(4);
        EXPECT_TRUE(r.wait_for("dialog:window")) << (by_request ? "ui.dialog.confirm" : "the button");
        EXPECT_TRUE(r.wait_for("field:dialogName")) << (by_request ? "ui.dialog.confirm" : "the button");
        r.ok("ui.dialog.cancel");
        ASSERT_TRUE(r.wait_for("dialog:window", false));
    }
    const std::string albums = json::to_string(r.command("albums.list", "{}"));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
    EXPECT_EQ(albums.find(R"("name":"")"), std::string::npos) << albums;
}

// Rename Photos helps with its template as the other template fields do: the Tags toggle beside it
// opens the tag table, a clicked tag goes into the template, and a line under the field names the tags
// the naming rules do not know (it moves the rows below it down).
TEST(DialogsProgram, RenamePhotosHasTheTagsToggleItsHelpAndTheUnknownTagLine) {
    DialogLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    DialogRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"photoGrid"})");
    r.command("library.select", R"({"ids":[1],"active":1})");
    // The Presets row's distance to the dialog's top edge.
    const auto presets_top = [&](std::string_view name_template) {
        r.command("dialog.rename", fmt::format(R"({{"template":"{}","start":1}})", name_template));
        r.frames(5);
        const auto box = r.UiRemote::wait_for("button:renamePreset-0");
        const auto window = r.UiRemote::wait_for("dialog:window");
        return box && window ? (*box)[1] - (*window)[1] : 0.0f;
    };
    const float known = presets_top("trip-{name}");
    r.ok("ui.dialog.cancel");
    ASSERT_TRUE(r.wait_for("dialog:window", false));
    const float unknown = presets_top("trip-{bogus}-");
    EXPECT_GT(unknown, known + 10.0f) << "no line about the unknown tag";
    r.screenshot("dialogs-rename-unknown-tag");
    ASSERT_TRUE(r.wait_for("button:renameTemplateTags")) << "no Tags toggle";
    r.click("button:renameTemplateTags");
    ASSERT_TRUE(r.wait_for("button:renameTemplateTag-0")) << "no tag help";
    r.screenshot("dialogs-rename-tags");
    r.click("button:renameTemplateTag-0");  // {name}, at the end of the template
    r.frames(3);
    r.ok("ui.dialog.confirm");
    // The unknown tag stays as typed, as the line said.
    EXPECT_EQ(at(queried(r, 1), {"fileName"}), json::Value("trip-{bogus}-IMG_5910.jpg"));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

}  // namespace
}  // namespace vm::app::dialogs_program_test

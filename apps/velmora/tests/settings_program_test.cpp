// Libraries over the control channel and the page shown when the library cannot be opened: the built
// program without a window and, in the run under Xvfb (VM_TEST_WINDOW=1), in its real window.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <catalog/lock.hpp>
#include <chrono>
#include <cstdlib>
#include <engine/session/session.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "answering_zenity.hpp"
#include "ui_remote.hpp"

namespace vm::app::settings_program_test {
namespace {

namespace fs = std::filesystem;
using testing::Program;

// With the gap below this gives a wait of about 5 s (100 times 50 ms), plus the time the requests
// take.
constexpr int kPolls = 100;
constexpr auto kPollGap = std::chrono::milliseconds(50);

using testing::at;

struct Remote : testing::UiRemote {
    using UiRemote::UiRemote;
    // Returns the whole reply, so a test can look at "result" as well as at the "error" of a
    // refused command. The doubled braces are literal ones for fmt: album.create with a name of
    // Lost is sent as {"command":"album.create","params":{"name":"Lost"}}. The name is put between
    // quotes as it is, so it must not need escaping.
    json::Value command(std::string_view name, const json::Value& params) {
        return call("command",
                    fmt::format(R"({{"command":"{}","params":{}}})", name, json::to_string(params)));
    }
    // Callers check the returned value again instead of assuming that `ready` was met.
    json::Value inspect_until(const std::function<bool(const json::Value&)>& ready) {
        return UiRemote::inspect_until(ready, kPolls);
    }
    std::optional<json::Value> placed_widget(std::string_view name) {
        // The list is passed as a function, so that every look can ask the program for the current
        // widgets.
        return testing::placed_widget([&] { return ok("ui.widgets"); }, name, kPolls, kPollGap);
    }
    bool has_widget(std::string_view name) { return placed_widget(name).has_value(); }
    void shot(std::string_view name) {
        const char* dir = std::getenv("VM_ARTIFACT_DIR");
        // Without VM_ARTIFACT_DIR no picture is taken and the test goes on.
        if (dir == nullptr) return;
        fs::create_directories(dir);
        // The suffix keeps the pictures of the two runs apart: library-problem.png without a
        // window, library-problem-window.png with one.
        const fs::path path =
            fs::path(dir) / fmt::format("{}{}.png", name, testing::window_run() ? "-window" : "");
        ok("ui.screenshot", fmt::format(R"({{"path":"{}"}})", path.string()));
    }
};

json::Value path_params(const fs::path& p) {
    json::Value v = json::Value::object();
    v.set("path", p.string());
    return v;
}

std::string read_all(const fs::path& p) {
    // A file that cannot be opened gives an empty string, so a search in the result simply finds
    // nothing.
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The settings file the program wrote under its home folder.
std::optional<fs::path> settings_file(const fs::path& home) {
    // With `ec`, a home folder that cannot be opened gives an empty walk instead of an exception,
    // and the caller gets nullopt.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home, ec); it != fs::recursive_directory_iterator(); ++it)
        if (it->path().filename() == "ui.json") return it->path();
    return std::nullopt;
}

// Quits the program and checks that the settings file remembers `library` as the library to open.
void quit_leaving_library(Remote& r, const fs::path& home, const fs::path& library) {
    r.ok("app.quit");
    // The exit is awaited before the file is looked for, so that anything saved while quitting is
    // in it.
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
    const auto file = settings_file(home);
    // A failed ASSERT leaves only this helper; the calling test carries on after it.
    ASSERT_TRUE(file);
    // This is a search in the plain text, so it also relies on the single space after the colon in
    // the written file.
    EXPECT_NE(read_all(*file).find(fmt::format(R"("libraryPath": "{}")", library.string())),
              std::string::npos)
        << read_all(*file);
}

TEST(SettingsProgram, ALockedLibraryShowsThePageAndTryAgainOpensItOnceItIsFree) {
    testing::DrivenLibrary lib;
    fs::create_directories(lib.dir);
    // Taken before the program starts, so that its very first attempt to open the library fails.
    auto held = catalog::LibraryLock::acquire(lib.dir, "another program");
    ASSERT_TRUE(held.has_value());
    Remote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    const json::Value problem =
        r.inspect_until([](const json::Value& v) { return !at(v, {"libraryProblem"}).is_null(); });
    EXPECT_EQ(at(problem, {"libraryProblem", "path"}), json::Value(lib.dir.string()));
    EXPECT_EQ(at(problem, {"libraryProblem", "temporarySession"}), json::Value(false));
    EXPECT_EQ(at(problem, {"libraryProblem", "pendingImport"}), json::Value(std::uint64_t{0}));
    ASSERT_TRUE(r.has_widget("button:libraryRetry"));
    r.shot("library-problem");

    // Still held: the page stays, with the newest error.
    r.ok("ui.clickWidget", R"({"id":"button:libraryRetry"})");
    EXPECT_TRUE(r.has_widget("button:libraryRetry"));
    // Assigning an error destroys the LibraryLock inside `held`, which frees the library here and
    // not at the end of the test.
    held = base::unexpected(catalog::LockError{});  // the other program lets go
    r.ok("ui.clickWidget", R"({"id":"button:libraryRetry"})");
    const json::Value opened =
        r.inspect_until([](const json::Value& v) { return at(v, {"libraryProblem"}).is_null(); });
    EXPECT_TRUE(at(opened, {"libraryProblem"}).is_null()) << json::to_string(at(opened, {"libraryProblem"}));

    // A new library: the extension added, an existing name refused, the current library kept.
    const json::Value made = r.command("app.newLibrary", path_params(lib.home.path / "New"));
    const fs::path created = lib.home.path / "New.vmlx";
    EXPECT_EQ(at(made, {"result", "path"}), json::Value(created.string())) << json::to_string(made);
    EXPECT_EQ(at(made, {"result", "photos"}), json::Value(std::uint64_t{0}));
    // The same request again: "New" turns into New.vmlx once more, which now exists.
    const json::Value again = r.command("app.newLibrary", path_params(lib.home.path / "New"));
    EXPECT_EQ(at(again, {"error"}), json::Value("A file or folder with that name already exists"));
    // A folder chosen in the dialog that holds one library opens that library.
    const fs::path shelf = lib.home.path / "Shelf";
    {
        // The session creates the library, and is closed and gone before the program is asked to
        // open it; otherwise it could still hold the lock.
        engine::Session s;
        ASSERT_TRUE(s.open_library(shelf / "One.vmlx"));
        ASSERT_TRUE(s.close_library());
    }
    json::Value chosen = path_params(shelf);
    // Marks the path as a dialog's choice, where a folder may stand for the library in it: Shelf
    // leads to Shelf/One.vmlx.
    chosen.set("fromDialog", true);
    const json::Value one = r.command("app.openLibrary", chosen);
    EXPECT_EQ(at(one, {"result", "path"}), json::Value((shelf / "One.vmlx").string()))
        << json::to_string(one);
    quit_leaving_library(r, lib.home.path, shelf / "One.vmlx");
}

// Whether `path` exists within a few seconds.
bool appears(const fs::path& path) {
    // Looks first and sleeps after, so a path already there costs no wait. The look after the loop
    // catches one that appeared during the last sleep.
    for (int i = 0; i < kPolls && !fs::exists(path); ++i) std::this_thread::sleep_for(kPollGap);
    return fs::exists(path);
}

TEST(SettingsProgram, NewAndOpenLibraryAskTheFileDialogAndSwitchToTheAnswer) {
    testing::DrivenLibrary lib;
    const testing::AnsweringZenity zenity(lib.home.path);
    lib.env.push_back("PATH=" + zenity.bin.string() + ":/usr/bin:/bin");
    const fs::path shelf = lib.home.path / "Shelf";
    {
        engine::Session s;
        ASSERT_TRUE(s.open_library(shelf / "One.vmlx"));
        ASSERT_TRUE(s.close_library());
    }
    Remote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);

    // The save dialog's answer gains the library extension and is opened on a later frame.
    zenity.answer((lib.home.path / "Chosen").string());
    // Without a path the command answers with a null result straight away. The library comes
    // later, which is why the test watches the disk.
    EXPECT_EQ(at(r.command("app.newLibrary", json::Value::object()), {"result"}), json::Value());
    const fs::path made = lib.home.path / "Chosen.vmlx";
    EXPECT_TRUE(appears(made));
    r.ok("ui.inspect");  // the frame that opened it has ended
    // The folder dialog's answer holds one library: that one is opened, and the new one is closed.
    zenity.answer(shelf.string());
    EXPECT_EQ(at(r.command("app.openLibrary", json::Value::object()), {"result"}), json::Value());
    // The library left is closed (its lock let go) in the frame that opens the other.
    std::optional<catalog::LibraryLock> released;
    // Taking the lock is itself the test for its release: each attempt fails while the program
    // holds it. Once taken, it stays in `released` until the test ends.
    for (int i = 0; i < kPolls && !released; ++i) {
        if (auto lock = catalog::LibraryLock::acquire(made, "the test"))
            released.emplace(std::move(*lock));
        else
            std::this_thread::sleep_for(kPollGap);
    }
    EXPECT_TRUE(released.has_value());
    r.ok("ui.inspect");
    quit_leaving_library(r, lib.home.path, shelf / "One.vmlx");
}

// The open library's folder is removed (its disk unplugged): opening another library drops it and opens
// the chosen one, which the program then keeps using.
TEST(SettingsProgram, ALibraryWhoseFolderVanishedGivesWayToTheChosenOne) {
    testing::DrivenLibrary lib;
    Remote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    json::Value album = json::Value::object();
    album.set("name", "Lost");
    // Shows that the library is open and takes changes before its folder is removed.
    EXPECT_EQ(at(r.command("album.create", album), {"ok"}), json::Value(true));
    fs::remove_all(lib.dir);
    const fs::path next = lib.home.path / "Next.vmlx";
    const json::Value opened = r.command("app.openLibrary", path_params(next));
    EXPECT_EQ(at(opened, {"result", "path"}), json::Value(next.string())) << json::to_string(opened);
    // The old folder must stay gone: a late save while dropping the library could have created it
    // again.
    EXPECT_FALSE(fs::exists(lib.dir));
    json::Value kept = json::Value::object();
    kept.set("name", "Kept");
    EXPECT_EQ(at(r.command("album.create", kept), {"ok"}), json::Value(true));
    quit_leaving_library(r, lib.home.path, next);
    // Read with a separate session once the program has exited, so the result comes from disk and
    // not from the program's memory.
    engine::Session reader;
    ASSERT_TRUE(reader.open_library(next));
    // Exactly one album: "Kept" was saved here, and "Lost" did not come along from the dropped
    // library.
    ASSERT_EQ(reader.catalog().albums.size(), 1u);
    EXPECT_EQ(reader.catalog().albums.begin()->second.name, "Kept");
}

TEST(SettingsProgram, ContinueWithoutSavingShowsTheBannerAndOpenLibraryBringsThePageBack) {
    testing::DrivenLibrary lib;
    fs::create_directories(lib.dir);
    // Held for the whole test, so the later attempt to reopen fails too and the page returns.
    auto held = catalog::LibraryLock::acquire(lib.dir, "another program");
    ASSERT_TRUE(held.has_value());
    Remote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    ASSERT_TRUE(r.has_widget("button:libraryTemporary"));
    r.ok("ui.clickWidget", R"({"id":"button:libraryTemporary"})");
    // libraryProblem stays set during a temporary session. Its temporarySession flag tells the
    // banner (true) from the page (false).
    const json::Value temporary = r.inspect_until([](const json::Value& v) {
        return at(v, {"libraryProblem", "temporarySession"}) == json::Value(true);
    });
    EXPECT_EQ(at(temporary, {"libraryProblem", "temporarySession"}), json::Value(true));
    EXPECT_EQ(at(temporary, {"libraryProblem", "pendingImport"}), json::Value(std::uint64_t{0}));
    ASSERT_TRUE(r.has_widget("indicator:temporarySession"));
    r.shot("library-temporary-session");
    r.ok("ui.clickWidget", R"({"id":"button:libraryReopen"})");
    const json::Value page = r.inspect_until([](const json::Value& v) {
        return at(v, {"libraryProblem", "temporarySession"}) == json::Value(false);
    });
    EXPECT_EQ(at(page, {"libraryProblem", "temporarySession"}), json::Value(false));
    EXPECT_TRUE(r.has_widget("button:libraryTemporary"));
    // Leaves by the page's own button instead of app.quit, and expects the same exit status 0.
    r.ok("ui.clickWidget", R"({"id":"button:libraryQuit"})");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(SettingsProgram, AShortcutSetOverTheChannelSurvivesARestart) {
    testing::DrivenLibrary lib;
    const auto shortcut_of = [](const json::Value& commands, std::string_view id) {
        for (const auto& c : commands.as_array())
            if (at(c, {"id"}) == json::Value(id)) return at(c, {"shortcut"});
        // A text and not null, so that a command absent from the list cannot be taken for one
        // without a shortcut.
        return json::Value("missing");
    };
    {
        // The inner block ends the first program before the second starts on the same library, so
        // the shortcut can only have come from what was saved.
        Remote r(lib.start_ui(false));
        ASSERT_TRUE(r.client);
        json::Value set = json::Value::object();
        set.set("id", "view.gridToggle");
        set.set("shortcut", "Shift+S");
        const json::Value answer = r.command("app.setShortcut", set);
        EXPECT_EQ(at(answer, {"result", "shortcut"}), json::Value("Shift+S")) << json::to_string(answer);
        // The id set above is kept. The refusal must also leave Shift+S in force, which the check
        // after the restart confirms.
        set.set("shortcut", "Cmd+Q");
        EXPECT_EQ(at(r.command("app.setShortcut", set), {"error"}),
                  json::Value("Cmd+Q is reserved for the app menu"));
        r.ok("app.quit");
        EXPECT_EQ(r.program->wait(), 0) << r.program->err();
    }
    Remote again(lib.start_ui(false));
    ASSERT_TRUE(again.client);
    EXPECT_EQ(shortcut_of(again.ok("engine.commands"), "view.gridToggle"), json::Value("Shift+S"));
    again.ok("app.quit");
    EXPECT_EQ(again.program->wait(), 0) << again.program->err();
}

TEST(SettingsProgram, WithoutAHomeFolderThePageSaysSoAndTryAgainIsDisabled) {
    testing::TempDir dir;
    // The program's variables are listed from scratch and HOME is not among them, which brings
    // about the case under test.
    std::vector<std::string> vars{"VELMORA_LANGUAGE=fr"};
    if (testing::window_run()) {
        // A window needs the display settings of the test's own environment; those that are unset
        // are left out.
        for (const char* name : {"DISPLAY", "XAUTHORITY", "LIBGL_ALWAYS_SOFTWARE"})
            if (const char* v = std::getenv(name)) vars.push_back(std::string(name) + "=" + v);
    } else {
        vars.push_back("VELMORA_HEADLESS=1");
    }
    Remote r(std::make_unique<Program>(velmora_binary_path(), std::vector<std::string>{"--control", "0"},
                                       std::move(vars)));
    ASSERT_TRUE(r.client);
    const json::Value problem =
        r.inspect_until([](const json::Value& v) { return !at(v, {"libraryProblem"}).is_null(); });
    EXPECT_EQ(at(problem, {"libraryProblem", "path"}), json::Value(""));
    // The error is expected in English although the program runs in French.
    EXPECT_EQ(at(problem, {"libraryProblem", "error"}),
              json::Value("There is no home folder to keep the library in. Choose a folder for it."));
    ASSERT_TRUE(r.has_widget("button:libraryRetry"));
    r.shot("library-problem-no-home-fr");
    r.ok("ui.clickWidget", R"({"id":"button:libraryRetry"})");
    const json::Value after = r.ok("ui.inspect");
    // The whole object is compared, so a change in any of its fields after the click would show.
    EXPECT_EQ(at(after, {"libraryProblem"}), at(problem, {"libraryProblem"}))
        << "a disabled Try Again does nothing";
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

}  // namespace
}  // namespace vm::app::settings_program_test

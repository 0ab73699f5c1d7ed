// Switching libraries while the program runs, and the page shown when a library cannot be opened, on
// real library folders in a temporary folder and GL-less frames.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <catalog/lock.hpp>
#include <engine/session/session.hpp>
#include <engine/store/library_dir.hpp>
#include <filesystem>
#include <fstream>
#include <ui/dialogs/library_problem/library_problem.hpp>
#include <ui/dialogs/settings/libraries.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/pick.hpp>

#include "widget_frames.hpp"

namespace vm::ui::dialogs::settings {
namespace {

namespace fs = std::filesystem;
using testing::WidgetFrames;

// Runs the library commands and the library problem page against real folders, and checks after a
// step which folder is open, which path the settings hold and what is on the disk. Switcher runs a
// command by its id and turns the result into one string. AskingSwitcher adds a file dialog whose
// answer the test sends later through a channel, and ProblemPage draws the page with its banner
// and clicks the buttons. The rule behind many of the checks is that a refused switch leaves both
// the open library and the saved path as they were.
struct Scratch {
    fs::path root;
    Scratch() {
        // mkdtemp writes the folder's real name over the X characters, so the pattern has to be a
        // string that can be changed.
        std::string pattern = (fs::temp_directory_path() / "vm-libswitch-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
    }
    ~Scratch() {
        // With an error code the removal reports a failed delete without a filesystem exception,
        // which must not leave a destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// The folder is declared before the application, so it is removed last, when the application no
// longer holds a library in it.
struct Switcher {
    Scratch dir;
    shell::VelmoraApp app{std::make_unique<engine::Session>(), shell::UiState::make_default(),
                          std::make_shared<shell::FrameWaker>()};
    Switcher() {
        // The language is set both for the texts and in the application's state, so that the
        // messages compared below are in English.
        kit::i18n::set_language(kit::Locale::En);
        app.state().language = kit::Locale::En;
    }
    // Success gives the result as JSON and failure gives "error " with the message. A command that
    // has only opened a dialog gives "null".
    std::string run(std::string_view id, const json::Value& params) {
        auto r = app.run(id, params);
        return r ? json::to_string(*r) : "error " + r.error();
    }
    static json::Value path_params(const fs::path& p, bool from_dialog = false) {
        json::Value v = json::Value::object();
        v.set("path", p.string());
        // The key is left out when false, as in a call that does not mention a dialog at all.
        if (from_dialog) v.set("fromDialog", true);
        return v;
    }
    // An empty path stands for no open library.
    fs::path open_dir() { return app.session().library_dir().value_or(fs::path()); }
};

TEST(LibrarySwitch, NewLibraryPathsGetTheLibraryExtension) {
    struct Case {
        std::string_view given;
        std::string_view opened;
    };
    // An extension already there in capitals is kept, and any other is replaced. The text after
    // the last dot counts as an extension even when it is a year, so "Trip.2024" becomes
    // "Trip.vmlx" and not "Trip.2024.vmlx".
    const Case cases[] = {
        {"New", "New.vmlx"},
        {"Shout.VMLX", "Shout.VMLX"},
        {"Old.lrcat", "Old.vmlx"},
        {"Trip.2024", "Trip.vmlx"},
    };
    for (const auto& c : cases) {
        Switcher s;
        const fs::path expected = s.dir.root / c.opened;
        // The answer names the folder that was made, not the path that was given. The doubled
        // braces are how fmt writes a single one.
        EXPECT_EQ(s.run("app.newLibrary", Switcher::path_params(s.dir.root / c.given)),
                  fmt::format(R"({{"path":"{}","photos":0}})", expected.string()))
            << c.given;
        EXPECT_EQ(s.open_dir(), expected);
        EXPECT_EQ(s.app.state().settings.libraryPath, expected.string());
        EXPECT_TRUE(fs::is_directory(expected));
    }
}

TEST(LibrarySwitch, NewLibraryOverAnythingThatExistsIsRefusedAndTheCurrentOneStays) {
    Switcher s;
    const fs::path first = s.dir.root / "First.vmlx";
    // The open command makes the library when nothing is at the path yet, so this also sets up the
    // one that must stay open.
    ASSERT_EQ(s.run("app.openLibrary", Switcher::path_params(first)).find("error"), std::string::npos);
    fs::create_directories(s.dir.root / "Taken.vmlx");
    // A plain file blocks the name just as a folder does.
    std::ofstream(s.dir.root / "File.vmlx") << "x";
    // The check comes after the extension is settled: "Taken" is refused because of "Taken.vmlx",
    // and "File.jpg" because of "File.vmlx", though neither given name exists itself.
    for (const char* name : {"Taken", "Taken.vmlx", "File.jpg"}) {
        EXPECT_EQ(s.run("app.newLibrary", Switcher::path_params(s.dir.root / name)),
                  "error A file or folder with that name already exists")
            << name;
        EXPECT_EQ(s.open_dir(), first);
        EXPECT_EQ(s.app.state().settings.libraryPath, first.string());
    }
}

TEST(LibrarySwitch, FromDialogResolvesAParentFolderToTheOneLibraryInIt) {
    Switcher s;
    const fs::path parent = s.dir.root / "Pictures";
    const fs::path child = parent / "Family.vmlx";
    {
        // A session of its own makes the library on the disk. It ends with this block, before the
        // switcher opens the same folder.
        engine::Session other;
        ASSERT_TRUE(other.open_library(child));
        ASSERT_TRUE(other.close_library());
    }
    EXPECT_EQ(s.run("app.openLibrary", Switcher::path_params(parent, true)),
              fmt::format(R"({{"path":"{}","photos":0}})", child.string()));
    // Without "fromDialog" the path is opened as given.
    const fs::path plain = s.dir.root / "Plain";
    // Unlike the command for a new library, opening adds no extension: "Plain" stays "Plain".
    EXPECT_EQ(s.run("app.openLibrary", Switcher::path_params(plain)),
              fmt::format(R"({{"path":"{}","photos":0}})", plain.string()));
    // With no path the commands need a dialog, and this switcher has no service that could show
    // one.
    EXPECT_EQ(s.run("app.openLibrary", json::Value::object()), "error no folder dialog on this platform");
    EXPECT_EQ(s.run("app.newLibrary", json::Value::object()), "error no file dialog on this platform");
}

// A switcher whose file-dialog service hands out channels the test answers, as the host's dialog
// thread would on a later frame.
struct AskingSwitcher : Switcher {
    // The two lists grow together, one sender for each request, so the last sender belongs to the
    // last request.
    std::vector<shell::PickRequest> requests;
    std::vector<base::Sender<std::vector<std::string>>> dialogs;
    AskingSwitcher() {
        shell::HostServices services;
        services.file_dialog = [this](shell::PickRequest r)
            -> base::expected<base::Receiver<std::vector<std::string>>, std::string> {
            requests.push_back(std::move(r));
            auto [tx, rx] = base::channel<std::vector<std::string>>();
            dialogs.push_back(std::move(tx));
            // A name from a structured binding is not moved on return by itself, so the move has
            // to be written out.
            return std::move(rx);
        };
        app.set_services(std::move(services));
    }
    // The last dialog answers; the next frame's collection runs the command again.
    void answer(std::vector<std::string> paths) {
        // A failed check here leaves only this helper, so the test goes on to its own checks.
        ASSERT_FALSE(dialogs.empty());
        ASSERT_TRUE(dialogs.back().send(std::move(paths)));
        shell::pick::poll(app);
    }
    // An empty text stands for no toast.
    std::string toast() const { return app.state().toast ? app.state().toast->text : std::string(); }
};

TEST(LibrarySwitch, NewLibraryAsksInASaveDialogAndCreatesTheChosenLibrary) {
    AskingSwitcher s;
    const fs::path first = s.dir.root / "First.vmlx";
    ASSERT_EQ(s.run("app.openLibrary", Switcher::path_params(first)).find("error"), std::string::npos);
    // The command returns at once with nothing to report; the library is made only when the
    // dialog's answer is collected.
    EXPECT_EQ(s.run("app.newLibrary", json::Value::object()), "null");
    // While the dialog is open a second request opens none.
    EXPECT_EQ(s.run("app.newLibrary", json::Value::object()), "null");
    // Two calls and one request: the second call found the first dialog still waiting.
    ASSERT_EQ(s.requests.size(), 1u);
    const shell::PickRequest& asked = s.requests.front();
    EXPECT_EQ(asked.kind, shell::PickKind::Save);
    EXPECT_EQ(asked.title, "New Library");
    // The proposed name stays the same text even with English as the language, while the title
    // follows the language.
    EXPECT_EQ(asked.default_name, "Ma photothèque.vmlx");
    ASSERT_TRUE(asked.filter.has_value());
    EXPECT_EQ(asked.filter->first, "Kestrane Ruzidav library");
    EXPECT_EQ(asked.filter->second, std::vector<std::string>{"vmlx"});
    EXPECT_EQ(s.open_dir(), first) << "nothing changes before the answer";

    // The chosen name goes through the same rule as a given path and gets its extension.
    s.answer({(s.dir.root / "Holiday").string()});
    const fs::path made = s.dir.root / "Holiday.vmlx";
    EXPECT_EQ(s.open_dir(), made);
    EXPECT_EQ(s.app.state().settings.libraryPath, made.string());
    // The waiting request is gone after its answer, which lets the next call open a dialog again.
    EXPECT_TRUE(s.app.pending_picks().empty());

    // A chosen name that exists is refused as a toast and the open library stays.
    EXPECT_EQ(s.run("app.newLibrary", json::Value::object()), "null");
    // The first library is no longer open but its folder is still on the disk, so its name is
    // taken. By now the command has returned, so the refusal is shown as a toast.
    s.answer({first.string()});
    EXPECT_EQ(s.toast(), "A file or folder with that name already exists");
    EXPECT_EQ(s.open_dir(), made);
    // A cancelled dialog changes nothing.
    EXPECT_EQ(s.run("app.newLibrary", json::Value::object()), "null");
    // An empty list of paths is how a cancelled dialog answers.
    s.answer({});
    EXPECT_EQ(s.open_dir(), made);
    // One request each for the new library, the refused name and the cancelled dialog; the call
    // made while a dialog was open added none.
    EXPECT_EQ(s.requests.size(), 3u);
}

TEST(LibrarySwitch, OpenLibraryAsksForAFolderAndResolvesTheAnswer) {
    AskingSwitcher s;
    const fs::path parent = s.dir.root / "Pictures";
    const fs::path child = parent / "Family.vmlx";
    {
        engine::Session other;
        ASSERT_TRUE(other.open_library(child));
        ASSERT_TRUE(other.close_library());
    }
    json::Value kept = json::Value::object();
    // A parameter the command has no need of, put in to show that the caller's parameters are kept
    // for the second run.
    kept.set("note", 7);
    EXPECT_EQ(s.run("app.openLibrary", kept), "null");
    ASSERT_EQ(s.requests.size(), 1u);
    EXPECT_EQ(s.requests.front().kind, shell::PickKind::Folder);
    EXPECT_EQ(s.requests.front().title, "Open Library");
    ASSERT_EQ(s.app.pending_picks().size(), 1u);
    // The mark for a dialog's answer is added to the kept parameters. It is what makes the second
    // run look inside the chosen folder for a library.
    EXPECT_EQ(json::to_string(s.app.pending_picks().front().params), R"({"fromDialog":true,"note":7})");
    // A folder holding one library opens that library.
    s.answer({parent.string()});
    EXPECT_EQ(s.open_dir(), child);
    EXPECT_EQ(s.app.state().settings.libraryPath, child.string());
    // Any other folder gets a new library of the proposed name inside it.
    const fs::path empty = s.dir.root / "Empty";
    fs::create_directories(empty);
    EXPECT_EQ(s.run("app.openLibrary", json::Value::object()), "null");
    s.answer({empty.string()});
    // The chosen folder itself does not become the library; a new one is made inside it.
    EXPECT_EQ(s.open_dir(), empty / "Ma photothèque.vmlx");
}

TEST(LibrarySwitch, ALockedTargetLeavesThePreviousLibraryOpenAndSaving) {
    Switcher s;
    const fs::path first = s.dir.root / "First.vmlx";
    const fs::path locked = s.dir.root / "Locked.vmlx";
    fs::create_directories(locked);
    // The lock lasts as long as this variable, so it must stay in scope while the switch is tried.
    auto held = catalog::LibraryLock::acquire(locked, "another program");
    ASSERT_TRUE(held.has_value());
    ASSERT_EQ(s.run("app.openLibrary", Switcher::path_params(first)).find("error"), std::string::npos);
    const std::string answer = s.run("app.openLibrary", Switcher::path_params(locked));
    EXPECT_TRUE(answer.starts_with("error ")) << answer;
    EXPECT_EQ(s.open_dir(), first);
    EXPECT_EQ(s.app.state().settings.libraryPath, first.string());
    // The page for a library that cannot be opened is not needed here, because the previous one is
    // still in use.
    EXPECT_FALSE(s.app.library_problem_shown());
    // The previous library still takes changes and keeps them.
    json::Value album = json::Value::object();
    album.set("name", "Kept");
    // The album is created after the refused switch, so it shows that the first library still
    // accepts changes.
    const auto created = s.app.run("album.create", album);
    ASSERT_TRUE(created.has_value()) << created.error();
    // Closing comes first, while the session still has its library, and only then is the library
    // dropped. The reader below opens the same folder.
    ASSERT_TRUE(s.app.session().close_library().has_value());
    s.app.session().drop_library();  // lets go of the lock
    // A separate session reads the folder from the disk, so an album found there was really saved
    // and is not just still in memory.
    engine::Session reader;
    ASSERT_TRUE(reader.open_library(first));
    bool found = false;
    for (const auto& [id, a] : reader.catalog().albums) found = found || a.name == "Kept";
    EXPECT_TRUE(found);
}

TEST(LibrarySwitch, ALibraryWhoseFolderVanishedIsDroppedAndTheChosenOneOpens) {
    // Both ways of losing the folder are tried with both commands, which makes four runs, each
    // with a new switcher.
    for (const bool replaced : {false, true}) {
        for (const std::string_view command : {"app.openLibrary", "app.newLibrary"}) {
            SCOPED_TRACE(fmt::format("{}, {}", command, replaced ? "replaced" : "removed"));
            Switcher s;
            const fs::path gone = s.dir.root / "Gone.vmlx";
            const fs::path next = s.dir.root / "Next.vmlx";
            ASSERT_EQ(s.run("app.openLibrary", Switcher::path_params(gone)).find("error"), std::string::npos);
            json::Value album = json::Value::object();
            album.set("name", "Lost");
            // A change made just before the folder goes. The checks at the end show that the
            // switch does not write it back to the old path.
            ASSERT_TRUE(s.app.run("album.create", album).has_value());
            if (replaced) {
                // Moved away, and an empty folder put at its path.
                fs::rename(gone, s.dir.root / "Away.vmlx");
                // A folder exists at the old path again, so a test for existence alone could not
                // tell that the library is gone.
                fs::create_directory(gone);
            } else {
                fs::remove_all(gone);  // the disk was unplugged
            }
            EXPECT_EQ(s.run(command, Switcher::path_params(next)),
                      fmt::format(R"({{"path":"{}","photos":0}})", next.string()));
            EXPECT_EQ(s.open_dir(), next);
            EXPECT_EQ(s.app.state().settings.libraryPath, next.string());
            // Nothing made the vanished folder again, nor wrote into the one in its place.
            if (replaced) {
                // Still empty after the switch: closing the lost library has left no file in a
                // folder that is not its own.
                EXPECT_TRUE(fs::is_empty(gone));
            } else {
                EXPECT_FALSE(fs::exists(gone));
            }
            EXPECT_FALSE(s.app.library_problem_shown());
        }
    }
}

TEST(LibraryProblemJson, CountsThePendingPaths) {
    shell::LibraryProblem p = shell::LibraryProblem::make("/x/Lib.vmlx", "locked");
    p.pending_import = {"/a.jpg", "/b.jpg", "/c"};
    // The paths are given as a number, not as a list. "/c" has no extension and counts like the
    // two pictures, which makes 3.
    EXPECT_EQ(json::to_string(p.to_json()),
              R"({"error":"locked","path":"/x/Lib.vmlx","pendingImport":3,"temporarySession":false})");
    p.temporary_session = true;
    p.pending_import.clear();
    EXPECT_EQ(json::to_string(p.to_json()),
              R"({"error":"locked","path":"/x/Lib.vmlx","pendingImport":0,"temporarySession":true})");
}

// The problem is set before the first frame, so the page is there from the start. The body keeps a
// pointer to this object, so it must not be moved.
struct ProblemPage : Switcher {
    WidgetFrames w;
    ProblemPage(std::string path, std::string error) {
        app.set_library_problem(std::move(path), std::move(error));
        // The page and the banner are both called in every frame, and the problem's state decides
        // which of them has something to show.
        w.body = [this] {
            dialogs::library_problem::show(app);
            dialogs::library_problem::banner(app, kit::Rect{0.0f, 0.0f, 800.0f, 30.0f});
        };
        // Drawn before the first click, because a click needs the rectangles of buttons that are
        // already on the page.
        w.frames(2);
    }
    void click(std::string_view name) {
        ASSERT_TRUE(w.has(name)) << name;
        w.click(WidgetFrames::centre(w.rect(name)));
    }
};

TEST(LibraryProblemPage, WithoutALocationTryAgainIsDisabled) {
    ProblemPage p("", "There is no home folder to keep the library in. Choose a folder for it.");
    // All four buttons are drawn even without a path: the one for trying again is disabled, not
    // hidden.
    for (const char* b :
         {"button:libraryRetry", "button:libraryChoose", "button:libraryTemporary", "button:libraryQuit"})
        EXPECT_TRUE(p.w.has(b)) << b;
    p.click("button:libraryRetry");
    p.click("button:libraryChoose");
    // The problem is still there with its first message, so neither click has replaced it.
    ASSERT_TRUE(p.app.library_problem().has_value());
    EXPECT_EQ(p.app.library_problem()->error,
              "There is no home folder to keep the library in. Choose a folder for it.");
    EXPECT_TRUE(p.app.state().status.empty()) << "nothing ran: " << p.app.state().status;
    p.click("button:libraryQuit");
    // The button only sets a request in the state, which the test can read while the program keeps
    // running.
    EXPECT_TRUE(p.app.state().quitRequested);
}

TEST(LibraryProblemPage, TryAgainShowsTheNewErrorThenOpensOnceTheLockIsGone) {
    // A second folder is needed because the library must exist and be locked before the page, with
    // its own folder, is built. Declared first, it is also removed last.
    Scratch other;
    const fs::path lib = other.root / "Held.vmlx";
    fs::create_directories(lib);
    auto held = catalog::LibraryLock::acquire(lib, "another program");
    ASSERT_TRUE(held.has_value());
    ProblemPage p(lib.string(), "old error");
    p.click("button:libraryRetry");
    ASSERT_TRUE(p.app.library_problem().has_value());
    // A failed try puts its own reason in place of the old message, and the page stays.
    EXPECT_NE(p.app.library_problem()->error, "old error");
    EXPECT_FALSE(p.app.library_problem()->temporary_session);
    // Assigning an error destroys the lock held in the variable, and that releases the library.
    held = base::unexpected(catalog::LockError{});  // the other program lets go
    // The path kept in the problem is tried again. This time it opens, and the problem is cleared.
    p.click("button:libraryRetry");
    EXPECT_FALSE(p.app.library_problem().has_value());
    EXPECT_EQ(p.open_dir(), lib);
}

TEST(LibraryProblemPage, ContinueWithoutSavingImportsTheLaunchPathsOnceAndShowsTheBanner) {
    const std::string sample = std::string(VM_SAMPLES_DIR) + "/jpeg/IMG_5910.jpg";
    ProblemPage p("/nowhere/Lib.vmlx", "locked");
    // Set after the page is built, as paths given at launch that still wait for a library.
    p.app.library_problem()->pending_import = {sample};
    EXPECT_FALSE(p.w.has("indicator:temporarySession"));
    p.click("button:libraryTemporary");
    // Going on without saving does not clear the problem. It stays with its path and error, marked
    // as temporary, and the waiting paths drop from 1 to 0 because they were imported.
    ASSERT_TRUE(p.app.library_problem().has_value());
    EXPECT_EQ(json::to_string(p.app.library_problem()->to_json()),
              R"({"error":"locked","path":"/nowhere/Lib.vmlx","pendingImport":0,"temporarySession":true})");
    EXPECT_EQ(p.app.session().catalog().photos.size(), 1u);
    EXPECT_TRUE(p.w.has("indicator:temporarySession"));
    EXPECT_FALSE(p.w.has("button:libraryTemporary"));
    // The banner's button ends the temporary state and brings the page back with its choices.
    p.click("button:libraryReopen");
    EXPECT_FALSE(p.app.library_problem()->temporary_session);
    EXPECT_TRUE(p.w.has("button:libraryTemporary"));
    // The first click emptied the list of waiting paths, so this one has nothing to import and the
    // catalog stays at one photo.
    p.click("button:libraryTemporary");
    EXPECT_EQ(p.app.session().catalog().photos.size(), 1u) << "the launch paths are imported once";
}

}  // namespace
}  // namespace vm::ui::dialogs::settings

/*
 * Exercises the desktop helpers for choosing files, opening links, revealing a photo and starting
 * another application, against shell scripts that stand in for the real programs. A test sets the
 * FAKE_ variables, calls a helper, then compares its answer and the arguments the script recorded.
 * The scripts, PATH and XDG folders are set up for each test and undone after it. Environment
 * variables are the shared state, so a value set midway through a test holds for the later calls
 * in it. Dialogs answer through a channel and a repaint callback.
 */
#include "host_services.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <base/log.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.hpp"

namespace vm::app::host {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;

// Arguments as the fakes record them: each followed by a NUL.
std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        // The closing NUL keeps argument borders visible: {"a b"} and {"a", "b"} give different
        // strings. It is appended as a char, since appending the literal "\0" would add nothing.
        out += a;
        out += '\0';
    }
    return out;
}

// Fake `zenity`, `xdg-open` and `gio` on the PATH: each records its arguments, NUL-separated, in
// "{name}.args" of the folder, prints $FAKE_OUT, sleeps $FAKE_SLEEP seconds and exits with $FAKE_EXIT.
class FakeDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(bin);
        for (const char* name : {"zenity", "xdg-open", "gio"}) {
            // The arguments go to a .tmp file that is then renamed, so a reader polling for the
            // .args file can't find it half written. This happens before the output, the sleep and
            // the exit, so the arguments can be read while the fake still runs.
            spit(bin / name,
                 std::string("#!/bin/sh\nprintf '%s\\0' \"$@\" > \"") + (dir.path / name).string() +
                     ".args.tmp\"\nmv \"" + (dir.path / name).string() + ".args.tmp\" \"" +
                     (dir.path / name).string() +
                     ".args\"\nprintf '%s' \"$FAKE_OUT\"\nsleep ${FAKE_SLEEP:-0}\nexit ${FAKE_EXIT:-0}\n");
            fs::permissions(bin / name, fs::perms::owner_all);
        }
        // The fakes come first on the new PATH and hide installed programs of the same name, while
        // the system folders behind them still supply `mv` and `sleep`. The XDG variables keep the
        // machine's own applications out of the lookup.
        old_path = std::getenv("PATH");
        ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir.path / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (dir.path / "none").c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", old_path.c_str(), 1);
        // A FAKE_EXIT or FAKE_SLEEP left set would change the fakes of the next test in the same
        // process.
        for (const char* v : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "FAKE_OUT", "FAKE_EXIT", "FAKE_SLEEP"})
            ::unsetenv(v);
    }
    // The arguments a fake was started with, once it has run.
    std::string args_of(const char* name) {
        const fs::path file = dir.path / (std::string(name) + ".args");
        // Waits up to 200 x 10 ms, about 2 s, because an opener may be started without being
        // waited for. A file left by an earlier call is returned at once, so remove it before
        // checking a second run of the same fake.
        for (int i = 0; i < 200 && !fs::exists(file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(file) ? slurp(file) : "(not started)";
    }

    // Must stay above `bin`, whose initializer reads dir.path: members are initialized in the
    // order they are declared.
    testing::TempDir dir;
    fs::path bin = dir.path / "bin";
    std::string old_path;
};

TEST(DialogFilters, ExtensionsAndGlobs) {
    // Leading dots go and case is lowered before duplicates are dropped: ".JPG" and "jpg" become
    // one "jpg", "..Tif" becomes "tif", and "" and "." leave nothing.
    EXPECT_EQ(dialog_extensions({".JPG", "jpg", "", "..Tif", "TIFF", "."}),
              (std::vector<std::string>{"jpg", "tif", "tiff"}));
    EXPECT_EQ(case_blind_glob("jpg"), "*.[jJ][pP][gG]");
    EXPECT_EQ(case_blind_glob("cr3"), "*.[cC][rR]3");
    // A "[" in an extension is wrapped as "[[]" so that the glob matches it literally instead of
    // opening a set.
    EXPECT_EQ(case_blind_glob("a[b"), "*.[aA][[][bB]");
    // Paths are split at newlines only, so the space in "/c d.png" survives. The empty line is
    // dropped, and the byte FF, which is not valid UTF-8, becomes U+FFFD (EF BF BD).
    EXPECT_EQ(chosen_paths("/a/b.jpg\n/c d.png\n\n/x\xff.raw"),
              (std::vector<std::string>{"/a/b.jpg", "/c d.png", "/x\xEF\xBF\xBD.raw"}));
}

TEST_F(FakeDesktop, PickRunsZenityOnAThreadAndSendsTheChosenPaths) {
    struct Row {
        PickRequest request;
        const char* out;
        const char* exit;
        std::string args;
        std::vector<std::string> chosen;
    };
    using Kind = PickRequest::Kind;
    // An unset title, filter or name must add no argument at all, as the folder row shows. In the
    // first row "JPG" and ".cr3" are normalized before they become globs.
    const Row rows[] = {
        {{Kind::Files, "Import", std::pair{std::string("Photos"), std::vector<std::string>{"JPG", ".cr3"}},
          std::nullopt},
         "/p/a.jpg\n/p/b.CR3\n",
         "0",
         joined({"--file-selection", "--separator=\n", "--multiple", "--title=Import",
                 "--file-filter=Photos | *.[jJ][pP][gG] *.[cC][rR]3"}),
         {"/p/a.jpg", "/p/b.CR3"}},
        {{Kind::Save, "Export Presets", std::nullopt, "mine.vmpreset"},
         "/q/mine.vmpreset\n",
         "0",
         joined({"--file-selection", "--separator=\n", "--save", "--title=Export Presets",
                 "--filename=mine.vmpreset"}),
         {"/q/mine.vmpreset"}},
        {{Kind::Folder, std::nullopt, std::nullopt, std::nullopt},
         "",
         "1",
         joined({"--file-selection", "--separator=\n", "--directory"}),
         {}},  // cancelled
    };
    for (const Row& r : rows) {
        // Without this, args_of could return the arguments of the row before.
        fs::remove(dir.path / "zenity.args");
        ::setenv("FAKE_OUT", r.out, 1);
        ::setenv("FAKE_EXIT", r.exit, 1);
        std::atomic<int> repaints{0};
        auto rx = pick(r.request, [&] { ++repaints; });
        ASSERT_TRUE(rx);
        auto chosen = rx->recv_timeout(std::chrono::seconds(10));
        ASSERT_TRUE(chosen);
        EXPECT_EQ(*chosen, r.chosen);
        EXPECT_EQ(args_of("zenity"), r.args);
        // The answer may arrive before the repaint, so this allows up to 100 x 5 ms for it.
        for (int i = 0; i < 100 && repaints == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(repaints.load(), 1);
    }
    // Without zenity nothing is chosen, and the answer still comes.
    ::setenv("PATH", (dir.path / "empty").c_str(), 1);
    auto rx = pick({}, {});
    ASSERT_TRUE(rx);
    EXPECT_EQ(rx->recv_timeout(std::chrono::seconds(10)).value(), std::vector<std::string>{});
}

// A fault in a dialog's work ends only that dialog: it is logged, answered with nothing chosen and the
// repaint still comes; the next dialog runs as usual.
TEST_F(FakeDesktop, AFaultInTheDialogThreadIsLoggedAndAnswered) {
    std::mutex mutex;
    std::vector<std::string> errors;
    base::log::set_sink({[](base::log::Level, std::string_view) { return true; },
                         [&](base::log::Level level, std::string_view target, std::string_view message) {
                             if (level != base::log::Level::Error || target != "velmora_ui") return;
                             const std::lock_guard lock(mutex);
                             errors.emplace_back(message);
                         }});
    // The destructor also runs when an ASSERT leaves the test early. Being declared after `mutex`
    // and `errors`, it is destroyed first, so the sink that refers to them is removed while they
    // still exist.
    struct Restore {
        ~Restore() {
            detail::set_before_dialog({});
            base::log::set_sink({});
        }
    } restore;
    // The hook stays installed for the second dialog too and throws only for the title "Broken".
    detail::set_before_dialog([](const PickRequest& request) {
        if (request.title == "Broken") throw std::runtime_error("the dialog broke");
    });
    ::setenv("FAKE_OUT", "/p/a.jpg\n", 1);
    PickRequest broken;
    broken.title = "Broken";
    std::atomic<int> repaints{0};
    auto rx = pick(broken, [&] { ++repaints; });
    ASSERT_TRUE(rx);
    // FAKE_OUT names a file, so an empty answer here comes from the fault and not from a zenity
    // that printed nothing.
    EXPECT_EQ(rx->recv_timeout(std::chrono::seconds(10)).value(), std::vector<std::string>{});
    for (int i = 0; i < 100 && repaints == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(repaints.load(), 1);
    {
        const std::lock_guard lock(mutex);
        EXPECT_EQ(errors, std::vector<std::string>{"the file dialog failed: the dialog broke"});
    }
    EXPECT_FALSE(fs::exists(dir.path / "zenity.args")) << "the faulted dialog started zenity";

    auto next = pick({}, {});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->recv_timeout(std::chrono::seconds(10)).value(), std::vector<std::string>{"/p/a.jpg"});
}

TEST_F(FakeDesktop, OnlyHttpsLinksAreOpened) {
    for (const char* refused : {"http://example.org", "HTTPS://example.org", "file:///etc/passwd", "-h"})
        EXPECT_EQ(open_url(refused), std::optional<std::string>("only https links are opened")) << refused;
    // Has to precede the first accepted link, whose arguments file would stay in the folder.
    EXPECT_FALSE(fs::exists(dir.path / "xdg-open.args"));
    EXPECT_EQ(open_url("https://"), std::nullopt);
    EXPECT_EQ(args_of("xdg-open"), joined({"https://"}));
    // No browser: the opener ends at once with an error, and the answer names the address.
    ::setenv("FAKE_EXIT", "3", 1);
    EXPECT_EQ(open_url("https://example.org/help"),
              std::optional<std::string>("couldn't open https://example.org/help: exit code 3"));
}

TEST_F(FakeDesktop, RevealOpensTheFolder) {
    EXPECT_EQ(reveal("/photos/2024/a.jpg"), std::nullopt);
    EXPECT_EQ(args_of("xdg-open"), joined({"/photos/2024"}));
    ::setenv("FAKE_EXIT", "3", 1);
    EXPECT_EQ(reveal("/photos/a.jpg"), std::optional<std::string>("reveal failed: exit code 3"));
    // An opener that stays (a browser in the foreground) does not hold the caller.
    ::setenv("FAKE_SLEEP", "30", 1);
    const auto start = std::chrono::steady_clock::now();
    // FAKE_EXIT is still 3, but the fake sleeps 30 s first, so no error is known when the call
    // returns. The 10 s limit covers both calls and is well below one sleep.
    EXPECT_EQ(reveal("/photos/a.jpg"), std::nullopt);
    EXPECT_EQ(open_url("https://example.org"), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(FakeDesktop, OpenWithStartsOnlyInstalledApplications) {
    EXPECT_EQ(open_with("/p/a.jpg", "  \t"), std::nullopt);  // blank: the default application
    EXPECT_EQ(args_of("xdg-open"), joined({"/p/a.jpg"}));
    // Covers a path, a command line, a climb out of the applications folder, a plain name with no
    // desktop file and a name starting with a dot.
    for (const char* refused : {"/bin/sh", "sh -c id", "../applications/x", "gimp", ".hidden"})
        EXPECT_EQ(open_with("/p/a.jpg", refused), fmt::format("no installed application `{}`", refused))
            << refused;
    EXPECT_FALSE(fs::exists(dir.path / "gio.args"));
    fs::create_directories(dir.path / "data" / "applications");
    spit(dir.path / "data" / "applications" / "org.gimp.GIMP.desktop", "[Desktop Entry]\n");
    // The blanks around the name are trimmed, and the rest plus ".desktop" is found in
    // "applications" under XDG_DATA_HOME. `gio launch` then gets that file's full path, followed
    // by the photo.
    EXPECT_EQ(open_with("/p/a.jpg", " org.gimp.GIMP "), std::nullopt);
    EXPECT_EQ(args_of("gio"),
              joined({"launch", (dir.path / "data" / "applications" / "org.gimp.GIMP.desktop").string(),
                      "/p/a.jpg"}));
}

}  // namespace
}  // namespace vm::app::host

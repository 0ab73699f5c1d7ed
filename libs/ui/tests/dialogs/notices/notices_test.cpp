// The notices window and the quit guard, on a library folder whose writes the file layer refuses
// while a full-disk fault plan is installed.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <sys_calls.hpp>
#include <thread>
#include <ui/dialogs/notices/notices.hpp>
#include <ui/kit/drawn_texts.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/locale.hpp>
#include <ui/shell/control.hpp>
#include <variant>

#include "app_frames.hpp"
#include "gui_fixture.hpp"

namespace vm::ui::dialogs::notices {
namespace {

// Every write of the library's file layer fails as on a full disk while installed.
class DiskFull final : public catalog::sys::FaultPlan {
  public:
    // The plan is registered by its own address, so the object has to stay where it is and alive
    // until the destructor installs null in its place. Copying is deleted for the same reason: a
    // second object's destructor would end the fault for the first.
    DiskFull() { catalog::sys::install(this); }
    ~DiskFull() override { catalog::sys::install(nullptr); }
    DiskFull(const DiskFull&) = delete;
    DiskFull& operator=(const DiskFull&) = delete;
    // Only Write gets an error number. For each other call the answer is 0, so the fault is
    // limited to writing.
    int fail(catalog::sys::Call call) override { return call == catalog::sys::Call::Write ? ENOSPC : 0; }
};

// Each test gets a directory of its own, removed with its contents when the object goes. Declare
// it before the application that uses it: locals are destroyed in reverse order, so the session is
// closed before its files are deleted.
struct LibraryFolder {
    std::filesystem::path root;
    LibraryFolder() {
        std::string t = (std::filesystem::temp_directory_path() / "vm-notices-XXXXXX").string();
        // mkdtemp fills in the six X characters inside the buffer it is given, which is why the
        // path is first copied into a named, writable string.
        root = ::mkdtemp(t.data());
    }
    ~LibraryFolder() {
        // The error_code overload reports a failed removal instead of throwing. An exception
        // leaving a destructor would end the whole test program.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path dir() const { return root / "test.vmlx"; }
    // GuardedApp passes true to start from the demo photos, while stored_rating passes false to
    // read back what an earlier session left. A failed open is recorded with EXPECT, because
    // ASSERT can't be used in a function that returns a value, so the session is returned in that
    // case too.
    std::unique_ptr<engine::Session> open(bool demo) const {
        auto s = std::make_unique<engine::Session>();
        const auto opened = s->open_library(dir(), demo);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().to_string());
        return s;
    }
};

// Waits out the delay the session keeps before it tries a failed journal append again.
void wait_for_retry(const engine::Session& s) {
    // With no retry time set this returns at once. Waiting saves nothing by itself: the callers
    // draw a frame afterwards and only then look at unsaved().
    if (const auto at = s.save_retry_at()) std::this_thread::sleep_until(*at);
}

// The application on a library folder seeded with the demo photos.
struct GuardedApp : testing::AppFrames {
    explicit GuardedApp(const LibraryFolder& folder) : AppFrames(folder.open(true)) {}
    // This reads the session's memory, so it shows a new rating even while writes are refused. Use
    // stored_rating for what reached the disk.
    std::uint8_t rating(std::size_t i) { return app.session().catalog().photos.at(photo(i))->rating; }
    // The second argument of ids_params is a JSON fragment that begins with its own comma, such as
    // ,"rating":4 for four stars. The ASSERT leaves only this helper when it fails, not the test
    // that called it.
    void rate(std::size_t i, int stars) {
        (void)app.run(
            "photo.rate",
            ids_params({i}, ",\"rating\":" +
                                std::to_string(stars)));  // refused writes fail the command, not the change
        ASSERT_EQ(rating(i), stars);
    }
    // A name without a rectangle counts as not shown, which lets the tests check that a window is
    // absent as well as present.
    bool shows(std::string_view name) const { return rect(name).has_value(); }
};

// Opens a second session on the folder, so the callers first leave the scope that holds the
// application. The index counts in the order of the photos map and is not checked: it must be
// below the number of stored photos.
std::uint8_t stored_rating(const LibraryFolder& folder, std::size_t i) {
    const auto s = folder.open(false);
    auto it = s->catalog().photos.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(i));
    return it->second->rating;
}

// Checks the whole text for one and for several changes in both languages. The cause is inserted
// as given, and a line break separates it from the warning about quitting.
TEST(Notices, QuitMessages) {
    struct Row {
        kit::Locale language;
        std::size_t count;
        std::string_view text;
    };
    const Row rows[] = {
        {kit::Locale::En, 1, "1 change couldn't be written to disk: No space\nIf you quit now, it is lost."},
        {kit::Locale::En, 3,
         "3 changes couldn't be written to disk: No space\nIf you quit now, they are lost."},
        {kit::Locale::Fr, 1,
         "1 modification n'a pas pu être écrite sur le disque : No space\nSi vous quittez maintenant, elle "
         "sera perdue(s)."},
        {kit::Locale::Fr, 3,
         "3 modifications n'a pas pu être écrite sur le disque : No space\nSi vous quittez maintenant, elles "
         "seront perdue(s)."},
    };
    for (const auto& r : rows) {
        // The language is shared by the whole process, so it is put back to English after the loop
        // for the tests that follow. EXPECT lets the loop go on after a mismatch, so that reset is
        // still reached.
        kit::i18n::set_language(r.language);
        EXPECT_EQ(dialogs::notices::quit_message(r.count, "No space"), r.text);
    }
    kit::i18n::set_language(kit::Locale::En);
}

TEST(Notices, ThreeQueuedNoticesNeedThreeOkOldestFirst) {
    LibraryFolder folder;
    GuardedApp f(folder);
    // All three are added before a frame is drawn, so they wait in the queue together and their
    // order can be seen.
    for (const char* text : {"first", "second", "third"})
        f.app.add_notice(shell::NoticeKind::SettingsFile, text);
    f.frames(2);  // the window is measured, then shown
    for (const char* text : {"first", "second", "third"}) {
        // ASSERT stops the test here if the button is missing, before front() is read and the
        // click is tried. Each click takes one notice off the front, so the next turn expects the
        // following text.
        ASSERT_TRUE(f.shows("button:noticeOk")) << text;
        EXPECT_EQ(f.app.notice_queue().front().text, text);
        f.click("button:noticeOk");
    }
    EXPECT_TRUE(f.app.notice_queue().empty());
    EXPECT_FALSE(f.shows("button:noticeOk"));
}

// Each notice is shown under its own kind's title, in the interface language: an export that left photos
// out is not a settings file problem.
TEST(Notices, EachNoticeIsTitledByItsKind) {
    LibraryFolder folder;
    GuardedApp f(folder);
    const struct {
        shell::NoticeKind kind;
        std::string_view en, fr;
    } rows[] = {
        {shell::NoticeKind::SettingsFile, "Settings file problem", "Problème de fichier de réglages"},
        {shell::NoticeKind::Library, "Library problem", "Problème de photothèque"},
        {shell::NoticeKind::Import, "Not imported", "Non importé"},
        {shell::NoticeKind::Gpu, "GPU rendering switched off", "Rendu par le GPU désactivé"},
        {shell::NoticeKind::Export, "Export incomplete", "Export incomplet"},
    };
    // Five rows mean Export must have the value 4. The check covers the enum only while Export is
    // its last value, so a new kind belongs before it and needs a row of its own here.
    static_assert(std::size(rows) == static_cast<std::size_t>(shell::NoticeKind::Export) + 1, "every kind");
    // Reads the texts out of ImGui's draw data, which belongs to the last rendered frame. Call it
    // after drawing, and take a new copy after each click.
    const auto drawn = [] {
        std::vector<std::string> out;
        for (const kit::drawn::Text& t : kit::drawn::texts(*ImGui::GetDrawData(), testing::shared_atlas()))
            out.push_back(t.text);
        return out;
    };
    for (const kit::Locale language : {kit::Locale::En, kit::Locale::Fr}) {
        // The application's state and the text lookup are each told the language, before any
        // notice is added, so that the whole pass runs in one language.
        f.app.state().language = language;
        kit::i18n::set_language(language);
        // The five notices are queued in row order and shown oldest first, so the loop below can
        // take row r as the one on screen. The bodies are just numbers, such as "body 4" for
        // Export, and can't be mistaken for a title.
        for (const auto& r : rows) f.app.add_notice(r.kind, fmt::format("body {}", static_cast<int>(r.kind)));
        for (const auto& r : rows) {
            f.frames(2);
            const std::string_view title = language == kit::Locale::En ? r.en : r.fr;
            const std::vector<std::string> texts = drawn();
            // The title has to be one whole drawn text, not a part of a longer one. On failure the
            // message lists everything that was drawn.
            EXPECT_NE(std::find(texts.begin(), texts.end(), title), texts.end())
                << title << " not drawn: " << fmt::format("{}", fmt::join(texts, " | "));
            // Finding the right title is not enough: the titles of the other four kinds must be
            // absent from the same frame.
            for (const auto& other : rows) {
                if (other.kind == r.kind) continue;
                const std::string_view other_title = language == kit::Locale::En ? other.en : other.fr;
                EXPECT_EQ(std::find(texts.begin(), texts.end(), other_title), texts.end())
                    << "the notice of one kind drawn under another's title: " << other_title;
            }
            // Dismissing this notice brings up the next row's, and after the last row the queue
            // must be empty before the other language starts.
            f.click("button:noticeOk");
        }
        EXPECT_TRUE(f.app.notice_queue().empty());
    }
    f.app.state().language = kit::Locale::En;
    kit::i18n::set_language(kit::Locale::En);
}

// With writes working, the rating is stored as it is made. The close request then finds nothing
// unsaved, so the quit goes through in that same frame and no question is raised.
TEST(Notices, NothingUnsavedQuitsAtOnce) {
    LibraryFolder folder;
    GuardedApp f(folder);
    f.rate(0, 3);
    f.frame(true);
    EXPECT_TRUE(f.app.quit_requested());
    EXPECT_FALSE(f.app.quit_guard().question());
}

TEST(Notices, AQuitOverTheControlChannelWithUnsavedChangesAnswersThemAndKeepsRunning) {
    LibraryFolder folder;
    GuardedApp f(folder);
    {
        // The inner scope sets how long the disk is full: at its closing brace the plan is removed
        // and writes succeed again.
        DiskFull full;
        f.rate(0, 4);
        ASSERT_TRUE(f.s().unsaved());
        // A refused quit still comes back as a JSON reply, with ok set to false and an error text.
        // get_if gives null if the result holds another alternative, hence the check before the
        // reply is used.
        const auto refused = shell::control::handle(f.app, "app.quit", json::Value::object());
        const json::Value* reply = std::get_if<json::Value>(&refused);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(*reply->find("ok"), json::Value(false)) << json::to_string(*reply);
        // The cause in the middle comes from the failed write, so only the fixed text before and
        // after it is compared.
        const std::string error = reply->find("error")->as_string();
        EXPECT_TRUE(error.starts_with("1 change couldn't be written to disk: ")) << error;
        EXPECT_TRUE(error.ends_with("\nIf you quit now, it is lost.")) << error;
        // The same through the command method.
        json::Value command = json::Value::object();
        command.set("command", "app.quit");
        const auto again = shell::control::handle(f.app, "command", command);
        ASSERT_NE(std::get_if<json::Value>(&again), nullptr);
        EXPECT_EQ(*std::get<json::Value>(again).find("ok"), json::Value(false));
        // Draws a frame after both refusals, so a quit or a prompt left pending by either of them
        // would show up here.
        f.frame();
        EXPECT_FALSE(f.app.quit_requested());  // the program goes on, and no prompt waits for an answer
        EXPECT_FALSE(f.app.quit_guard().question());
    }
    // Once the change is written, the quit answers ok and the program ends.
    wait_for_retry(f.s());
    // The frame is what carries out the due retry. The ASSERT after it matters because the second
    // quit is accepted only with nothing unsaved.
    f.frame();
    ASSERT_FALSE(f.s().unsaved());
    const auto quit = shell::control::handle(f.app, "app.quit", json::Value::object());
    EXPECT_EQ(json::to_string(std::get<json::Value>(quit)), R"({"ok":true,"result":null})");
    f.frame();
    EXPECT_TRUE(f.app.quit_requested());
}

// The inner scope refuses writes and the outer one ends the application, so the ratings at the end
// are read from the folder by a new session.
TEST(Notices, CancelKeepsTheLibraryUsableAndNothingAcknowledgedIsLost) {
    LibraryFolder folder;
    {
        GuardedApp f(folder);
        f.app.add_notice(shell::NoticeKind::Library, "waiting");
        f.click("button:noticeOk");  // the notice is acknowledged first: it would stand in the way
        // This one stays in the queue so that there is a notice for the guard to hold back and for
        // Cancel to bring back.
        f.app.add_notice(shell::NoticeKind::Export, "queued meanwhile");
        {
            DiskFull full;
            f.rate(0, 4);
            ASSERT_TRUE(f.s().unsaved());
            f.frame(true);  // the window's close request
            EXPECT_FALSE(f.app.quit_requested());
            ASSERT_TRUE(f.app.quit_guard().question());
            EXPECT_TRUE(f.app.quit_guard().question()->starts_with("1 change couldn't be written to disk: "))
                << *f.app.quit_guard().question();
            EXPECT_TRUE(f.app.quit_guard().question()->ends_with("\nIf you quit now, it is lost."))
                << *f.app.quit_guard().question();
            // The close request has set the question; this further frame draws the prompt, so its
            // buttons can be looked up.
            f.frame();
            EXPECT_TRUE(f.shows("button:quitCancel"));
            EXPECT_FALSE(f.shows("button:noticeOk"));  // notices wait while the guard is up
            f.click("button:quitCancel");
            EXPECT_FALSE(f.app.quit_guard().question());
            EXPECT_FALSE(f.app.quit_requested());
            EXPECT_TRUE(f.shows("button:noticeOk"));  // and come back after Cancel

            f.rate(1, 2);  // still usable
            // The command itself succeeds, unlike a quit over the control channel. The guard
            // decides in the next frame and asks its question there.
            ASSERT_TRUE(f.app.run("app.quit", json::Value::object()));
            f.frame();  // a quit command is guarded too
            EXPECT_FALSE(f.app.quit_requested());
            ASSERT_TRUE(f.app.quit_guard().question());
            // Both ratings are counted, 4 on the first photo and 2 on the second: cancelling the
            // first prompt neither dropped nor saved the earlier change.
            EXPECT_TRUE(f.app.quit_guard().question()->starts_with("2 changes"))
                << *f.app.quit_guard().question();
            f.click("button:quitCancel");
        }
        // Writes work again: the next retry saves, and closing needs no prompt.
        wait_for_retry(f.s());
        f.frame();
        EXPECT_FALSE(f.s().unsaved());
        f.frame(true);
        EXPECT_TRUE(f.app.quit_requested());
        EXPECT_FALSE(f.app.quit_guard().question());
    }
    // Both changes were made while writes were refused, so finding 4 and 2 here shows that the
    // retry wrote what had been kept in memory.
    EXPECT_EQ(stored_rating(folder, 0), 4);
    EXPECT_EQ(stored_rating(folder, 1), 2);
}

TEST(Notices, AFailedWriteIsToldOnceAndTheRetryThatSavesSaysLibrarySaved) {
    LibraryFolder folder;
    GuardedApp f(folder);
    {
        DiskFull full;
        f.rate(0, 3);
        f.frame();
        ASSERT_TRUE(f.app.state().toast);
        const std::string told = f.app.state().toast->text;
        EXPECT_TRUE(told.starts_with("1 change saved in memory but not written to disk: ")) << told;
        EXPECT_TRUE(told.ends_with(" — Kestrane Ruzidav will retry")) << told;
        // Puts a marker in place of the warning. If the next failed change raised the warning
        // again, it would replace "other" and the check below would fail.
        f.app.toast_for("other", 1.0);
        f.rate(1, 2);
        f.frame();  // still failing: the warning is not repeated
        EXPECT_EQ(f.app.state().toast->text, "other");
    }
    wait_for_retry(f.s());
    f.frame();
    EXPECT_FALSE(f.s().unsaved());
    ASSERT_TRUE(f.app.state().toast);
    EXPECT_EQ(f.app.state().toast->text, "Library saved");
    // The same marker again, now to show that the next frame doesn't repeat the saved message.
    f.app.toast_for("other", 1.0);
    f.frame();  // said once
    EXPECT_EQ(f.app.state().toast->text, "other");
}

TEST(Notices, TryAgainAsksAgainUntilSavingWorksThenQuits) {
    LibraryFolder folder;
    {
        GuardedApp f(folder);
        // Held by pointer so that the fault can be lifted in the middle of the test, while the
        // prompt is still open.
        auto full = std::make_unique<DiskFull>();
        f.rate(0, 5);
        f.frame(true);
        ASSERT_TRUE(f.app.quit_guard().question());
        f.frame();
        f.click("button:quitRetry");
        EXPECT_FALSE(f.app.quit_requested());
        ASSERT_TRUE(f.app.quit_guard().question());  // a fresh prompt
        full.reset();
        // There is no wait_for_retry before this click: the button tries to save straight away.
        // Success also completes the quit asked for earlier, with no second close request.
        f.click("button:quitRetry");
        EXPECT_FALSE(f.app.quit_guard().question());
        EXPECT_TRUE(f.app.quit_requested());
    }
    EXPECT_EQ(stored_rating(folder, 0), 5);
}

TEST(Notices, QuitAnywayQuitsAndIsNeverHeldBackAgain) {
    LibraryFolder folder;
    std::uint8_t before = 0;
    {
        std::unique_ptr<DiskFull> full;  // outlives the application, whose end writes nothing either
        GuardedApp f(folder);
        before = f.rating(0);
        // Installed only now, because opening the library and storing the demo photos needs
        // working writes.
        full = std::make_unique<DiskFull>();
        // The new rating must differ from the old one, or the last check would prove nothing. A
        // photo rated 1 gets 2, any other gets 1.
        f.rate(0, before == 1 ? 2 : 1);
        f.frame(true);
        f.frame();
        f.click("button:quitAnyway");
        EXPECT_TRUE(f.app.quit_guard().confirmed());
        EXPECT_TRUE(f.app.quit_requested());
        EXPECT_TRUE(f.s().unsaved());
        // The change is still unsaved at this point, so it is the confirmation that lets the close
        // through, not a clean session.
        EXPECT_TRUE(dialogs::notices::may_close(f.app));  // a later close request passes at once
        EXPECT_FALSE(f.app.quit_guard().question());
    }
    EXPECT_EQ(stored_rating(folder, 0), before);  // the change the user let go
}

}  // namespace
}  // namespace vm::ui::dialogs::notices

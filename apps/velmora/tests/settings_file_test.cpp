/*
 * Checks the reading and the throttled saving of the app settings against real files in a
 * temporary folder. read_settings hands back a state, a notice for the user and a frozen flag, and
 * which of them are set tells the cases apart. The frozen flag goes on to PrefsWriter, which then
 * leaves the file alone. The writer gets its clock as plain numbers, so no test has to sleep, and
 * the results are read back from disk.
 */
#include "settings_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_dir.hpp"

namespace vm::app {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;
using testing::TempDir;

TEST(SettingsRead, MissingFileGivesDefaultsSilently) {
    TempDir dir;
    const SettingsRead r = read_settings(dir.path / "ui.json", false, 100);
    EXPECT_FALSE(r.state);
    EXPECT_FALSE(r.notice);
    EXPECT_FALSE(r.frozen);
}

TEST(SettingsRead, ValidFileIsSanitised) {
    TempDir dir;
    // Each field is treated differently: 1000 is cut to 480, fullscreen comes back off although
    // the file says true, and "en" becomes Locale::En. Such corrections are silent, hence no
    // notice.
    spit(dir.path / "ui.json", R"({"thumbSize": 1000, "fullscreen": true, "language": "en"})");
    const SettingsRead r = read_settings(dir.path / "ui.json", false, 100);
    ASSERT_TRUE(r.state);
    EXPECT_EQ(r.state->thumbSize, 480.0f);
    EXPECT_FALSE(r.state->fullscreen);
    EXPECT_EQ(r.state->language, ui::kit::Locale::En);
    EXPECT_FALSE(r.notice);
}

TEST(SettingsRead, DamagedFileIsSetAsideUnderItsSecondsAndNeverOverwritten) {
    TempDir dir;
    const fs::path file = dir.path / "ui.json";
    // These nine characters stop where a value is due, which is the column 9 quoted in the notice.
    spit(file, "{\"view\": ");
    const SettingsRead r = read_settings(file, false, 1234);
    EXPECT_FALSE(r.state);
    // Not frozen, because the damaged text has moved to another name and the path is free for a
    // new file.
    EXPECT_FALSE(r.frozen);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(slurp(dir.path / "ui.json.corrupt-1234"), "{\"view\": ");
    ASSERT_TRUE(r.notice);
    EXPECT_EQ(
        *r.notice,
        "The app settings (" + file.string() +
            ") are damaged (EOF while parsing a value at line 1 column 9); it was kept as " +
            (dir.path / "ui.json.corrupt-1234").string() +
            ". Defaults are used \u2014 reopen your library with Settings \u2192 Open Library\u2026 if it "
            "isn't shown.");

    // A second damaged file in the same second: the first one set aside stays as it was.
    spit(file, "[1, 2");
    // The same 1234 leads to the same name, now taken. The damaged file has to stay where it is,
    // so the result is frozen.
    const SettingsRead again = read_settings(file, false, 1234);
    EXPECT_TRUE(again.frozen);
    EXPECT_NE(again.notice->find("it couldn't be set aside (File exists)"), std::string::npos)
        << *again.notice;
    EXPECT_EQ(slurp(dir.path / "ui.json.corrupt-1234"), "{\"view\": ");
    EXPECT_EQ(slurp(file), "[1, 2");
}

TEST(SettingsRead, DamagedFileInMemoryModeStaysInPlace) {
    TempDir dir;
    const fs::path file = dir.path / "ui.json";
    spit(file, "nope");
    const SettingsRead r = read_settings(file, true, 1234);
    EXPECT_TRUE(r.frozen);
    EXPECT_EQ(slurp(file), "nope");
    ASSERT_TRUE(r.notice);
    // Only the ending is compared, since the parser's own words come before it.
    EXPECT_TRUE(r.notice->ends_with("). Defaults are used; nothing is saved in this session.")) << *r.notice;
}

TEST(SettingsRead, UnreadableFileFreezesAndIsNeverWritten) {
    TempDir dir;
    const fs::path file = dir.path / "ui.json";
    // A folder in the file's place makes reading fail for every user, while removed permissions
    // would not stop root.
    fs::create_directory(file);
    const SettingsRead r = read_settings(file, false, 1);
    ASSERT_TRUE(r.notice);
    EXPECT_EQ(*r.notice,
              "The app settings (" + file.string() +
                  ") couldn't be read: Is a directory. Defaults are used, and the file isn't overwritten.");
    EXPECT_TRUE(r.frozen);
    PrefsWriter w(file, ui::shell::UiState::make_default(), r.frozen);
    ui::shell::UiState changed = ui::shell::UiState::make_default();
    // The state must differ from the one the writer began with, or an unwritten file would prove
    // nothing about freezing.
    changed.view = ui::shell::ViewMode::survey;
    EXPECT_FALSE(w.save(changed, false));
    EXPECT_TRUE(fs::is_directory(file));
}

TEST(PrefsWriter, WritesChangesAtMostEveryThreeSecondsAndTheLibraryAtOnce) {
    TempDir dir;
    const fs::path file = dir.path / "sub" / "ui.json";
    ui::shell::UiState s = ui::shell::UiState::make_default();
    PrefsWriter w(file, s, false);
    // This tick counts as a check though nothing changed: 11.0 is 1 s later and is skipped, 13.5
    // is 3.5 s later and saves.
    EXPECT_FALSE(w.tick(s, 10.0, false));
    EXPECT_FALSE(fs::exists(file));  // nothing changed: nothing written

    s.view = ui::shell::ViewMode::survey;
    EXPECT_FALSE(w.tick(s, 11.0, false));  // within 3 s of the last check
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(w.tick(s, 13.5, false));
    EXPECT_EQ(slurp(file), ui::shell::to_settings_file(s));

    s.settings.libraryPath = "/photos/new.vmlx";
    spit(dir.path / "sub" / "ui.json.tmp", "leftover");
    EXPECT_FALSE(w.tick(s, 13.6, false));  // a new library path is saved at once
    EXPECT_EQ(slurp(file), ui::shell::to_settings_file(s));
    EXPECT_FALSE(fs::exists(dir.path / "sub" / "ui.json.tmp"));

    s.view = ui::shell::ViewMode::detail;
    // 20.0 is 6.4 s after the last save, so only the flag can be holding this one back.
    EXPECT_FALSE(w.tick(s, 20.0, /*library_problem=*/true));  // no save while the library-problem page shows
    EXPECT_NE(slurp(file), ui::shell::to_settings_file(s));
}

TEST(PrefsWriter, FailureIsReportedOnceUntilASaveSucceeds) {
    TempDir dir;
    spit(dir.path / "blocker", "x");
    const fs::path file = dir.path / "blocker" / "ui.json";  // its folder cannot be made
    ui::shell::UiState s = ui::shell::UiState::make_default();
    PrefsWriter w(file, s, false);
    s.view = ui::shell::ViewMode::survey;
    const auto first = w.tick(s, 5.0, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "saving the app settings failed: Not a directory. Kestrane Ruzidav keeps trying.");
    // The ticks at 5, 9 and 13 are 4 s apart, each past the 3 s limit, so the silence comes from
    // the failure having been reported already.
    EXPECT_FALSE(w.tick(s, 9.0, false));
    EXPECT_FALSE(w.tick(s, 13.0, false));
}

TEST(PrefsWriter, NoPathWritesNothing) {
    ui::shell::UiState s = ui::shell::UiState::make_default();
    PrefsWriter w(std::nullopt, s, false);
    s.view = ui::shell::ViewMode::survey;
    EXPECT_FALSE(w.save(s, false));
}

}  // namespace
}  // namespace vm::app

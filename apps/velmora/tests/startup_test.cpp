#include "startup.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_dir.hpp"

namespace vm::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(Startup, LibraryAmongTheLaunchArguments) {
    TempDir dir;
    const std::string a = (dir.path / "a.vmlx").string();
    const std::string b = (dir.path / "B.VMLX").string();
    const std::string plain = (dir.path / "photos").string();
    const std::string missing = (dir.path / "gone.vmlx").string();
    for (const auto& d : {a, b, plain}) fs::create_directory(d);

    std::vector<std::string> files{plain, missing, a, b};
    EXPECT_EQ(take_library_argument(files, false), fs::path(a));  // the first existing *.vmlx folder opens
    EXPECT_EQ(files, (std::vector<std::string>{plain, missing, b}));  // the second is an import candidate

    std::vector<std::string> with_option{a};
    EXPECT_FALSE(take_library_argument(with_option, true));  // --library given: the folder stays a file
    EXPECT_EQ(with_option, (std::vector<std::string>{a}));
}

TEST(Startup, LibraryLocationTable) {
    ui::shell::UiState remembered = ui::shell::UiState::make_default();
    remembered.settings.libraryPath = "/remembered.vmlx";
    ui::shell::UiState none = ui::shell::UiState::make_default();
    const std::optional<fs::path> deflt = fs::path("/home/u/Pictures/Ma phototh\u00e8que.vmlx");
    struct Row {
        std::optional<std::string> option;
        std::optional<fs::path> from_files;
        std::optional<ui::shell::UiState> state;
        bool velmora_library_set;
        std::optional<fs::path> want;
    };
    const Row rows[] = {
        {"/opt.vmlx", fs::path("/arg.vmlx"), remembered, false, fs::path("/opt.vmlx")},
        {std::nullopt, fs::path("/arg.vmlx"), remembered, false, fs::path("/arg.vmlx")},
        {std::nullopt, std::nullopt, remembered, false, fs::path("/remembered.vmlx")},
        {std::nullopt, std::nullopt, remembered, true, deflt},  // VELMORA_LIBRARY set, even empty
        {std::nullopt, std::nullopt, none, false, deflt},
        {std::nullopt, std::nullopt, std::nullopt, false, deflt},
        {std::nullopt, std::nullopt, std::nullopt, false, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        const auto d = i + 1 == std::size(rows) ? std::nullopt : deflt;
        EXPECT_EQ(choose_library(r.option, r.from_files, r.state, r.velmora_library_set, d), r.want) << i;
    }
}

// A launch file of a type the import does not take is named in a notice (and the log), not passed over.
TEST(Startup, LaunchFileOfAnotherTypeBecomesANotice) {
    TempDir home;
    ::setenv("VELMORA_NO_PREFS", "1", 1);
    const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.path.c_str(), 1);
    std::filesystem::create_directories(home.path / "shots.MOV");
    LaunchOptions options;
    options.memory = true;
    options.files = {(home.path / "clip.MOV").string(), (home.path / "notes.txt").string(),
                     (home.path / "IMG_1.JPG").string(), (home.path / "exiv2_Canon.HIF").string(),
                     (home.path / "shots.MOV").string()};
    const StartupState st = prepare(options, nullptr);
    ::setenv("HOME", old_home.c_str(), 1);
    ::unsetenv("VELMORA_NO_PREFS");
    EXPECT_EQ(st.launch_notices, (std::vector<std::string>{
                                     (home.path / "clip.MOV").string() +
                                         " was not imported: it is not a file type the library imports.",
                                     (home.path / "notes.txt").string() +
                                         " was not imported: it is not a file type the library imports."}));
    // A folder is looked into whatever its name; a Canon HEIF file is a photo.
    EXPECT_EQ(st.launch_imports, (std::vector<std::string>{(home.path / "IMG_1.JPG").string(),
                                                           (home.path / "exiv2_Canon.HIF").string(),
                                                           (home.path / "shots.MOV").string()}));
}

}  // namespace
}  // namespace vm::app

namespace vm::app {
namespace {

// Launch arguments that cannot be imported become notices with the reason; accepted ones wait as
// notices too, since nothing at start-up imports them.
TEST(Startup, LaunchArgumentsBecomeNotices) {
    TempDir home;
    ::setenv("VELMORA_NO_PREFS", "1", 1);
    const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.path.c_str(), 1);
    LaunchOptions options;
    options.memory = true;
    options.files = {"   ", "/", home.path.string() + "/", (home.path / "a" / ".." / "b.jpg").string()};
    const StartupState st = prepare(options, nullptr);
    ::setenv("HOME", old_home.c_str(), 1);
    ::unsetenv("VELMORA_NO_PREFS");
    const std::string tail =
        ". To import from it, choose a folder inside it with File \u25b8 Import Photos\u2026";
    ASSERT_EQ(st.launch_notices.size(), 2u);
    EXPECT_EQ(st.launch_notices[0], "/ was not imported: it is a whole drive" + tail);
    EXPECT_EQ(st.launch_notices[1],
              home.path.string() + " was not imported: it is the whole home folder" + tail);
    // An accepted path is imported once the window runs, in its normal form.
    EXPECT_EQ(st.launch_imports, std::vector<std::string>{(home.path / "b.jpg").string()});
}

}  // namespace
}  // namespace vm::app

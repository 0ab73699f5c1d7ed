// Whole-file replacement: the target holds the old bytes or the new ones, never a part, and nothing is
// left beside it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <base/write_atomic.hpp>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vm::base {
namespace {

namespace fs = std::filesystem;

// A fresh folder for each test, removed with its contents at the end, so entry counts start from
// zero. mkdtemp writes the unique name over the X's in place, which is why the pattern is a
// mutable string.
struct WriteDir {
    fs::path path;
    WriteDir() {
        std::string pattern = (fs::temp_directory_path() / "vm-write-atomic-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~WriteDir() { fs::remove_all(path); }
};

// A file that cannot be opened also reads as empty, so an empty result does not show that the file
// exists.
std::string written_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Counts direct entries only, hidden names included, so a leftover temporary file shows up.
std::size_t entry_count(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++n;
    return n;
}

TEST(WriteAtomic, CreatesAndReplacesTheWholeFileLeavingNothingBeside) {
    WriteDir t;
    const fs::path file = t.path / "settings.json";
    ASSERT_TRUE(write_atomic(file, "{\"model\": \"a\"}\n"));
    EXPECT_EQ(written_bytes(file), "{\"model\": \"a\"}\n");
    // Shorter than the first content, so any old bytes left at the end would show.
    ASSERT_TRUE(write_atomic(file, "{}"));
    EXPECT_EQ(written_bytes(file), "{}");
    ASSERT_TRUE(write_atomic(file, ""));
    EXPECT_EQ(written_bytes(file), "");
    // Also proves that the emptied file is still there.
    EXPECT_EQ(entry_count(t.path), 1u);
}

TEST(WriteAtomic, ReplacesALinkItselfAndNeverWritesThroughIt) {
    WriteDir t;
    const fs::path original = t.path / "photo.raw";
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the link is replaced.
    std::ofstream(original) << "raw bytes";
    const fs::path link = t.path / "installed.json";
    fs::create_symlink(original, link);
    ASSERT_TRUE(write_atomic(link, "record"));
    // is_symlink looks at the name itself without following it.
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(written_bytes(link), "record");
    EXPECT_EQ(written_bytes(original), "raw bytes");
}

TEST(WriteAtomic, FailuresSayWhyAndLeaveTheFolderAsItWas) {
    WriteDir t;
    const fs::path folder = t.path / "model";
    fs::create_directory(folder);
    std::ofstream(folder / "kept") << "kept";
    struct Case {
        fs::path target;
        std::string error;
    };
    const Case cases[] = {
        {t.path / "missing" / "settings.json", "No such file or directory (os error 2)"},
        {folder, "Is a directory (os error 21)"},
        {t.path / "model" / "..", (t.path / "model" / "..").string() + " is not a file path"},
        {fs::path("/"), "/ is not a file path"},
    };
    for (const auto& c : cases) {
        const auto written = write_atomic(c.target, "bytes");
        // Stops the test on an unexpected success, since error() may be read only after a failure.
        ASSERT_FALSE(written) << c.target;
        EXPECT_EQ(written.error(), c.error) << c.target;
    }
    // Only the folder "model" remains: "missing" was not created, and no temporary file stayed.
    EXPECT_EQ(entry_count(t.path), 1u);
    EXPECT_EQ(entry_count(folder), 1u);
    EXPECT_EQ(written_bytes(folder / "kept"), "kept");
}

TEST(WriteAtomic, AFailedRenameKeepsTheOldFileAndRemovesTheTemporaryOne) {
    WriteDir t;
    const fs::path file = t.path / "installed.json";
    ASSERT_TRUE(write_atomic(file, "old"));
    // The hook's result stands in for the rename's error: EIO refuses installed.json, and 0 lets
    // other targets through.
    set_before_rename([](const fs::path& target) { return target.filename() == "installed.json" ? EIO : 0; });
    const auto refused = write_atomic(file, "new");
    const auto other = write_atomic(t.path / "settings.json", "other");
    // Cleared before the first ASSERT, which leaves the test on failure and would otherwise keep
    // the hook set for later tests.
    set_before_rename(nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Input/output error (os error 5)");
    EXPECT_TRUE(other);
    EXPECT_EQ(written_bytes(file), "old");
    // installed.json and settings.json; a leftover temporary file would make three.
    EXPECT_EQ(entry_count(t.path), 2u);
}

}  // namespace
}  // namespace vm::base

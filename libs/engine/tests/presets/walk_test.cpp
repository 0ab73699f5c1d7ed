/*
 * Runs the folder walk over small real trees and checks which files it lists, in what order, and
 * when it reports being cut short. The fixture makes a fresh temporary folder for each test, with
 * the walked root one level inside it. Tests create files and links first, then walk, and compare
 * paths relative to the root.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <engine/presets/walk.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vm::engine::walk {
namespace {

namespace fs = std::filesystem;

class Walk : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so it needs this writable string, which
        // holds the real path afterwards.
        std::string pattern = (fs::temp_directory_path() / "vm-walk-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        // Being below base_, the root can have link targets beside it that the walk reaches
        // through links alone and that TearDown still removes.
        root_ = base_ / "root";
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(base_); }

    void touch(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
    // The walk's files relative to the root, with every file accepted.
    std::vector<std::string> walk_all(std::uint64_t depth = kDepthLimit, std::uint64_t entries = kEntryLimit,
                                      const std::optional<fs::path>& skip = std::nullopt,
                                      Walked* out = nullptr) {
        Walked w = files_in(root_, skip, depth, entries, [](const fs::path&) { return true; });
        std::vector<std::string> rel;
        for (const fs::path& f : w.files) rel.push_back(f.lexically_relative(root_).generic_string());
        if (out) *out = std::move(w);
        return rel;
    }

    fs::path base_;
    fs::path root_;
};

TEST_F(Walk, SortedDepthFirstWithoutHiddenEntries) {
    for (const char* f : {"b.jpg", "A.JPG", ".hidden.jpg", "a/c.jpg", ".git/d.jpg"}) touch(root_ / f);
    Walked w;
    // Names sort by character code, so "A.JPG" precedes "a", and a folder's files appear at the
    // folder's own place.
    EXPECT_EQ(walk_all(kDepthLimit, kEntryLimit, std::nullopt, &w),
              (std::vector<std::string>{"A.JPG", "a/c.jpg", "b.jpg"}));
    // Five entries in the root plus a/c.jpg; .git counts once and isn't entered.
    EXPECT_EQ(w.entries, 6u);  // hidden entries are counted too
    EXPECT_FALSE(w.truncated);
}

TEST_F(Walk, LinkedFoldersAreEnteredOnce) {
    touch(root_ / "in" / "x.jpg");
    touch(base_ / "outside" / "y.jpg");
    fs::create_directory_symlink(root_, root_ / "in" / "loop");
    fs::create_directory_symlink(base_ / "outside", root_ / "l1");
    fs::create_directory_symlink(base_ / "outside", root_ / "l2");
    fs::create_symlink(base_ / "gone", root_ / "broken.jpg");
    // l2 leads to the folder already entered through l1, and loop leads back to the root. The
    // dangling link is listed as a file.
    EXPECT_EQ(walk_all(), (std::vector<std::string>{"broken.jpg", "in/x.jpg", "l1/y.jpg"}));
}

TEST_F(Walk, DepthAndEntryLimits) {
    fs::path deep = root_;
    // at31.jpg lies 31 folders down and is found; one folder deeper is past the limit.
    for (int i = 0; i < 31; ++i) deep /= "d";
    touch(deep / "at31.jpg");
    touch(deep / "d" / "at32.jpg");
    Walked w;
    const std::vector<std::string> got = walk_all(kDepthLimit, kEntryLimit, std::nullopt, &w);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].ends_with("/at31.jpg"));
    EXPECT_TRUE(w.truncated);

    fs::remove_all(root_ / "d");
    for (const char* f : {"a.jpg", "b.jpg", "c/1.jpg", "c/2.jpg", "d.jpg"}) touch(root_ / f);
    // Four entries: the root's a.jpg, b.jpg, c, d.jpg; c is never read, but the files already
    // waiting are listed.
    EXPECT_EQ(walk_all(kDepthLimit, 4, std::nullopt, &w),
              (std::vector<std::string>{"a.jpg", "b.jpg", "d.jpg"}));
    EXPECT_TRUE(w.truncated);
    EXPECT_EQ(w.entries, 4u);
}

TEST_F(Walk, SkippedFolderAndFilters) {
    // The extension matches in either case but must be the last one, and a file just called "cube"
    // has none.
    for (const char* f : {"IMG.CUBE", "lib/x.cube", "look.Cube", "look.cube.bak", "cube"}) touch(root_ / f);
    Walked w = files_in(root_, root_ / "lib", kDepthLimit, kEntryLimit, &is_cube_file);
    ASSERT_EQ(w.files.size(), 2u);
    EXPECT_EQ(w.files[0].filename(), "IMG.CUBE");
    EXPECT_EQ(w.files[1].filename(), "look.Cube");
    EXPECT_TRUE(walk_all(kDepthLimit, kEntryLimit, root_).empty());
    EXPECT_TRUE(
        files_in(root_ / "IMG.CUBE", std::nullopt, kDepthLimit, kEntryLimit, &is_cube_file).files.empty());
}

}  // namespace
}  // namespace vm::engine::walk

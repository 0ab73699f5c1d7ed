/*
 * Runs tables of paths through the folder text helpers and compares the answers. folder_key,
 * folder_within and folder_rest work on normalized paths, so separators, "." and "..", and the
 * case of a drive letter do not matter to them. in_folder compares the text as written, and
 * photo_in_root expects its root to be a folder key already. Each loop prints the row's paths on
 * failure, since the rows have no names.
 */
#include <gtest/gtest.h>

#include <catalog/folders.hpp>
#include <catalog/model.hpp>

namespace vm::catalog {
namespace {

// Only the path varies; the id, name, size and time are fixed.
Photo photo_at(std::string path) {
    return Photo::make(PhotoId{1}, Source::file(std::move(path)), "a.jpg", "jpeg", 10, 10,
                       "2024-01-01T00:00:00");
}

// Only the drive letter is folded to lower case; the other names keep theirs. In
// "photos/./2024/../2025" the "." is dropped and ".." removes 2024. A ".." with nothing to remove
// stays in a relative path, but vanishes at "/" or at the root of a share.
TEST(FolderKeys, CanonicalText) {
    const struct {
        const char* path;
        const char* key;
    } rows[] = {
        {"/Users/ana/Pictures/", "/Users/ana/Pictures"},
        {"/", "/"},
        {"", ""},
        {"C:\\Users\\Ana", "c:/Users/Ana"},
        {"C:", "c:/"},
        {"\\\\NAS\\photos\\2024", "//NAS/photos/2024"},
        {"\\\\?\\C:\\x", "c:/x"},
        {"\\\\?\\UNC\\srv\\sh\\d", "//srv/sh/d"},
        {"\\\\.\\C:\\x", "c:/x"},
        {"\\\\?\\", ""},
        {"photos/./2024/../2025", "photos/2025"},
        {"../a", "../a"},
        {"../../a/..", "../.."},
        {"/../a", "/a"},
        {"///x//y", "/x/y"},
        {"/A", "/A"},
        {"/a", "/a"},
        {"//nas", "//nas//"},
        {"//nas/photos", "//nas/photos/"},
        {"//nas/photos/..", "//nas/photos/"},
    };
    for (const auto& r : rows) EXPECT_EQ(folder_key(r.path), r.key) << r.path;
}

TEST(FolderKeys, SplitKeepsDriveCaseOnlyWhenAsked) {
    // With false the drive letter comes out as written, with true in lower case.
    EXPECT_EQ(split_path("C:\\x", false).prefix, "C:");
    EXPECT_EQ(split_path("C:\\x", true).prefix, "c:");
    const SplitPath rel = split_path("a/../../b", true);
    EXPECT_FALSE(rel.absolute);
    // The first ".." cancels "a"; the second has nothing left to cancel and is kept.
    EXPECT_EQ(rel.components, (std::vector<std::string>{"..", "b"}));
    // A drive prefix makes the path absolute even with no separator after the colon.
    EXPECT_TRUE(split_path("C:x", true).absolute);
}

// A folder lies within itself. The match ends at a component edge, so "/ab" is not in "/a", and an
// empty text neither contains a folder nor lies in one.
TEST(FolderKeys, Within) {
    const struct {
        const char* inner;
        const char* outer;
        bool within;
    } rows[] = {
        {"/a/b", "/a", true},      {"/a/b", "/", true},          {"/ab", "/a", false},
        {"/a", "/a/", true},       {"C:\\x", "c:/", true},       {"/a", "", false},
        {"", "", false},           {"a/b", "/", false},          {"/a", "/a/b", false},
        {"/A/b", "/a", false},     {"c:/x", "C:", true},         {"//nas/photos/x", "\\\\nas\\photos", true},
        {"/a/./b/..", "/a", true}, {"photos/x", "photos", true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(folder_within(r.inner, r.outer), r.within) << r.inner << " in " << r.outer;
}

TEST(FolderKeys, RestBelowRoot) {
    using Parts = std::vector<std::string>;
    EXPECT_EQ(folder_rest("/Lib/2024/Trip", "/Lib"), (Parts{"2024", "Trip"}));
    // An empty list means the root itself, while nullopt means the folder is not below the root;
    // callers have to tell the two apart.
    EXPECT_EQ(folder_rest("/Lib", "/Lib"), Parts{});
    EXPECT_EQ(folder_rest("/Lib/", "/Lib"), Parts{});
    EXPECT_EQ(folder_rest("/Other", "/Lib"), std::nullopt);
    EXPECT_EQ(folder_rest("/Lib", ""), std::nullopt);
    // The components come as written: the drive letter's case does not matter, the rest keeps its own.
    EXPECT_EQ(folder_rest("C:\\Lib\\Trip\\Day 1", "c:/Lib"), (Parts{"Trip", "Day 1"}));
    EXPECT_EQ(folder_rest("/x/y", "/"), (Parts{"x", "y"}));
}

// The last component is taken as the file's name, so "/a/b" is not a file in "/a/b". The direct
// column expects the file right in the folder, the deep one at any level below it.
TEST(FolderKeys, FileInFolder) {
    const struct {
        const char* file;
        const char* folder;
        bool direct;
        bool deep;
    } rows[] = {
        {"/a/b/c.jpg", "/a/b", true, true},
        {"/a/b/c/d.jpg", "/a/b", false, true},
        {"/a/b", "/a/b", false, false},
        {"/a/bc/d.jpg", "/a/b", false, false},
        {"/x.jpg", "/", true, true},
        {"/a/b/", "/a/b", false, false},
        {"/a/b/c.jpg", "/a/b///", true, true},
        {"C:\\a\\b\\c.jpg", "C:\\a\\b\\", true, true},
        {"C:\\a\\b\\c.jpg", "c:\\a\\b", false, false},  // raw bytes: no drive folding
        {"/a/b/../c.jpg", "/a/b", false, true},         // ".." is not resolved
        {"/A/b/c.jpg", "/a/b", false, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(in_folder(r.file, r.folder, false), r.direct) << r.file << " in " << r.folder;
        EXPECT_EQ(in_folder(r.file, r.folder, true), r.deep) << r.file << " in " << r.folder << " deep";
    }
}

// The photo's path may be spelled in several ways, but the root is compared as it stands: "C:/Lib"
// finds nothing where "c:/Lib" does.
TEST(FolderKeys, PhotoInRoot) {
    const struct {
        const char* file;
        const char* root;
        bool in;
    } rows[] = {
        {"/Lib/2024/a.jpg", "/Lib", true},
        {"/Lib/2024/a.jpg", "/Lib/2024", true},
        {"/Lib/2024/a.jpg", "/Lib/2024/", true},
        {"/Lib/2024/a.jpg", "/", true},
        {"/Lib/2024/a.jpg", "/Li", false},
        {"/Lib/2024/a.jpg", "/Lib/2024/a.jpg", false},
        {"/Lib/2024/a.jpg", "", false},
        {"/a.jpg", "/", true},
        // Paths the in-place comparison does not take go through the photo's folder key.
        {"/Lib/./2024/a.jpg", "/Lib/2024", true},
        {"/Lib//2024/x/../a.jpg", "/Lib/2024", true},
        {"\\Lib\\2024\\a.jpg", "/Lib", true},
        {"C:\\Lib\\a.jpg", "c:/Lib", true},
        {"C:\\Lib\\a.jpg", "C:/Lib", false},  // the root is a folder key: drive in lower case
        {"photos/a.jpg", "photos", true},
        {"a.jpg", "/", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(photo_in_root(photo_at(r.file), r.root), r.in) << r.file << " in " << r.root;

    Photo browsed = photo_at("/Lib/2024/a.jpg");
    // The path still lies below /Lib, but a browsed-only photo belongs to no root.
    browsed.local = true;
    EXPECT_FALSE(photo_in_root(browsed, "/Lib"));
    Photo demo = photo_at("/Lib/a.jpg");
    // Replacing the source takes the file path away, so not even "/" contains the photo.
    demo.source = Source::demo(3);
    EXPECT_FALSE(photo_in_root(demo, "/"));
}

TEST(FolderKeys, ParentText) {
    EXPECT_EQ(parent_text("/a.jpg"), "/");
    // Both kinds of separator end a folder, and the one further right wins.
    EXPECT_EQ(parent_text("/a/b\\c.jpg"), "/a/b");
    // The text is only cut, not normalized: folder_key would give "c:/" for this drive.
    EXPECT_EQ(parent_text("C:\\a.jpg"), "C:");
    EXPECT_EQ(parent_text("a.jpg"), std::nullopt);
}

}  // namespace
}  // namespace vm::catalog

/*
 * Builds small catalogs by hand, runs folder_tree over them and compares the resulting nodes with
 * expected values. shape() reduces a node to its own fields so that one level can be compared at a
 * time, while expect_counts_add_up walks a whole tree and checks its sums. The early cases pin
 * down which photos count, how volumes become roots and how names merge and sort; the later ones
 * cover the depth limit and the number of threads.
 */
#include <gtest/gtest.h>

#include <catalog/folder_tree.hpp>

#include "catalog_fixture.hpp"

namespace vm::catalog {
namespace {

using testing::add_photo;

// A node's shape without its children: name, path, count, own, volume, selectable.
struct Shape {
    std::string name;
    std::string path;
    std::uint64_t count;
    std::uint64_t own;
    bool volume;
    bool selectable;
    friend bool operator==(const Shape&, const Shape&) = default;
};
// The values are placed by position, and name/path, count/own and volume/selectable are pairs of
// one type each: a swap within a pair would compile without complaint.
Shape shape(const FolderNode& n) {
    return {n.name, n.path, n.count, n.own, n.volume, n.selectable};
}
// GoogleTest prints a Shape through this operator when a comparison fails; it is found because it
// lives in the same namespace as Shape.
std::ostream& operator<<(std::ostream& os, const Shape& s) {
    return os << s.name << " " << s.path << " count " << s.count << " own " << s.own
              << (s.volume ? " volume" : "") << (s.selectable ? " selectable" : "");
}

// Checks count == own + the children's counts everywhere.
void expect_counts_add_up(const std::vector<FolderNode>& nodes) {
    for (const FolderNode& n : nodes) {
        // For a leaf the sum stays at own, so its count must equal own; the recursion ends there
        // because the loop has no children to visit.
        std::uint64_t sum = n.own;
        for (const FolderNode& c : n.children) sum += c.count;
        EXPECT_EQ(n.count, sum) << n.path;
        expect_counts_add_up(n.children);
    }
}

// A photo that is deleted, browsed only or a demo is not counted, and neither is one whose path
// has no root to hang a node on. With nothing counted there is not even a "/" node.
TEST(FolderTree, NothingCountedGivesNoNodes) {
    Catalog cat;
    EXPECT_TRUE(folder_tree(cat).empty());
    // add_photo returns a reference to the stored photo, so the field set here changes the catalog
    // itself.
    add_photo(cat, "/a/deleted.jpg").deleted = true;
    add_photo(cat, "/a/browsed.jpg").local = true;
    add_photo(cat, "/a/demo.jpg").source = Source::demo(1);
    add_photo(cat, "a.jpg");
    add_photo(cat, "photos/a.jpg");
    add_photo(cat, "\\\\nas\\a.jpg");  // a share without its share name
    EXPECT_TRUE(folder_tree(cat).empty());
}

TEST(FolderTree, SinglePhotoGivesTheWholeChain) {
    Catalog cat;
    add_photo(cat, "/Users/ana/Pictures/a.jpg");
    const std::vector<FolderNode> tree = folder_tree(cat);
    ASSERT_EQ(tree.size(), 1U);
    // The photo lies three levels further down, so the root counts it but does not own it.
    EXPECT_EQ(shape(tree[0]), (Shape{"/", "/", 1, 0, true, false}));
    const FolderNode* n = &tree[0];
    const Shape chain[] = {
        {"Users", "/Users", 1, 0, false, true},
        {"ana", "/Users/ana", 1, 0, false, true},
        {"Pictures", "/Users/ana/Pictures", 1, 1, false, true},
    };
    for (const Shape& want : chain) {
        // This has to be an ASSERT: the next line reads children[0], which must not happen on an
        // empty vector.
        ASSERT_EQ(n->children.size(), 1U) << n->path;
        n = &n->children[0];
        EXPECT_EQ(shape(*n), want);
    }
    EXPECT_TRUE(n->children.empty());
}

TEST(FolderTree, AFolderHoldingAnotherVolumeCannotBeChosen) {
    Catalog cat;
    add_photo(cat, "/Volumes/Card/DCIM/a.jpg");
    add_photo(cat, "/Volumes/b.jpg");
    add_photo(cat, "/Users/c.jpg");
    const std::vector<FolderNode> tree = folder_tree(cat);
    ASSERT_EQ(tree.size(), 2U);
    // The photo on the card belongs to the other root, so the 2 here is b.jpg plus c.jpg.
    EXPECT_EQ(shape(tree[0]), (Shape{"/", "/", 2, 0, true, false}));
    EXPECT_EQ(shape(tree[1]), (Shape{"Card", "/Volumes/Card", 1, 0, true, true}));
    ASSERT_EQ(tree[0].children.size(), 2U);
    EXPECT_EQ(shape(tree[0].children[0]), (Shape{"Users", "/Users", 1, 1, false, true}));
    // /Volumes holds b.jpg directly, yet it is not selectable, because the volume /Volumes/Card
    // lies below it. Users, with the same counts, is selectable.
    EXPECT_EQ(shape(tree[0].children[1]), (Shape{"Volumes", "/Volumes", 1, 1, false, false}));
    ASSERT_EQ(tree[1].children.size(), 1U);
    EXPECT_EQ(shape(tree[1].children[0]), (Shape{"DCIM", "/Volumes/Card/DCIM", 1, 1, false, true}));
    expect_counts_add_up(tree);
}

TEST(FolderTree, SpellingsOfOneFolderLandInOneNode) {
    Catalog cat;
    add_photo(cat, "C:\\Photos\\a.jpg");
    add_photo(cat, "C:/Photos/b.jpg");
    add_photo(cat, "C:/Photos/b2.jpg");
    // This differs in the drive letter's case and has an extra "." level, and it stands between
    // two photos spelled "C:/Photos", so equal spellings do not arrive in one run.
    add_photo(cat, "c:/Photos/./c.jpg");
    add_photo(cat, "C:/Photos/b3.jpg");
    add_photo(cat, "/a.jpg");
    const std::vector<FolderNode> tree = folder_tree(cat);
    ASSERT_EQ(tree.size(), 2U);
    // The startup disk holds /a.jpg directly; "/" sorts before letters.
    EXPECT_EQ(shape(tree[0]), (Shape{"/", "/", 1, 1, true, false}));
    // The name and path of a level come from the first folder text in byte order that made it.
    EXPECT_EQ(shape(tree[1]), (Shape{"C:", "C:", 5, 0, true, true}));
    ASSERT_EQ(tree[1].children.size(), 1U);
    // The first photo added says "C:\Photos", but '/' (0x2F) sorts before '\' (0x5C) and 'C'
    // before 'c', so "C:/Photos" gives the path.
    EXPECT_EQ(shape(tree[1].children[0]), (Shape{"Photos", "C:/Photos", 5, 5, false, true}));
}

TEST(FolderTree, NamesSortByLowerCaseThenBytesAndEqualNamesKeepTheirOrder) {
    Catalog cat;
    add_photo(cat, "/p/b/1.jpg");
    add_photo(cat, "/p/a/1.jpg");
    add_photo(cat, "/p/A/1.jpg");
    add_photo(cat, "/p/É/1.jpg");
    add_photo(cat, "/p/é/1.jpg");
    add_photo(cat, "/p/f/1.jpg");
    add_photo(cat, "/media/x/Card/1.jpg");
    add_photo(cat, "/Volumes/Card/1.jpg");
    const std::vector<FolderNode> tree = folder_tree(cat);
    ASSERT_EQ(tree.size(), 3U);
    // Two volumes named "Card": in the order their roots were first met (folder texts in byte order).
    EXPECT_EQ(tree[1].path, "/Volumes/Card");
    // This card was added first and still comes second: 'V' (0x56) sorts before 'm' (0x6D).
    EXPECT_EQ(tree[2].path, "/media/x/Card");
    // Only /p hangs below "/": the folders above the two cards hold no counted photo of the
    // startup disk, so they get no node.
    ASSERT_EQ(tree[0].children.size(), 1U);
    std::vector<std::string> names;
    for (const FolderNode& n : tree[0].children[0].children) names.push_back(n.name);
    // "A" and "a" are equal in lower case, so their bytes decide and 0x41 comes before 0x61. The
    // accented names begin with a byte above the ASCII letters and follow "f".
    EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b", "f", "É", "é"}));
}

TEST(FolderTree, NestedFoldersOfOneVolume) {
    Catalog cat;
    // The order is mixed on purpose: /Volumes/Card/a/b comes before its parents have photos of
    // their own, so a level first made as a mere step must still gain its own count later.
    for (const char* path : {"/Volumes/Card/a/b/1.jpg", "/Volumes/Card/a/c/1.jpg", "/Volumes/Card/1.jpg",
                             "/Volumes/Card/a/1.jpg", "/Volumes/Card/a/b/d/1.jpg", "/Volumes/Card/a/b/2.jpg",
                             "/Users/x/1.jpg", "/Volumes/Card/e/1.jpg"}) {
        add_photo(cat, path);
    }
    const std::vector<FolderNode> tree = folder_tree(cat);
    ASSERT_EQ(tree.size(), 2U);
    const FolderNode& card = tree[1];
    // 7 is the card's own photo plus 5 below a and 1 in e.
    EXPECT_EQ(shape(card), (Shape{"Card", "/Volumes/Card", 7, 1, true, true}));
    ASSERT_EQ(card.children.size(), 2U);
    const FolderNode& a = card.children[0];
    // 5 is one photo of its own plus 3 below b and 1 in c; b's 3 is in turn its own 2 plus the one
    // in d.
    EXPECT_EQ(shape(a), (Shape{"a", "/Volumes/Card/a", 5, 1, false, true}));
    EXPECT_EQ(shape(card.children[1]), (Shape{"e", "/Volumes/Card/e", 1, 1, false, true}));
    ASSERT_EQ(a.children.size(), 2U);
    EXPECT_EQ(shape(a.children[0]), (Shape{"b", "/Volumes/Card/a/b", 3, 2, false, true}));
    EXPECT_EQ(shape(a.children[1]), (Shape{"c", "/Volumes/Card/a/c", 1, 1, false, true}));
    ASSERT_EQ(a.children[0].children.size(), 1U);
    EXPECT_EQ(shape(a.children[0].children[0]), (Shape{"d", "/Volumes/Card/a/b/d", 1, 1, false, true}));
    expect_counts_add_up(tree);
}

TEST(FolderTree, FoldersDeeperThanTheLimitCountInTheirAncestor) {
    Catalog cat;
    std::string path = "/Volumes/Deep";
    // Makes the levels d0 to d69 below the volume, six more than the tree keeps.
    for (int i = 0; i < 70; ++i) path += "/d" + std::to_string(i);
    add_photo(cat, path + "/a.jpg");
    const std::vector<FolderNode> tree = folder_tree(cat);
    ASSERT_EQ(tree.size(), 1U);
    const FolderNode* n = &tree[0];
    std::size_t depth = 0;
    while (!n->children.empty()) {
        n = &n->children[0];
        // The root is not counted, so d0 is depth 1 and d63 is depth 64. The photo from d69 then
        // shows up as d63's own.
        ++depth;
    }
    EXPECT_EQ(depth, 64U);
    EXPECT_EQ(n->name, "d63");
    EXPECT_EQ(n->own, 1U);
}

TEST(FolderTree, SyntheticCountsAddUp) {
    Catalog cat;
    for (int i = 0; i < 300; ++i) {
        // 7 and 13 have no common factor, so the 300 photos spread over all 91 pairs of folders,
        // several photos to each.
        add_photo(cat, "/home/ana/" + std::to_string(i % 7) + "/" + std::to_string(i % 13) + "/x.jpg");
    }
    add_photo(cat, "/Volumes/Card/DCIM/a.jpg");
    const std::vector<FolderNode> tree = folder_tree(cat);
    expect_counts_add_up(tree);
    std::uint64_t total = 0;
    for (const FolderNode& n : tree) total += n.count;
    EXPECT_EQ(total, 301U);
}

// A catalog large enough to be split among threads: the tree is the same with one thread or many, with
// folders spelled apart, runs of one folder cut at chunk edges and folders met only near the end.
TEST(FolderTree, SameTreeWithOneThreadOrMany) {
    Catalog cat;
    const char* roots[] = {"/home/ana/", "C:\\Photos\\", "c:/Photos/", "/Volumes/Card/DCIM/",
                           "\\\\nas\\share\\"};
    for (int i = 0; i < 40'000; ++i) {
        // The root changes after 7 photos and the first folder below it after 500, which gives
        // short runs of one root with the folder below changing on each photo.
        Photo& p = add_photo(cat, std::string(roots[(i / 7) % 5]) + std::to_string(i / 500 % 11) + "/" +
                                      std::to_string(i % 3) + "/x.jpg");
        p.deleted = i % 97 == 0;
        p.local = i % 89 == 0;
    }
    // Nothing before this photo mentions /zz, so its folder is first met at the very end of the
    // walk.
    add_photo(cat, "/zz/last/x.jpg");
    const std::vector<FolderNode> one = folder_tree(cat, 1);
    // Five root spellings give four volumes, because "C:\" and "c:/" are one drive; /zz lies on
    // the same "/" as /home.
    ASSERT_EQ(one.size(), 4U);
    expect_counts_add_up(one);
    std::uint64_t total = 0;
    for (const FolderNode& n : one) total += n.count;
    // Starts at 1 for the /zz photo. Each condition adds 0 or 1, so a photo that is deleted,
    // browsed only or both is left out once.
    std::uint64_t counted = 1;
    for (int i = 0; i < 40'000; ++i) counted += i % 97 != 0 && i % 89 != 0;
    EXPECT_EQ(total, counted);
    for (const unsigned threads : {2U, 3U, 8U}) EXPECT_EQ(folder_tree(cat, threads), one) << threads;
}

}  // namespace
}  // namespace vm::catalog

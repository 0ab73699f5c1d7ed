// The catalog store: identifiers, lookups, copy-on-write photo records, album display order, label
// names and the stored body.
#include <gtest/gtest.h>

#include <catalog/catalog.hpp>
#include <catalog/json.hpp>
#include <catalog/op.hpp>
#include <memory>
#include <string>
#include <vector>

namespace vm::catalog {
namespace {

std::shared_ptr<const Photo> shared_photo(std::uint64_t id, std::string name = "a.jpg") {
    return std::make_shared<Photo>(Photo::make(PhotoId{id}, Source::file("/p/" + name), std::move(name),
                                               "jpg", 40, 30, "2024-05-17T09:05:03"));
}

Album make_album(std::uint64_t id, std::string name, bool folder = false,
                 std::optional<std::uint32_t> order = {}, std::optional<AlbumId> parent = {}) {
    Album a;
    a.id = AlbumId{id};
    a.name = std::move(name);
    a.folder = folder;
    a.order = order;
    a.parent = parent;
    return a;
}

std::vector<std::uint64_t> ids_of(const std::vector<const Album*>& list) {
    std::vector<std::uint64_t> out;
    for (const Album* a : list) out.push_back(a->id.value);
    return out;
}

TEST(CatalogStore, IdentifiersStartAtOneAndNeverRepeat) {
    Catalog c;
    EXPECT_EQ(c.alloc_photo_id(), PhotoId{1});
    EXPECT_EQ(c.next_photo, 2U);
    EXPECT_EQ(c.alloc_photo_id(), PhotoId{2});
    EXPECT_EQ(c.alloc_album_id(), AlbumId{1});
    EXPECT_EQ(c.alloc_stack_id(), StackId{1});
    EXPECT_EQ(c.alloc_stack_id(), StackId{2});
    EXPECT_EQ(c.next_album, 2U);
    EXPECT_EQ(c.next_stack, 3U);
    c.next_photo = 51;
    EXPECT_EQ(c.alloc_photo_id(), PhotoId{51});
    EXPECT_EQ(c.revision, 0U);  // allocation is no change
}

TEST(CatalogStore, ErrorMessages) {
    struct Row {
        CatalogError error;
        std::string message;
    };
    const Row rows[] = {
        {CatalogError::no_such_photo(PhotoId{12}), "no such photo PhotoId(12)"},
        {CatalogError::no_such_album(AlbumId{3}), "no such album AlbumId(3)"},
        {CatalogError::no_such_stack(StackId{5}), "no such stack StackId(5)"},
        {CatalogError::invalid("rating must be 0..=5"), "invalid: rating must be 0..=5"},
        {CatalogError::corrupt("bad"), "corrupt catalog data: bad"},
        {CatalogError::storage("disk full"), "catalog storage: disk full"},
        {CatalogError::newer_version("catalog.snap, format 9"),
         "this library was written by a newer version of Kestrane Ruzidav (catalog.snap, format 9); update "
         "Kestrane Ruzidav to open it. The library was left unchanged."},
    };
    for (const Row& r : rows) EXPECT_EQ(r.error.message(), r.message);
}

TEST(CatalogStore, PhotoHandlesKeepTheirContentAfterAChange) {
    Catalog c;
    c.photos[PhotoId{1}] = shared_photo(1);
    const std::shared_ptr<const Photo> before = c.photo(PhotoId{1});
    ASSERT_TRUE(before);
    auto p = c.photo_mut(PhotoId{1});
    ASSERT_TRUE(p);
    (*p)->rating = 4;
    EXPECT_EQ(before->rating, 0);
    EXPECT_EQ(c.photo(PhotoId{1})->rating, 4);
    EXPECT_NE(c.photo(PhotoId{1}).get(), before.get());

    // A copy of the catalog shares the records until one side changes one.
    Catalog copy = c;
    EXPECT_EQ(copy.photo(PhotoId{1}).get(), c.photo(PhotoId{1}).get());
    auto q = c.photo_mut(PhotoId{1});
    ASSERT_TRUE(q);
    (*q)->rating = 5;
    EXPECT_EQ(copy.photo(PhotoId{1})->rating, 4);
    EXPECT_EQ(c.photo(PhotoId{1})->rating, 5);

    // The only holder changes its record in place.
    copy = Catalog{};
    const Photo* addr = c.photo(PhotoId{1}).get();
    auto r = c.photo_mut(PhotoId{1});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, addr);

    auto missing = c.photo_mut(PhotoId{9});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), CatalogError::no_such_photo(PhotoId{9}));
    EXPECT_EQ(c.photo(PhotoId{9}), nullptr);
}

TEST(CatalogStore, AlbumDisplayOrder) {
    Catalog c;
    // Folder first, then albums with an order by order, then by lower-cased name, then by id.
    for (Album a :
         {make_album(4, "a"), make_album(3, "C", false, 1), make_album(2, "a", false, 2),
          make_album(1, "b", true), make_album(5, "Trips"), make_album(6, "trips"), make_album(7, "Été"),
          make_album(8, "x", false, {}, AlbumId{1}), make_album(9, "y", false, {}, AlbumId{99})})
        c.albums[a.id] = a;
    EXPECT_EQ(ids_of(c.album_children(std::nullopt)), (std::vector<std::uint64_t>{1, 3, 2, 4, 5, 6, 7}));
    EXPECT_EQ(ids_of(c.album_children(AlbumId{1})), (std::vector<std::uint64_t>{8}));
    EXPECT_TRUE(c.album_children(AlbumId{8}).empty());

    const auto by_parent = c.album_children_by_parent();
    EXPECT_EQ(by_parent.size(), 3U);  // top level, folder 1 and the missing parent 99
    EXPECT_EQ(ids_of(by_parent.at(std::nullopt)), ids_of(c.album_children(std::nullopt)));
    EXPECT_EQ(ids_of(by_parent.at(AlbumId{99})), (std::vector<std::uint64_t>{9}));
    EXPECT_FALSE(by_parent.contains(AlbumId{8}));

    EXPECT_TRUE(c.album_children_are_ordered(std::nullopt));
    EXPECT_FALSE(c.album_children_are_ordered(AlbumId{1}));

    EXPECT_EQ(c.quick_collection(), std::nullopt);
    c.albums[AlbumId{6}].quick = true;
    c.albums[AlbumId{4}].quick = true;
    EXPECT_EQ(c.quick_collection(), AlbumId{4});
}

TEST(CatalogStore, LabelNames) {
    Catalog c;
    EXPECT_EQ(c.label_name(ColorLabel::Blue), "Blue");
    EXPECT_EQ(c.label_from_name("  GREEN "), ColorLabel::Green);
    EXPECT_EQ(c.label_from_name("mauve"), std::nullopt);

    c.label_names[ColorLabel::Red] = "Urgent";
    c.label_names[ColorLabel::Blue] = "Sky";
    EXPECT_EQ(c.label_name(ColorLabel::Blue), "Sky");
    EXPECT_EQ(c.custom_label_name(ColorLabel::Blue), "Sky");
    EXPECT_EQ(c.custom_label_name(ColorLabel::Green), std::nullopt);
    struct Row {
        const char* word;
        std::optional<ColorLabel> label;
    };
    const Row rows[] = {
        {"urgent", ColorLabel::Red}, {"URGENT", ColorLabel::Red}, {"Red", ColorLabel::Red},
        {"sky", ColorLabel::Blue},   {"blue", ColorLabel::Blue},  {"urgen", std::nullopt},
    };
    for (const Row& r : rows) EXPECT_EQ(c.label_from_name(r.word), r.label) << r.word;

    // Custom names win over standard words; the first label in label order wins among equal names.
    c.label_names[ColorLabel::Red] = "Green";
    EXPECT_EQ(c.label_from_name("green"), ColorLabel::Red);
    c.label_names[ColorLabel::Blue] = "GREEN";
    EXPECT_EQ(c.label_from_name("Green"), ColorLabel::Red);
    // Only ASCII letters fold.
    c.label_names[ColorLabel::Purple] = "Été";
    EXPECT_EQ(c.label_from_name("Été"), ColorLabel::Purple);
    EXPECT_EQ(c.label_from_name("ÉTÉ"), std::nullopt);
}

TEST(CatalogStore, LastBrowsedUsesTheFolderKey) {
    Catalog c;
    c.browsed["/Users/ana/Photos"] = "2024-05-17T10:00:00";
    EXPECT_EQ(c.last_browsed("/Users/ana/./Photos/"), "2024-05-17T10:00:00");
    EXPECT_EQ(c.last_browsed("\\Users\\ana\\Photos"), "2024-05-17T10:00:00");
    EXPECT_EQ(c.last_browsed("/Users/ana"), std::nullopt);
}

TEST(CatalogStore, SnapshotBody) {
    Catalog c;
    EXPECT_EQ(c.to_snapshot(), R"({"photos":{},"albums":{},"next_photo":0,"next_album":0,"next_stack":0})");

    c.photos[PhotoId{10}] = shared_photo(10, "b.jpg");
    c.photos[PhotoId{2}] = shared_photo(2, "a.jpg");
    c.albums[AlbumId{1}] = make_album(1, "Trip");
    c.next_photo = 11;
    c.next_album = 2;
    c.stacks[StackId{1}] = Stack{StackId{1}, {PhotoId{2}, PhotoId{10}}, true};
    c.next_stack = 2;
    c.label_names[ColorLabel::Purple] = "Later";
    c.label_names[ColorLabel::Red] = "Now";
    c.browsed["/b"] = "t2";
    c.browsed["/B"] = "t1";
    const std::string body = c.to_snapshot();
    const std::string expected =
        R"({"photos":{"2":)" + to_compact(*c.photos[PhotoId{2}]) + R"(,"10":)" +
        to_compact(*c.photos[PhotoId{10}]) +
        R"(},"albums":{"1":{"id":1,"name":"Trip","parent":null,"folder":false,"photos":[],)"
        R"("cover":null}},"next_photo":11,"next_album":2,"stacks":{"1":{"id":1,"photos":[2,10],)"
        R"("collapsed":true}},"next_stack":2,"label_names":{"red":"Now","purple":"Later"},)"
        R"("browsed":{"/B":"t1","/b":"t2"}})";
    EXPECT_EQ(body, expected);

    // Every map reads back with the catalog's own readers.
    auto doc = json::parse(body, json::ParseMode::Buffered);
    ASSERT_TRUE(doc) << doc.error().message;
}

}  // namespace
}  // namespace vm::catalog

// The catalog's count of its records' heap bytes: it moves by a record's bytes as the record comes and
// goes, by a text's room as the text grows, and counts settings that several records share once.
#include <gtest/gtest.h>

#include <catalog/catalog.hpp>
#include <catalog/held_bytes.hpp>
#include <catalog/op.hpp>
#include <string>

namespace vm::catalog {
namespace {

Photo photo(std::uint64_t id, SettingsHandle settings) {
    Photo p = Photo::make(PhotoId{id},
                          Source::file("/Users/ana/Pictures/2024/Alps/IMG_" + std::to_string(id) + ".CR2"),
                          "IMG_" + std::to_string(id) + ".CR2", "CR2", 5184, 3456, "2024-05-17T09:05:03");
    p.develop = std::move(settings);
    return p;
}

TEST(CatalogHeldBytes, MoveWithTheRecordsTheirTextsAndTheSettingsTheyHold) {
    Catalog c;
    const std::uint64_t empty = c.held_bytes();
    const SettingsHandle shared = make_settings(DevelopSettings{});
    const std::uint64_t settings = settings_bytes(*shared);
    const Photo first = photo(1, shared);
    const std::uint64_t record = record_bytes(first);
    // A record holds its path and names beyond the record's own room.
    EXPECT_GT(record, sizeof(Photo) + first.source.path()->size());

    ASSERT_TRUE(c.apply(Op{Op::AddPhoto{first}}));
    EXPECT_EQ(c.held_bytes(), empty + record_bytes(*c.photo(PhotoId{1})) + settings);
    // A second record with the same settings handle adds its own bytes alone.
    ASSERT_TRUE(c.apply(Op{Op::AddPhoto{photo(2, shared)}}));
    const std::uint64_t two = c.held_bytes();
    EXPECT_EQ(two,
              empty + record_bytes(*c.photo(PhotoId{1})) + record_bytes(*c.photo(PhotoId{2})) + settings);

    // A caption set in place adds its text's room; undone, the count is back.
    Meta meta = c.photo(PhotoId{1})->meta;
    meta.caption = std::string(400, 'c');
    auto undo_caption = c.apply(Op{Op::SetMeta{PhotoId{1}, meta}});
    ASSERT_TRUE(undo_caption);
    EXPECT_GE(c.held_bytes(), two + 400);
    EXPECT_EQ(c.held_bytes(), Catalog(c).held_bytes());  // a copy walks its own records
    ASSERT_TRUE(c.apply(std::move(*undo_caption)));
    EXPECT_EQ(c.held_bytes(), two);

    // Settings of their own count apart; the shared ones stay while a record holds them.
    auto undo_develop =
        c.apply(Op{Op::SetDevelop{PhotoId{2}, make_settings(DevelopSettings{}), "Exposure", {}}});
    ASSERT_TRUE(undo_develop);
    EXPECT_EQ(c.held_bytes(), two + settings);
    ASSERT_TRUE(c.apply(Op{Op::RemovePhoto{PhotoId{1}}}));
    EXPECT_EQ(c.held_bytes(), empty + record_bytes(*c.photo(PhotoId{2})) + settings);
    EXPECT_EQ(c.held_bytes(), Catalog(c).held_bytes());  // a copy walks its own records

    // A refused operation leaves the count as it was; the last record gone leaves the empty count.
    const std::uint64_t before_refused = c.held_bytes();
    EXPECT_FALSE(c.apply(Op{Op::Batch{{Op{Op::RemovePhoto{PhotoId{2}}}, Op{Op::SetRating{PhotoId{9}, 1}}}}}));
    EXPECT_EQ(c.held_bytes(), before_refused);
    ASSERT_TRUE(c.apply(Op{Op::RemovePhoto{PhotoId{2}}}));
    EXPECT_EQ(c.held_bytes(), empty);
}

// A catalog filled without applies (a snapshot read) is counted by one walk at its first read; a
// replayed operation drops the tally, and the next read walks again.
TEST(CatalogHeldBytes, AreWalkedOnceForRecordsPutInDirectlyAndAfterAReplay) {
    Catalog c;
    const SettingsHandle shared = make_settings(DevelopSettings{});
    for (std::uint64_t id = 1; id <= 3; ++id)
        c.photos[PhotoId{id}] = std::make_shared<Photo>(photo(id, shared));
    c.next_photo = 4;
    const std::uint64_t three = c.held_bytes();
    EXPECT_EQ(three, record_bytes(*c.photo(PhotoId{1})) + record_bytes(*c.photo(PhotoId{2})) +
                         record_bytes(*c.photo(PhotoId{3})) + settings_bytes(*shared));
    const std::uint64_t third = record_bytes(*c.photo(PhotoId{3}));
    ASSERT_TRUE(c.apply_inner(Op{Op::RemovePhoto{PhotoId{3}}}));
    EXPECT_FALSE(c.held.made());
    EXPECT_EQ(c.held_bytes(), three - third);
}

// An operation holds the records it adds and its batch's list; a removal holds nothing of the heap.
TEST(CatalogHeldBytes, OfAnOperationAreItsAddedRecordsAndItsBatchList) {
    const SettingsHandle shared = make_settings(DevelopSettings{});
    const Op one{Op::AddPhoto{photo(1, shared)}};
    const std::uint64_t record = record_bytes(*one.get_if<Op::AddPhoto>()->photo);
    EXPECT_EQ(op_bytes(one), record);
    EXPECT_EQ(op_bytes(Op{Op::RemovePhoto{PhotoId{1}}}), 0U);
    Op::Batch batch;
    batch.ops.push_back(one);
    batch.ops.push_back(Op{Op::RemovePhoto{PhotoId{2}}});
    const Op both{std::move(batch)};
    EXPECT_EQ(op_bytes(both), heap_block(both.get_if<Op::Batch>()->ops.capacity() * sizeof(Op)) + record);
}

}  // namespace
}  // namespace vm::catalog

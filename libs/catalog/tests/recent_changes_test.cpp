// The changes a catalog keeps of its latest applies: what each names, and the run of them between two
// revisions.

#include <gtest/gtest.h>

#include <catalog/catalog.hpp>
#include <catalog/op.hpp>
#include <catalog/recent_changes.hpp>
#include <string>
#include <vector>

namespace vm::catalog {
namespace {

// Fills a catalog through `apply`, one revision for each photo, and the tests then apply further
// ops and ask `recent.between(from, to)` which changes lie between two revisions. The run leaves
// out `from` and takes in `to`, so two equal revisions give an empty run, while a run that cannot
// be given comes back as no value. The tests count on photo ids starting at 1 in a new catalog and
// on a successful apply, even of a whole batch, raising the revision by one.
Catalog with_photos(std::uint64_t n) {
    Catalog c;
    for (std::uint64_t i = 0; i < n; ++i) {
        const PhotoId id = c.alloc_photo_id();
        EXPECT_TRUE(c.apply(Op{Op::AddPhoto{Photo::make(id, Source::file("/p/" + std::to_string(id.value)),
                                                        "a.jpg", "jpeg", 1, 1, "2024-01-01T00:00:00")}}));
    }
    return c;
}

TEST(RecentChanges, EachApplyNamesWhatItChanged) {
    struct Row {
        const char* name;
        // Takes the catalog so that a row can allocate album or stack ids from the very catalog
        // its op is applied to.
        std::function<Op(Catalog&)> op;
        std::vector<PhotoId> photos;
        bool albums, stacks, label_names, browsed;
    };
    const Row rows[] = {
        {"rating",
         [](Catalog&) {
             return Op{Op::SetRating{PhotoId{2}, 3}};
         },
         {PhotoId{2}},
         false,
         false,
         false,
         false},
        {"album",
         [](Catalog& c) {
             Album album;
             album.id = c.alloc_album_id();
             album.name = "A";
             // Photo 1 joins the album but its own record stays as it was, so the row expects the
             // albums flag and no photo ids.
             album.photos = {PhotoId{1}};
             return Op{Op::AddAlbum{std::move(album)}};
         },
         {},
         true,
         false,
         false,
         false},
        {"stack and photo in a batch",
         [](Catalog& c) {
             // Two ops in one batch make a single change that merges what both touched. Photo 3 is
             // named because of `SetDeleted`; photo 1, which is only stacked, is not.
             Op::Batch b;
             b.ops.emplace_back(Op::AddStack{Stack{c.alloc_stack_id(), {PhotoId{1}, PhotoId{3}}, false}});
             b.ops.emplace_back(Op::SetDeleted{PhotoId{3}, true});
             return Op{std::move(b)};
         },
         {PhotoId{3}},
         false,
         true,
         false,
         false},
        {"label name",
         [](Catalog&) {
             return Op{Op::SetLabelName{ColorLabel::Red, "Keep"}};
         },
         {},
         false,
         false,
         true,
         false},
        {"browsed",
         [](Catalog&) {
             return Op{Op::SetBrowsed{"/p", "2024-01-01T00:00:00"}};
         },
         {},
         false,
         false,
         false,
         true},
        {"removed photo",
         [](Catalog&) { return Op{Op::RemovePhoto{PhotoId{1}}}; },
         {PhotoId{1}},
         false,
         false,
         false,
         false},
    };
    for (const Row& r : rows) {
        Catalog c = with_photos(3);
        // Read after the fill, so the run holds the row's own apply and none of the three that
        // added photos.
        const std::uint64_t before = c.revision;
        ASSERT_TRUE(c.apply(r.op(c))) << r.name;
        const auto changes = c.recent.between(before, c.revision);
        ASSERT_TRUE(changes) << r.name;
        ASSERT_EQ(changes->size(), 1U) << r.name;
        const Change& got = *changes->front();
        EXPECT_EQ(got.revision, c.revision) << r.name;
        EXPECT_EQ(got.photos, r.photos) << r.name;
        EXPECT_EQ(got.albums, r.albums) << r.name;
        EXPECT_EQ(got.stacks, r.stacks) << r.name;
        EXPECT_EQ(got.label_names, r.label_names) << r.name;
        EXPECT_EQ(got.browsed, r.browsed) << r.name;
    }
}

TEST(RecentChanges, ARefusedApplyLeavesNoChange) {
    Catalog c = with_photos(2);
    const std::uint64_t before = c.revision;
    Op::Batch b;
    b.ops.emplace_back(Op::SetRating{PhotoId{1}, 2});
    // Photo 99 is not among the two added. The first op could stand alone, yet the batch is
    // refused whole and the revision stays put.
    b.ops.emplace_back(Op::SetRating{PhotoId{99}, 2});
    ASSERT_FALSE(c.apply(Op{std::move(b)}));
    EXPECT_EQ(c.revision, before);
    const auto none = c.recent.between(before, c.revision);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(RecentChanges, TheRunBetweenTwoRevisionsIsGivenOnlyWhenAllOfItIsKept) {
    Catalog c = with_photos(1);  // revision 1
    const std::uint64_t kept = RecentChanges::kKept;
    // Pushes the first six changes out: after kept + 6 revisions, the oldest one still held is
    // revision 7.
    for (std::uint64_t i = 0; i < kept + 5; ++i)
        ASSERT_TRUE(c.apply(Op{Op::SetRating{PhotoId{1}, static_cast<std::uint8_t>(i % 5)}}));
    const std::uint64_t now = c.revision;  // kept + 6
    struct Row {
        std::uint64_t from, to;
        std::optional<std::size_t> count;
    };
    // From `now - kept`, which is 6, the run starts at revision 7 and is whole; one step earlier
    // it would need revision 6, which is gone. The last two rows get no value because they end
    // before the latest revision, the first of them also running backwards.
    const Row rows[] = {
        {now, now, 0},
        {now - 1, now, 1},
        {now - kept, now, kept},
        {now - kept - 1, now, std::nullopt},
        {0, now, std::nullopt},
        {now, now - 1, std::nullopt},
        {now - 3, now - 1, std::nullopt},
    };
    for (const Row& r : rows) {
        const auto got = c.recent.between(r.from, r.to);
        ASSERT_EQ(got.has_value(), r.count.has_value()) << r.from << ".." << r.to;
        if (!got) continue;
        ASSERT_EQ(got->size(), *r.count) << r.from << ".." << r.to;
        // Changes come oldest first without gaps: from `now - 1`, the single entry is revision
        // `now`.
        for (std::size_t i = 0; i < got->size(); ++i) EXPECT_EQ((*got)[i]->revision, r.from + 1 + i);
    }
}

}  // namespace
}  // namespace vm::catalog

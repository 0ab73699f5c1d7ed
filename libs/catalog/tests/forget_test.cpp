/*
 * Checks the plans that remove photos from a catalog. forget_local_plan sorts browsed-only photos
 * into those to forget and those kept, and says which folder marks to set or clear; ops() turns
 * the plan into operations. delete_photos_permanently_ops builds a single batch that takes photos
 * out of albums and stacks before forgetting them. Photos get ids from 1 in the order they are
 * added, so the expected ids depend on the order of the add calls.
 */
#include <gtest/gtest.h>

#include <catalog/forget.hpp>

#include "catalog_fixture.hpp"

namespace vm::catalog {
namespace {

using testing::add_photo;
using testing::brief;
using testing::ids;

constexpr const char* kNow = "2024-06-30T12:00:00";
const auto kKeepNone = [](const Photo&) { return false; };

// A browsed-only photo at `path`, untouched unless `rating` is set.
Photo& add_local(Catalog& cat, std::string path, std::uint8_t rating = 0) {
    Photo& p = add_photo(cat, std::move(path));
    p.local = true;
    // The baseline must be taken before the rating is set: a later difference from it is what
    // makes the photo touched. Taken afterwards, it would include the rating and the photo would
    // pass as untouched.
    p.set_local_baseline();
    p.rating = rating;
    return p;
}

struct Counts {
    std::uint64_t local, recent, touched, in_use;
    friend bool operator==(const Counts&, const Counts&) = default;
};
// Filled by position with four numbers of one type, so the order must match both the struct and
// the literals in the tests.
Counts counts(const ForgetPlan& p) {
    return {p.local_photos, p.kept_recent, p.kept_touched, p.kept_in_use};
}
// Each local photo ends up in exactly one group: forgotten, or kept for one of three reasons.
void expect_invariant(const ForgetPlan& p) {
    EXPECT_EQ(p.local_photos, p.to_forget.size() + p.kept_recent + p.kept_touched + p.kept_in_use);
}

TEST(Forget, OldFoldersForgetTheirUntouchedPhotos) {
    Catalog cat;
    cat.browsed["/old"] = "2024-05-31T12:00:00";     // exactly 30 days before now
    cat.browsed["/recent"] = "2024-05-31T12:00:01";  // one second short
    cat.browsed["/gone"] = "2024-01-01T00:00:00";    // no local photo left in it
    // A mark that is not a time gives no age, so its photo is kept as recent, and the mark is
    // neither replaced nor cleared.
    cat.browsed["/garbled"] = "yesterday";
    add_local(cat, "/old/a.jpg");         // 1: forgotten
    add_local(cat, "/old/b.jpg", 3);      // 2: touched
    add_local(cat, "/recent/c.jpg");      // 3
    add_local(cat, "/new/d.jpg");         // 4: never browsed: stamped
    add_local(cat, "/garbled/e.jpg");     // 5
    add_photo(cat, "/old/imported.jpg");  // 6: not local
    add_local(cat, "/all/f.jpg");         // 7: forgotten with its folder
    cat.browsed["/all"] = "2020-01-01T00:00:00";
    Photo& demo = add_local(cat, "/old/x.jpg");  // 8: no folder
    demo.source = Source::demo(1);

    const ForgetPlan plan = forget_local_plan(cat, kNow, 30, kKeepNone);
    EXPECT_EQ(plan.to_forget, ids({1, 7}));
    EXPECT_EQ(plan.folders_to_stamp, (std::vector<std::string>{"/new"}));
    // A mark goes when its folder is old and no local photo stays in it. /old keeps its mark
    // because the rated b.jpg remains.
    EXPECT_EQ(plan.folders_to_clear, (std::vector<std::string>{"/all", "/gone"}));
    EXPECT_EQ(plan.stamp_time, kNow);
    // Recent are 3, 4 and 5, touched is 2, and the demo photo 8 counts as in use. With the two
    // forgotten ones that makes 7; the imported photo 6 is not counted.
    EXPECT_EQ(counts(plan), (Counts{7, 3, 1, 1}));
    expect_invariant(plan);
    // New marks come first, then the removals, and old marks are cleared last; a "browsed" without
    // a time clears the mark.
    EXPECT_EQ(brief(plan.ops()),
              "browsed /new at 2024-06-30T12:00:00; batch(forget 1; forget 7); browsed /all; browsed /gone");
}

// Zero days turns forgetting off, and an unreadable current time leaves no age to work out. Both
// local photos then count as recent, but a folder without a mark is still stamped.
TEST(Forget, NothingIsForgottenWithoutDaysOrAReadableNow) {
    for (const auto& [now, days] : {std::pair<const char*, std::uint32_t>{kNow, 0}, {"not a time", 30}}) {
        Catalog cat;
        cat.browsed["/old"] = "2000-01-01T00:00:00";
        add_local(cat, "/old/a.jpg");
        add_local(cat, "/new/b.jpg");
        const ForgetPlan plan = forget_local_plan(cat, now, days, kKeepNone);
        EXPECT_TRUE(plan.to_forget.empty()) << now;
        EXPECT_EQ(counts(plan), (Counts{2, 2, 0, 0})) << now;
        EXPECT_EQ(plan.folders_to_stamp, (std::vector<std::string>{"/new"})) << now;
        EXPECT_TRUE(plan.folders_to_clear.empty()) << now;
    }
}

TEST(Forget, PhotosInUseOrKeptStay) {
    Catalog cat;
    cat.browsed["/old"] = "2000-01-01T00:00:00";
    // The file names run from 0 to 6, the ids from 1 to 7.
    for (int i = 0; i < 7; ++i) add_local(cat, "/old/" + std::to_string(i) + ".jpg");
    // 1 in an album, 2 an album cover, 3 and 4 stacked, 5 the original of a copy, 6 kept by the caller.
    cat.albums[AlbumId{1}] =
        Album{AlbumId{1}, "A", std::nullopt, false, ids({1}), PhotoId{2}, nullptr, false, {}};
    testing::add_stack(cat, ids({3, 4}));
    // The copy gets id 8 and is not local, so the number of local photos stays 7.
    add_photo(cat, "/lib/copy.jpg").copy_of = PhotoId{5};
    std::vector<PhotoId> asked;
    const ForgetPlan plan = forget_local_plan(cat, kNow, 30, [&](const Photo& p) {
        asked.push_back(p.id);
        return p.id == PhotoId{6};
    });
    EXPECT_EQ(plan.to_forget, ids({7}));
    // The 6 are the five the catalog itself refers to plus the one the callback keeps.
    EXPECT_EQ(counts(plan), (Counts{7, 0, 0, 6}));
    EXPECT_EQ(asked, ids({6, 7}));  // only about photos that are not in use
    EXPECT_TRUE(plan.folders_to_clear.empty());
}

TEST(Forget, RemovalsGoOutInBatchesOf2000) {
    Catalog cat;
    cat.browsed["/old"] = "2000-01-01T00:00:00";
    // The photos share one path, which does no harm: a plan tells them apart by id.
    for (int i = 0; i < 4001; ++i) add_local(cat, "/old/a.jpg");
    const ForgetPlan plan = forget_local_plan(cat, kNow, 1, kKeepNone);
    ASSERT_EQ(plan.to_forget.size(), 4001U);
    const std::vector<Op> ops = plan.ops();
    ASSERT_EQ(ops.size(), 4U);  // three batches, then the cleared mark
    EXPECT_EQ(ops[0].get_if<Op::Batch>()->ops.size(), 2000U);
    EXPECT_EQ(ops[1].get_if<Op::Batch>()->ops.size(), 2000U);
    EXPECT_EQ(brief(ops[2]), "batch(forget 4001)");
    EXPECT_EQ(brief(ops[3]), "browsed /old");
    // An empty plan gives no operations at all, not an empty batch.
    EXPECT_TRUE(ForgetPlan{}.ops().empty());
}

TEST(Forget, UntouchedScanGivesOneAnswerOnAnyNumberOfThreads) {
    Catalog cat;
    for (int i = 0; i < 1000; ++i) {
        Photo& p = add_local(cat, "/f" + std::to_string(i % 5) + "/a.jpg", i % 3 == 0 ? 2 : 0);
        if (i % 7 == 0) p.meta.title = "changed after the baseline";
    }
    // These pointers borrow from the catalog, which must stay unchanged while they are in use.
    std::vector<const Photo*> photos;
    for (const auto& [id, p] : cat.photos) photos.push_back(p.get());
    const std::unordered_set<PhotoId> one = local::untouched_of(photos, 1);
    EXPECT_GT(one.size(), 400U);
    // 334 photos are rated, 143 have a new title and 48 have both, which leaves 571 untouched. If
    // only the rating counted, 666 would be left and this bound would fail.
    EXPECT_LT(one.size(), 600U);
    for (const std::size_t threads : {2U, 3U, 8U, 64U})
        EXPECT_EQ(local::untouched_of(photos, threads), one) << threads;
    EXPECT_EQ(local::untouched_of(photos), one);
    for (const PhotoId id : one) EXPECT_TRUE(cat.photos.at(id)->untouched_local());
}

TEST(Forget, PlanGivesOneAnswerOnAnyNumberOfThreads) {
    // Enough photos that the library's walk is cut into chunks: local and imported ones, old and
    // recent folders, touched photos, virtual copies whose originals are in use, photos of no folder.
    Catalog cat;
    cat.browsed["/old0"] = "2020-01-01T00:00:00";
    cat.browsed["/old1"] = "2020-01-01T00:00:00";
    cat.browsed["/recent"] = "2024-06-29T00:00:00";
    // No photo is ever put here, so the plan should clear this mark.
    cat.browsed["/empty"] = "2020-01-01T00:00:00";
    constexpr std::uint64_t kPhotos = 30'000;
    const char* folders[] = {"/old0", "/old1", "/recent", "/never"};
    for (std::uint64_t i = 0; i < kPhotos; ++i) {
        // Runs of photos of one folder, as imports give them, with photos of no folder among them.
        const std::string path = std::string(folders[i / 50 % 4]) + "/" + std::to_string(i) + ".jpg";
        if (i % 5 == 0) {
            add_photo(cat, path);
            continue;
        }
        Photo& p = add_local(cat, path, i % 7 == 0 ? 2 : 0);
        // Photo i has id i + 1, so for i = 22 the photo with id 23 becomes a copy of id 12, and
        // that original then counts as in use.
        if (i % 11 == 0) p.copy_of = PhotoId{i / 2 + 1};
        if (i % 17 == 0) p.source = Source::demo(i);
    }
    // The answer depends on nothing but the id, so it does not matter in which order photos are
    // asked about.
    const auto keep = [](const Photo& p) { return p.id.value % 13 == 0; };
    const ForgetPlan one = forget_local_plan(cat, kNow, 30, keep, 1);
    // These lower bounds make sure that the groups are well filled; without them, equal but nearly
    // empty plans would pass the comparison below.
    EXPECT_GT(one.to_forget.size(), kPhotos / 10);
    EXPECT_GT(one.kept_in_use, kPhotos / 20);
    EXPECT_GT(one.kept_touched, kPhotos / 20);
    EXPECT_EQ(one.folders_to_stamp, (std::vector<std::string>{"/never"}));
    EXPECT_EQ(one.folders_to_clear, (std::vector<std::string>{"/empty"}));
    expect_invariant(one);
    for (const unsigned threads : {2U, 3U, 8U})
        EXPECT_EQ(forget_local_plan(cat, kNow, 30, keep, threads), one);
    EXPECT_EQ(forget_local_plan(cat, kNow, 30, keep), one);
}

TEST(PermanentDeletion, AlbumsThenStacksThenPhotos) {
    Catalog cat;
    for (int i = 0; i < 6; ++i) add_photo(cat);
    cat.albums[AlbumId{1}] =
        Album{AlbumId{1}, "A", std::nullopt, false, ids({1, 2}), PhotoId{1}, nullptr, false, {}};
    cat.albums[AlbumId{2}] =
        Album{AlbumId{2}, "B", std::nullopt, false, ids({4, 1, 5}), std::nullopt, nullptr, false, {}};
    cat.albums[AlbumId{3}] =
        Album{AlbumId{3}, "C", std::nullopt, false, ids({6}), std::nullopt, nullptr, false, {}};
    testing::add_stack(cat, ids({1, 2, 3}));
    testing::add_stack(cat, ids({4, 5, 6}), true);
    // The repeated 1 is forgotten once, and the unknown 99 is passed on all the same. Album 3
    // loses nothing and is not mentioned. The first stack would keep only photo 3 and is removed,
    // while the second keeps 4 and 6 and stays collapsed.
    EXPECT_EQ(
        brief(delete_photos_permanently_ops(cat, ids({1, 2, 1, 5, 99}))),
        "batch(photos 1 []; photos 2 [4]; remove 1; set 2 [4,6] collapsed; forget 1; forget 2; forget 5; "
        "forget 99)");
    // Unlike an empty forget plan, an empty deletion still gives one batch with nothing in it.
    EXPECT_EQ(brief(delete_photos_permanently_ops(cat, {})), "batch()");
}

}  // namespace
}  // namespace vm::catalog

namespace vm::catalog {
namespace {

TEST(Forget, PlannedOperationsApply) {
    Catalog cat;
    cat.browsed["/old"] = "2000-01-01T00:00:00";
    add_local(cat, "/old/a.jpg");
    add_local(cat, "/old/b.jpg", 4);
    add_local(cat, "/new/c.jpg");
    add_local(cat, "/gone/d.jpg");
    cat.browsed["/gone"] = "2001-01-01T00:00:00";
    // The operations run in the plan's order, each on the catalog the earlier ones left; the first
    // refusal ends the test.
    for (Op& op : forget_local_plan(cat, kNow, 30, kKeepNone).ops()) ASSERT_TRUE(cat.apply(std::move(op)));
    EXPECT_EQ(cat.photos.size(), 2U);
    EXPECT_TRUE(cat.photos.contains(PhotoId{2}));
    EXPECT_TRUE(cat.photos.contains(PhotoId{3}));
    // /new got its first mark, /old keeps its old time because the rated photo is still there, and
    // /gone lost its mark with its last photo.
    const std::map<std::string, std::string> marks{{"/new", kNow}, {"/old", "2000-01-01T00:00:00"}};
    EXPECT_EQ(cat.browsed, marks);
}

TEST(PermanentDeletion, TheBatchApplies) {
    Catalog cat;
    for (int i = 0; i < 4; ++i) add_photo(cat);
    cat.albums[AlbumId{1}] =
        Album{AlbumId{1}, "A", std::nullopt, false, ids({1, 2}), std::nullopt, nullptr, false, {}};
    testing::add_stack(cat, ids({2, 3}));
    ASSERT_TRUE(cat.apply(delete_photos_permanently_ops(cat, ids({2, 4}))));
    EXPECT_EQ(cat.photos.size(), 2U);
    EXPECT_EQ(cat.albums.at(AlbumId{1}).photos, ids({1}));
    // Deleting photo 2 would leave photo 3 alone in its stack, so the stack goes while the photo
    // stays.
    EXPECT_TRUE(cat.stacks.empty());
}

}  // namespace
}  // namespace vm::catalog

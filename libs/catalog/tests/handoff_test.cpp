// A catalog handed to another thread: the copy is the catalog as it was taken, whatever changes after,
// and taking it costs what changed since the last hand-off, not what the library holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <catalog/catalog.hpp>
#include <catalog/handoff.hpp>
#include <catalog/op.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vm::catalog {
namespace {

Photo photo_at(PhotoId id) {
    return Photo::make(id, Source::file("/p/" + std::to_string(id.value) + ".jpg"), "a.jpg", "jpeg", 4000,
                       3000, "2024-01-01T00:00:00");
}

// A catalog filled directly, as storage fills it: the even ids 2 .. 2n.
Catalog even_ids(std::uint64_t n) {
    Catalog c;
    for (std::uint64_t i = 1; i <= n; ++i)
        c.photos.emplace_hint(c.photos.end(), PhotoId{2 * i},
                              std::make_shared<Photo>(photo_at(PhotoId{2 * i})));
    c.next_photo = 2 * n + 1;
    return c;
}

Catalog copy_of(const CatalogHandoff& handoff) {
    return CatalogHandoff(handoff).whole();
}

TEST(Handoff, TheCopyIsTheCatalogAsItWasTakenWhateverChangesAfter) {
    constexpr std::uint64_t kPhotos = 2'500;  // a few pieces, and a split when the odd ids come
    Catalog c = even_ids(kPhotos);
    struct Step {
        const char* name;
        std::function<CatalogResult<Op>(Catalog&)> change;
        bool refused = false;
    };
    std::optional<Op> undo_removal;
    const std::vector<Step> steps = {
        {"rating",
         [](Catalog& c) {
             return c.apply(Op{Op::SetRating{PhotoId{10}, 3}});
         }},
        {"the same photo again",
         [](Catalog& c) {
             return c.apply(Op{Op::SetFlag{PhotoId{10}, Flag::Pick}});
         }},
        {"a new photo at the end",
         [](Catalog& c) { return c.apply(Op{Op::AddPhoto{photo_at(PhotoId{c.alloc_photo_id()})}}); }},
        {"a photo removed",
         [&](Catalog& c) {
             auto r = c.apply(Op{Op::RemovePhoto{PhotoId{1'000}}});
             if (r) undo_removal = *r;
             return r;
         }},
        {"the removal undone", [&](Catalog& c) { return c.apply(std::move(*undo_removal)); }},
        {"a whole piece removed",
         [](Catalog& c) {
             Op::Batch b;
             for (std::uint64_t id = 2; id <= 2 * HandoffPieces::kPieceSize; id += 2)
                 b.ops.emplace_back(Op::RemovePhoto{PhotoId{id}});
             return c.apply(Op{std::move(b)});
         }},
        {"the odd ids put between",
         [](Catalog& c) {
             Op::Batch b;
             for (std::uint64_t id = 2 * HandoffPieces::kPieceSize + 1; id < 2 * kPhotos; id += 2)
                 b.ops.emplace_back(Op::AddPhoto{photo_at(PhotoId{id})});
             return c.apply(Op{std::move(b)});
         }},
        {"album",
         [](Catalog& c) {
             Album album;
             album.id = c.alloc_album_id();
             album.name = "A";
             album.photos = {PhotoId{2 * kPhotos}};
             return c.apply(Op{Op::AddAlbum{std::move(album)}});
         }},
        {"stack",
         [](Catalog& c) {
             return c.apply(
                 Op{Op::AddStack{Stack{c.alloc_stack_id(), {PhotoId{4'000}, PhotoId{4'002}}, false}}});
         }},
        {"label name",
         [](Catalog& c) {
             return c.apply(Op{Op::SetLabelName{ColorLabel::Red, "Keep"}});
         }},
        {"browsed",
         [](Catalog& c) {
             return c.apply(Op{Op::SetBrowsed{"/p", "2024-01-01T00:00:00"}});
         }},
        {"a refused batch that changed a record first",
         [](Catalog& c) {
             Op::Batch b;
             b.ops.emplace_back(Op::SetRating{PhotoId{4'004}, 2});
             b.ops.emplace_back(Op::SetRating{PhotoId{1}, 2});  // odd ids below the piece size are gone
             return c.apply(Op{std::move(b)});
         },
         true},
        {"a replayed change",
         [](Catalog& c) {
             return c.apply_inner(Op{Op::SetRating{PhotoId{4'004}, 4}});
         }},
        {"a rating after it",
         [](Catalog& c) {
             return c.apply(Op{Op::SetRating{PhotoId{4'004}, 5}});
         }},
    };
    // Every copy is checked at the end too: later changes and later hand-offs leave it as it was.
    std::vector<std::pair<CatalogHandoff, std::string>> taken;
    for (const Step& step : steps) {
        // A hand-off kept across the change, and one taken and dropped before it (the pieces then
        // belong to the catalog alone and may be changed in place).
        const std::string before = c.to_snapshot();
        taken.emplace_back(CatalogHandoff::of(c), before);
        (void)copy_of(CatalogHandoff::of(c));
        const auto result = step.change(c);
        ASSERT_EQ(result.has_value(), !step.refused)
            << step.name << (result ? "" : ": " + result.error().message());
        EXPECT_EQ(copy_of(taken.back().first).to_snapshot(), before) << step.name;
        const Catalog now = copy_of(CatalogHandoff::of(c));
        EXPECT_EQ(now.to_snapshot(), c.to_snapshot()) << step.name;
        EXPECT_EQ(now.revision, c.revision) << step.name;
    }
    for (auto& [handoff, snapshot] : taken) EXPECT_EQ(copy_of(handoff).to_snapshot(), snapshot);
}

TEST(Handoff, ARecordNoHandOffHoldsIsChangedInPlace) {
    Catalog c = even_ids(3'000);
    const PhotoId id{2'000};
    (void)copy_of(CatalogHandoff::of(c));
    const Photo* record = c.photo(id).get();
    ASSERT_TRUE(c.apply(Op{Op::SetRating{id, 1}}));
    EXPECT_EQ(c.photo(id).get(), record);
    {
        const CatalogHandoff held = CatalogHandoff::of(c);
        ASSERT_TRUE(c.apply(Op{Op::SetRating{id, 2}}));
        record = c.photo(id).get();
        EXPECT_EQ(copy_of(held).photo(id)->rating, 1);
    }
    ASSERT_TRUE(c.apply(Op{Op::SetRating{id, 3}}));
    EXPECT_EQ(c.photo(id).get(), record);
    EXPECT_EQ(copy_of(CatalogHandoff::of(c)).photo(id)->rating, 3);
}

// A hand-off read in place holds the albums, stacks and browsed marks as they were taken, shared with the
// other hand-offs of the same catalog until one of them changes: none is copied for the read.
TEST(Handoff, AReadInPlaceSharesTheMapsAsTheyWereTaken) {
    Catalog c = even_ids(10);
    Album album;
    album.id = c.alloc_album_id();
    album.name = "Before";
    ASSERT_TRUE(c.apply(Op{Op::AddAlbum{album}}));
    ASSERT_TRUE(c.apply(Op{Op::AddStack{Stack{c.alloc_stack_id(), {PhotoId{2}, PhotoId{4}}, false}}}));
    ASSERT_TRUE(c.apply(Op{Op::SetBrowsed{"/p", "2024-01-01T00:00:00"}}));
    const HandedCatalog first = CatalogHandoff::of(c).in_place();
    const HandedCatalog again = CatalogHandoff::of(c).in_place();
    EXPECT_EQ(first.albums.get(), again.albums.get());
    EXPECT_EQ(first.stacks.get(), again.stacks.get());
    EXPECT_EQ(first.browsed.get(), again.browsed.get());
    EXPECT_TRUE(first.rest.albums.empty());

    ASSERT_TRUE(c.apply(Op{Op::RenameAlbum{album.id, "After"}}));
    ASSERT_TRUE(c.apply(Op{Op::AddStack{Stack{c.alloc_stack_id(), {PhotoId{6}, PhotoId{8}}, false}}}));
    ASSERT_TRUE(c.apply(Op{Op::SetBrowsed{"/q", "2024-01-02T00:00:00"}}));
    const HandedCatalog later = CatalogHandoff::of(c).in_place();
    EXPECT_EQ(first.albums->at(album.id).name, "Before");
    EXPECT_EQ(later.albums->at(album.id).name, "After");
    EXPECT_EQ(first.stacks->size(), 1U);
    EXPECT_EQ(later.stacks->size(), 2U);
    EXPECT_EQ(first.browsed->size(), 1U);
    EXPECT_EQ(later.browsed->size(), 2U);
    EXPECT_EQ(later.rest.revision, c.revision);
}

TEST(Handoff, AfterOneChangeCostsASmallFractionOfAFullCopy) {
    constexpr std::uint64_t kPhotos = 300'000;
    constexpr double kShareOfACopy = 0.05;
    constexpr int kRounds = 5;
    Catalog c = even_ids(kPhotos);
    const auto ms_since = [](std::chrono::steady_clock::time_point t0) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    // The reference: a copy of every photo handle, as a hand-off of the whole library takes it.
    double copy_ms = 1e300;
    for (int r = 0; r < kRounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::pair<PhotoId, std::shared_ptr<const Photo>>> handles(c.photos.begin(),
                                                                              c.photos.end());
        copy_ms = std::min(copy_ms, ms_since(t0));
    }
    (void)CatalogHandoff::of(c);  // the first hand-off takes the library whole
    double handoff_ms = 1e300;
    std::vector<CatalogHandoff> held;  // each still held by its reader when the next change comes
    for (int r = 0; r < kRounds; ++r) {
        const PhotoId id{2 * (1 + (static_cast<std::uint64_t>(r) * 7'919) % kPhotos)};
        ASSERT_TRUE(c.apply(Op{Op::SetRating{id, static_cast<std::uint8_t>(1 + r % 5)}}));
        const auto t0 = std::chrono::steady_clock::now();
        held.push_back(CatalogHandoff::of(c));
        handoff_ms = std::min(handoff_ms, ms_since(t0));
    }
    EXPECT_EQ(copy_of(held.back()).photo(PhotoId{2})->id, PhotoId{2});
    std::printf("hand-off after one change: %.3f ms, a copy of every handle: %.3f ms\n", handoff_ms, copy_ms);
    EXPECT_LE(handoff_ms, kShareOfACopy * copy_ms);
}

}  // namespace
}  // namespace vm::catalog

// The visible list after a change, as the session keeps it, against the list made anew: every kind of
// change a user makes (marks, keywords, albums, develop edits, deleting, adding, capture times, stacks,
// renames, many photos at once, label names), in views that follow a change and views that make their
// list again, then undone.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <catalog/catalog.hpp>
#include <catalog/date_groups.hpp>
#include <catalog/filter.hpp>
#include <catalog/op.hpp>
#include <catalog/query.hpp>
#include <catalog/recent_changes.hpp>
#include <catalog/results_json.hpp>
#include <catalog/stacks.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <engine/render/memory_report.hpp>
#include <engine/session/session.hpp>
#include <functional>
#include <json/value.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "run_command.hpp"
#include "session/browser_state.hpp"
#include "session/catalog_in_place.hpp"

namespace vm::engine::visible_follow {
namespace {

using catalog::AlbumId;
using catalog::Op;
using catalog::PhotoId;
using catalog::StackId;

constexpr std::uint64_t kPhotos = 40;
constexpr AlbumId kAlbum{1};
constexpr StackId kCollapsed{1};
constexpr StackId kOpen{2};

// Photos 1..40 with repeated capture days (equal keys meet), ratings 0..5, mixed-case names, keywords on
// every third; photo 2 deleted; a plain album; a collapsed stack 20-22 and an open stack 30-31.
void fill(Session& s) {
    for (std::uint64_t i = 1; i <= kPhotos; ++i) {
        const PhotoId id = vm::engine::CatalogInPlace{s}.new_photo_id();
        auto p = catalog::Photo::make(
            id, catalog::Source::file(fmt::format("/lib/{}/p{}.jpg", i % 3, i)),
            fmt::format("{}_{:02}.{}", i % 2 ? "IMG" : "img", 41 - i, i % 2 ? "JPG" : "jpg"), "jpeg", 10, 10,
            fmt::format("2024-02-{:02}T10:00:00", 1 + i % 4));
        p.captured = fmt::format("2023-05-{:02}T08:00:00", 1 + i % 7);
        p.rating = static_cast<std::uint8_t>(i % 6);
        p.file_size = 1000 + (i * 37) % 11;
        if (i % 3 == 0) p.meta.keywords = {"bird", fmt::format("bird|heron{}", i % 2)};
        ASSERT_TRUE(s.apply_system(Op{Op::AddPhoto{std::move(p)}}));
    }
    ASSERT_TRUE(s.apply_system(Op{Op::SetDeleted{PhotoId{2}, true}}));
    catalog::Album album;
    album.id = vm::engine::CatalogInPlace{s}.new_album_id();
    album.name = "Trip";
    album.photos = {PhotoId{9}, PhotoId{3}, PhotoId{12}, PhotoId{21}, PhotoId{5}};
    ASSERT_TRUE(s.apply_system(Op{Op::AddAlbum{std::move(album)}}));
    ASSERT_TRUE(s.apply_system(Op{Op::AddStack{catalog::Stack{
        vm::engine::CatalogInPlace{s}.new_stack_id(), {PhotoId{21}, PhotoId{20}, PhotoId{22}}, true}}}));
    ASSERT_TRUE(s.apply_system(Op{Op::AddStack{
        catalog::Stack{vm::engine::CatalogInPlace{s}.new_stack_id(), {PhotoId{30}, PhotoId{31}}, false}}}));
}

catalog::Filter filter_of(const char* text) {
    const auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    const auto f = catalog::filter_from_value(*v);
    EXPECT_TRUE(f) << text;
    return f ? *f : catalog::Filter{};
}

struct View {
    const char* name;
    LibrarySource source;
    const char* filter;  // JSON
    catalog::Sort sort;
};

catalog::Sort by(catalog::SortKey key, bool ascending) {
    catalog::Sort s;
    s.key = key;
    s.ascending = ascending;
    return s;
}

const View kViews[] = {
    {"all by capture date", {}, "{}", {}},
    {"all by rating, ascending", {}, "{}", by(catalog::SortKey::Rating, true)},
    {"all by file name", {}, "{}", by(catalog::SortKey::FileName, true)},
    {"all by edit time", {}, "{}", by(catalog::SortKey::EditDate, false)},
    {"all by file size", {}, "{}", by(catalog::SortKey::FileSize, false)},
    {"rating at least 3", {}, R"({"rating":3})", {}},
    {"keyword", {}, R"({"keyword":"bird|heron1"})", by(catalog::SortKey::ImportDate, true)},
    {"search words", {}, R"({"text":"img_1"})", {}},
    {"rule on a label name",
     {},
     R"({"ruleSet":{"match":"any","rules":[{"field":"label","op":"is","value":"clients"}]}})",
     {}},
    {"picks", LibrarySource::of(LibrarySource::Kind::Picks), "{}", {}},
    {"album by rating", LibrarySource::album_source(kAlbum), "{}", by(catalog::SortKey::Rating, false)},
    {"album in its order", LibrarySource::album_source(kAlbum), "{}", {}},
    {"recently deleted", LibrarySource::of(LibrarySource::Kind::RecentlyDeleted), "{}", {}},
    {"recently added", LibrarySource::of(LibrarySource::Kind::RecentlyAdded), "{}", {}},
};

struct Change {
    const char* name;
    std::function<Op(Session&)> op;
};

Op rate_many(std::uint8_t rating) {
    Op::Batch batch;
    for (std::uint64_t i = 1; i <= kPhotos; i += 2) batch.ops.emplace_back(Op::SetRating{PhotoId{i}, rating});
    return Op{std::move(batch)};
}

const Change kChanges[] = {
    {"rating",
     [](Session&) {
         return Op{Op::SetRating{PhotoId{3}, 5}};
     }},
    {"rating of a stack member",
     [](Session&) {
         return Op{Op::SetRating{PhotoId{22}, 0}};
     }},
    {"flag",
     [](Session&) {
         return Op{Op::SetFlag{PhotoId{4}, catalog::Flag::Pick}};
     }},
    {"label",
     [](Session&) {
         return Op{Op::SetLabel{PhotoId{5}, catalog::ColorLabel::Purple}};
     }},
    {"keyword",
     [](Session& s) {
         catalog::Meta meta = s.catalog().photo(PhotoId{7})->meta;
         meta.keywords = {"bird|heron1"};
         return Op{Op::SetMeta{PhotoId{7}, std::move(meta)}};
     }},
    {"album add",
     [](Session& s) {
         std::vector<PhotoId> photos = s.catalog().album(kAlbum)->photos;
         photos.push_back(PhotoId{7});
         return Op{Op::SetAlbumPhotos{kAlbum, std::move(photos)}};
     }},
    {"album remove",
     [](Session&) {
         return Op{Op::SetAlbumPhotos{kAlbum, {PhotoId{3}, PhotoId{5}}}};
     }},
    {"develop",
     [](Session& s) {
         develop::DevelopSettings d = *s.catalog().photo(PhotoId{6})->develop;
         d.light.exposure = 1.0;
         return Op{Op::SetDevelop{PhotoId{6}, catalog::make_settings(d), "Exposure", "2024-03-01T00:00:00"}};
     }},
    {"delete",
     [](Session&) {
         return Op{Op::SetDeleted{PhotoId{8}, true}};
     }},
    {"restore",
     [](Session&) {
         return Op{Op::SetDeleted{PhotoId{2}, false}};
     }},
    {"add photo",
     [](Session& s) {
         const PhotoId id = vm::engine::CatalogInPlace{s}.new_photo_id();
         auto p = catalog::Photo::make(id, catalog::Source::file("/lib/new.jpg"), "img_00.jpg", "jpeg", 10,
                                       10, "2024-02-09T10:00:00");
         p.captured = "2023-05-04T08:00:00";
         p.rating = 4;
         return Op{Op::AddPhoto{std::move(p)}};
     }},
    {"capture time",
     [](Session&) {
         return Op{Op::SetCaptured{PhotoId{9}, "2023-06-30T00:00:00"}};
     }},
    {"capture time of a stack top",
     [](Session&) {
         return Op{Op::SetCaptured{PhotoId{21}, "2023-01-01T00:00:00"}};
     }},
    {"stack",
     [](Session& s) {
         return Op{Op::AddStack{
             catalog::Stack{vm::engine::CatalogInPlace{s}.new_stack_id(), {PhotoId{11}, PhotoId{10}}, true}}};
     }},
    {"unstack", [](Session&) { return Op{Op::RemoveStack{kCollapsed}}; }},
    {"expand a stack",
     [](Session&) {
         return Op{Op::SetStack{kCollapsed, {PhotoId{21}, PhotoId{20}, PhotoId{22}}, false}};
     }},
    {"new stack top",
     [](Session&) {
         return Op{Op::SetStack{kOpen, {PhotoId{31}, PhotoId{30}}, false}};
     }},
    {"rename",
     [](Session& s) {
         return Op{Op::SetFile{PhotoId{13}, "aaa.jpg", s.catalog().photo(PhotoId{13})->source}};
     }},
    {"remove photo", [](Session&) { return Op{Op::RemovePhoto{PhotoId{14}}}; }},
    {"many ratings", [](Session&) { return rate_many(5); }},
    {"browsed only",
     [](Session&) {
         return Op{Op::SetLocal{PhotoId{15}, true}};
     }},
    {"label name",
     [](Session&) {
         return Op{Op::SetLabelName{catalog::ColorLabel::Purple, "Clients"}};
     }},
};

// The visible list made anew: the view is changed (the random order's seed, which no other order reads)
// and back, so the list is made twice from the catalog.
std::vector<PhotoId> made_anew(Session& s) {
    catalog::Sort sort = s.sort();
    sort.seed ^= 1;
    BrowserState{s}.set_sort(sort);
    (void)s.visible();
    sort.seed ^= 1;
    BrowserState{s}.set_sort(sort);
    return *s.visible();
}

// The source's count made from the catalog.
std::size_t total_anew(const Session& s) {
    return catalog::query_photos(s.catalog(), s.source().to_filter(catalog::Filter{}, s.catalog()), s.sort())
        .size();
}

// "34 27 21 ...": a list as its ids, for the messages.
std::string text_of(const std::vector<PhotoId>& ids) {
    std::string out;
    for (const PhotoId id : ids) out += fmt::format("{}{}", out.empty() ? "" : " ", id.value);
    return out;
}

void expect_as_made(Session& s, const std::string& what) {
    const std::vector<PhotoId> kept = *s.visible();
    const std::optional<std::size_t> total = s.source_total();
    EXPECT_EQ(total, total_anew(s)) << what;
    EXPECT_EQ(text_of(kept), text_of(made_anew(s))) << what;
}

TEST(VisibleFollow, EveryKindOfChangeInEveryViewGivesTheListMadeAnew) {
    for (const View& view : kViews) {
        for (const Change& change : kChanges) {
            Session s;
            fill(s);
            BrowserState{s}.set_source(view.source);
            BrowserState{s}.set_filter(filter_of(view.filter));
            BrowserState{s}.set_sort(view.sort);
            // A purple photo for the rule on the label name, before the list is first made.
            ASSERT_TRUE(s.apply_system(Op{Op::SetLabel{PhotoId{10}, catalog::ColorLabel::Purple}}));
            (void)s.visible();
            (void)s.source_total();
            const std::string what = fmt::format("{}, {}", view.name, change.name);
            ASSERT_TRUE(s.commit(change.name, change.op(s))) << what;
            expect_as_made(s, what);
            ASSERT_TRUE(s.undo_step()) << what;
            expect_as_made(s, what + ", undone");
            ASSERT_TRUE(s.redo_step()) << what;
            expect_as_made(s, what + ", redone");
        }
    }
}

// Several changes between two looks, and more changes than the catalog keeps: the list is followed
// change by change, or made again, with the same answer.
TEST(VisibleFollow, ChangesPiledUpBetweenLooks) {
    for (const std::size_t changes : {3U, 70U}) {
        for (const View& view : kViews) {
            Session s;
            fill(s);
            BrowserState{s}.set_source(view.source);
            BrowserState{s}.set_filter(filter_of(view.filter));
            BrowserState{s}.set_sort(view.sort);
            (void)s.visible();
            (void)s.source_total();
            for (std::size_t i = 0; i < changes; ++i) {
                const PhotoId id{1 + (i * 7) % kPhotos};
                ASSERT_TRUE(s.commit("Rate", Op{Op::SetRating{id, static_cast<std::uint8_t>(i % 6)}}));
                ASSERT_TRUE(
                    s.commit("Flag", Op{Op::SetFlag{id, i % 2 ? catalog::Flag::Pick : catalog::Flag::None}}));
            }
            expect_as_made(s, fmt::format("{}, {} changes", view.name, changes));
        }
    }
}

// A change to a photo that leaves its place and answer alone keeps the list itself; the generation still
// moves with the catalog.
TEST(VisibleFollow, AnUnmovedPhotoKeepsTheList) {
    Session s;
    fill(s);
    const auto [gen, list] = s.visible_shared();
    ASSERT_TRUE(s.commit("Rate", Op{Op::SetRating{PhotoId{4}, 1}}));
    const auto [gen_after, list_after] = s.visible_shared();
    EXPECT_GT(gen_after, gen);
    EXPECT_EQ(list_after, list);
    ASSERT_TRUE(s.commit("Capture", Op{Op::SetCaptured{PhotoId{4}, "2020-01-01T00:00:00"}}));
    const auto [gen_moved, list_moved] = s.visible_shared();
    EXPECT_NE(list_moved, list);
    EXPECT_EQ(list_moved->back(), PhotoId{4});
}

// A filter's clear takes back the list shown before the filter came on, followed through the changes made
// while it was on: every kind of change in every unfiltered view, alone and undone while filtered, and
// more changes than the catalog keeps, give the list made anew and its count.
TEST(VisibleFollow, AFiltersClearAfterChangesMadeWhileFilteredGivesTheListMadeAnew) {
    const catalog::Filter on = filter_of(R"({"rating":3})");
    for (const View& view : kViews) {
        if (std::string_view(view.filter) != "{}") continue;
        for (const Change& change : kChanges) {
            for (const bool undone : {false, true}) {
                Session s;
                fill(s);
                BrowserState{s}.set_source(view.source);
                BrowserState{s}.set_sort(view.sort);
                ASSERT_TRUE(s.apply_system(Op{Op::SetLabel{PhotoId{10}, catalog::ColorLabel::Purple}}));
                (void)s.visible();
                (void)s.source_total();
                BrowserState{s}.set_filter(on);
                (void)s.visible();
                const std::string what =
                    fmt::format("{}, {}{}, cleared", view.name, change.name, undone ? " and undone" : "");
                ASSERT_TRUE(s.commit(change.name, change.op(s))) << what;
                (void)s.visible();
                if (undone) {
                    ASSERT_TRUE(s.undo_step()) << what;
                }
                BrowserState{s}.set_filter(catalog::Filter{});
                expect_as_made(s, what);
            }
        }
    }
    for (const std::size_t changes : {0U, 3U, 70U}) {
        Session s;
        fill(s);
        BrowserState{s}.set_sort(by(catalog::SortKey::Rating, false));
        const auto before = s.visible();
        BrowserState{s}.set_filter(on);
        (void)s.visible();
        for (std::size_t i = 0; i < changes; ++i)
            ASSERT_TRUE(s.commit(
                "Rate", Op{Op::SetRating{PhotoId{1 + (i * 7) % kPhotos}, static_cast<std::uint8_t>(i % 6)}}));
        BrowserState{s}.set_filter(catalog::Filter{});
        if (changes == 0) {
            EXPECT_EQ(s.visible(), before) << "the list set aside is shown again";
        }
        expect_as_made(s, fmt::format("{} changes while filtered, cleared", changes));
    }
}

// The list a filter sets aside is counted in the memory report while the filter is on: at least its ids
// twice (the answer and the list shown) and a sort value each, and nothing once the clear took it back.
TEST(VisibleFollow, TheListAFilterSetsAsideIsCountedUntilTheClear) {
    Session s;
    fill(s);
    const std::size_t unfiltered = s.visible()->size();
    const MemoryReport before = s.memory_report();
    EXPECT_EQ(before.kept.set_aside, 0U);
    BrowserState{s}.set_filter(filter_of(R"({"rating":3})"));
    (void)s.visible();
    const MemoryReport filtered = s.memory_report();
    EXPECT_GE(filtered.kept.set_aside, unfiltered * (2 * sizeof(PhotoId) + sizeof(catalog::SortedPhoto)));
    // The shown list and its answer are counted beside it, the filtered ones now.
    EXPECT_GE(before.kept.lists, unfiltered * (2 * sizeof(PhotoId) + sizeof(catalog::SortedPhoto)));
    EXPECT_EQ(filtered.counted_bytes - before.counted_bytes + before.kept.lists,
              filtered.kept.set_aside + filtered.kept.lists);
    EXPECT_EQ(to_json(filtered).find("kept")->find("setAside")->as_u64(), filtered.kept.set_aside);
    BrowserState{s}.set_filter(catalog::Filter{});
    EXPECT_EQ(s.visible()->size(), unfiltered);
    // The clear keeps the filtered list's storage for the next filter, counted, until a list made anew.
    const std::uint64_t spare = s.memory_report().kept.set_aside;
    EXPECT_GT(spare, 0U);
    EXPECT_LT(spare, filtered.kept.set_aside);
    BrowserState{s}.set_sort(by(catalog::SortKey::FileSize, true));
    (void)s.visible();
    EXPECT_EQ(s.memory_report().kept.set_aside, 0U);
}

// Filters coming on one after another over the cleared list, each list made in the storage the clear
// before it kept (answers shorter and longer than the last, sort texts too long to be held in the sort
// value, a rating while filtered), give the lists made from the catalog.
TEST(VisibleFollow, FiltersComingOnOverTheClearedListGiveTheListsMadeFromTheCatalog) {
    const char* const filters[] = {R"({"rating":1})", R"({"text":"img"})", R"({"rating":5})",
                                   R"({"rating":2})", R"({"text":"a-long"})"};
    for (const catalog::Sort& sort :
         {catalog::Sort{}, by(catalog::SortKey::FileName, true), by(catalog::SortKey::Rating, false)}) {
        Session s;
        fill(s);
        for (const std::uint64_t id : {5U, 6U, 7U, 8U}) {
            const catalog::Source source = s.catalog().photo(PhotoId{id})->source;
            ASSERT_TRUE(
                s.commit("Rename",
                         Op{Op::SetFile{PhotoId{id},
                                        fmt::format("a-long-name-beyond-a-sort-value-{}.jpg", id), source}}));
        }
        BrowserState{s}.set_sort(sort);
        (void)s.visible();
        const auto from_catalog = [&s](const catalog::Filter& filter) {
            return text_of(
                catalog::arrange_stacks(s.catalog(), catalog::query_photos(s.catalog(), filter, s.sort())));
        };
        std::uint8_t rating = 0;
        for (const char* text : filters) {
            SCOPED_TRACE(text);
            const catalog::Filter filter = filter_of(text);
            BrowserState{s}.set_filter(filter);
            EXPECT_EQ(text_of(*s.visible()), from_catalog(filter));
            const PhotoId shown = s.visible()->front();
            rating = static_cast<std::uint8_t>((rating + 2) % 6);
            ASSERT_TRUE(s.commit("Rate", Op{Op::SetRating{shown, rating}}));
            EXPECT_EQ(text_of(*s.visible()), from_catalog(filter));
            BrowserState{s}.set_filter(catalog::Filter{});
            EXPECT_EQ(text_of(*s.visible()), from_catalog(catalog::Filter{}));
        }
    }
}

// The stacks the session read for arranging its lists are read again after a change to them: every kind
// of change, done, undone and redone, filtered or not, and a stack change behind more changes than the
// catalog keeps, gives the list arranged from the catalog's own stacks.
TEST(VisibleFollow, TheListsFollowEveryStackChange) {
    for (const char* const text : {"{}", R"({"rating":1,"ratingOp":"atMost"})"}) {
        const catalog::Filter filter = filter_of(text);
        for (const Change& change : kChanges) {
            Session s;
            fill(s);
            BrowserState{s}.set_filter(filter);
            (void)s.visible();
            const auto from_catalog = [&s, &filter] {
                return text_of(catalog::arrange_stacks(s.catalog(),
                                                       catalog::query_photos(s.catalog(), filter, s.sort())));
            };
            const std::string what = fmt::format("{}, {}", text, change.name);
            ASSERT_TRUE(s.commit(change.name, change.op(s))) << what;
            EXPECT_EQ(text_of(*s.visible()), from_catalog()) << what;
            ASSERT_TRUE(s.undo_step()) << what;
            EXPECT_EQ(text_of(*s.visible()), from_catalog()) << what << ", undone";
            ASSERT_TRUE(s.redo_step()) << what;
            EXPECT_EQ(text_of(*s.visible()), from_catalog()) << what << ", redone";
            for (std::uint64_t i = 0; i < catalog::RecentChanges::kKept + 6; ++i)
                ASSERT_TRUE(
                    s.commit("Rate", Op{Op::SetRating{PhotoId{1}, static_cast<std::uint8_t>(2 + i % 2)}}));
            ASSERT_TRUE(s.commit("Unstack", Op{Op::RemoveStack{kOpen}}));
            EXPECT_EQ(text_of(*s.visible()), from_catalog()) << what << ", unstacked behind many changes";
        }
    }
}

// A library large enough that the window's list is made off the frame thread: photos 1..12,000 named by
// id, and a waiter for the making thread's call.
struct LargeView {
    static constexpr std::uint64_t kMany = 12'000;
    Session s;
    std::mutex mutex;
    std::condition_variable woken;
    int wakes = 0;

    LargeView() {
        Op::Batch batch;
        for (std::uint64_t i = 1; i <= kMany; ++i) {
            const PhotoId id = vm::engine::CatalogInPlace{s}.new_photo_id();
            batch.ops.emplace_back(Op::AddPhoto{catalog::Photo::make(
                id, catalog::Source::file(fmt::format("/lib/p{}.jpg", i)), fmt::format("IMG_{:05}.jpg", i),
                "jpeg", 10, 10, "2024-02-01T10:00:00")});
        }
        EXPECT_TRUE(s.apply_system(Op{std::move(batch)}));
        BrowserState{s}.set_sort(by(catalog::SortKey::FileName, true));
    }
    std::function<void()> wake() {
        return [this] {
            {
                const std::lock_guard lock(mutex);
                ++wakes;
            }
            woken.notify_all();
        };
    }
    std::pair<std::uint64_t, std::shared_ptr<const std::vector<PhotoId>>> shown() {
        return s.shown_in_frame(wake());
    }
    // The list shown once the making thread called, and it was taken.
    std::shared_ptr<const std::vector<PhotoId>> shown_once_made(int wakes_before) {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(woken.wait_for(lock, std::chrono::seconds(30), [&] { return wakes > wakes_before; }));
        lock.unlock();
        return shown().second;
    }
};

// A new sort of a large library: the window goes on showing the list it showed, the same photos in the
// same order, until the list made off the frame thread is ready; changes made meanwhile (a rating that
// moves a photo, one removed, one added) are followed once it is taken, which gives the list made anew.
// A caller that needs the list as it is now has it at once.
TEST(VisibleFollow, AListMadeOffTheFrameThreadIsShownOnceReady) {
    LargeView v;
    const auto [gen, first] = v.shown();
    ASSERT_EQ(first->size(), LargeView::kMany);
    EXPECT_EQ(first->front(), PhotoId{1});
    BrowserState{v.s}.set_sort(by(catalog::SortKey::FileName, false));
    const auto [gen_meanwhile, meanwhile] = v.shown();
    EXPECT_EQ(gen_meanwhile, gen);
    EXPECT_EQ(meanwhile, first) << "the list shown before stays until the new one is made";
    ASSERT_TRUE(v.s.commit("Rename",
                           Op{Op::SetFile{PhotoId{5}, "ZZZ.jpg", v.s.catalog().photo(PhotoId{5})->source}}));
    ASSERT_TRUE(v.s.commit("Remove", Op{Op::RemovePhoto{PhotoId{7}}}));
    const auto made = v.shown_once_made(0);
    EXPECT_EQ(made->front(), PhotoId{5});
    EXPECT_EQ(made->size(), LargeView::kMany - 1);
    EXPECT_EQ(text_of(*made), text_of(made_anew(v.s)));

    // A caller outside the frame gets the new order at once.
    const auto [gen_made, shown_made] = v.shown();
    BrowserState{v.s}.set_sort(by(catalog::SortKey::FileName, true));
    const int wakes = v.wakes;
    EXPECT_EQ(v.shown(), std::pair(gen_made, shown_made))
        << "the list shown before stays until the new one is made";
    const std::vector<PhotoId> now = *v.s.visible();
    EXPECT_EQ(now.front(), PhotoId{1});
    EXPECT_EQ(text_of(now), text_of(made_anew(v.s)));
    EXPECT_EQ(*v.shown().second, now);
    // The making thread's call comes after its list is done: it is waited for before the view goes.
    std::unique_lock lock(v.mutex);
    EXPECT_TRUE(v.woken.wait_for(lock, std::chrono::seconds(30), [&] { return v.wakes > wakes; }));
}

// A filter coming on while a new sort of a large library is made off the frame thread: the list made for
// the sort is set aside once ready (the memory report counts it), and the filter's clear, after a rating
// made meanwhile, takes it back as the list made anew.
TEST(VisibleFollow, AListMadeOffTheFrameThreadForTheViewBeforeAFilterIsSetAsideForTheClear) {
    LargeView v;
    (void)v.shown();
    BrowserState{v.s}.set_sort(by(catalog::SortKey::FileName, false));
    (void)v.shown();  // the new order is being made
    BrowserState{v.s}.set_filter(filter_of(R"({"text":"IMG_01"})"));
    EXPECT_EQ(v.s.visible()->size(), 1000U);
    EXPECT_EQ(v.s.memory_report().kept.set_aside, 0U);
    const auto filtered = v.shown_once_made(0);
    EXPECT_EQ(filtered->size(), 1000U);
    EXPECT_GE(v.s.memory_report().kept.set_aside, LargeView::kMany * 2 * sizeof(PhotoId));
    ASSERT_TRUE(v.s.commit("Rename",
                           Op{Op::SetFile{PhotoId{5}, "ZZZ.jpg", v.s.catalog().photo(PhotoId{5})->source}}));
    BrowserState{v.s}.set_filter(catalog::Filter{});
    const std::vector<PhotoId> cleared = *v.s.visible();
    EXPECT_EQ(cleared.front(), PhotoId{5});
    EXPECT_EQ(text_of(cleared), text_of(made_anew(v.s)));
    EXPECT_EQ(v.s.memory_report().kept.set_aside, 0U);
}

// More changes than the catalog keeps between two frames of a large library (forgetting many photos
// does that): the list is made again off the frame thread too, the one before shown meanwhile.
TEST(VisibleFollow, MoreChangesThanKeptMakeTheListOffTheFrameThread) {
    LargeView v;
    const auto [gen, first] = v.shown();
    EXPECT_EQ(v.s.source_total(), LargeView::kMany);
    for (std::uint64_t i = 1; i <= catalog::RecentChanges::kKept + 6; ++i)
        ASSERT_TRUE(v.s.commit("Remove", Op{Op::RemovePhoto{PhotoId{i}}}));
    const auto [gen_meanwhile, meanwhile] = v.shown();
    EXPECT_EQ(meanwhile, first);
    // The count shown beside the list is the one of the list shown, not made at once from every photo.
    EXPECT_EQ(v.s.source_total(), LargeView::kMany);
    const auto made = v.shown_once_made(0);
    EXPECT_EQ(made->size(), LargeView::kMany - catalog::RecentChanges::kKept - 6);
    EXPECT_EQ(v.s.source_total(), made->size());
    EXPECT_EQ(text_of(*made), text_of(made_anew(v.s)));
}

// A grouped date sort of a large library: the list made off the frame thread comes with its day runs,
// the ones read from every photo; a list followed after a change has none, its runs read again.
TEST(VisibleFollow, AListMadeOffTheFrameThreadBringsItsDayRuns) {
    LargeView v;
    const auto [gen, first] = v.shown();
    EXPECT_EQ(v.s.shown_day_runs(gen), nullptr) << "a list by file name has no date runs";
    Op::Batch batch;
    for (std::uint64_t i = 1; i <= LargeView::kMany; i += 97)
        batch.ops.emplace_back(
            Op::SetCaptured{PhotoId{i}, fmt::format("20{:02}-0{}-1{}T08:00:00", i % 23, 1 + i % 9, i % 10)});
    ASSERT_TRUE(v.s.apply_system(Op{std::move(batch)}));
    for (const bool ascending : {false, true}) {
        catalog::Sort sort = by(catalog::SortKey::CaptureDate, ascending);
        sort.group = catalog::GroupBy::Month;
        BrowserState{v.s}.set_sort(sort);
        const std::uint64_t gen_before = v.shown().first;
        const int wakes = v.wakes;
        (void)v.shown_once_made(wakes);
        const auto [gen_made, shown] = v.shown();
        EXPECT_NE(gen_made, gen_before);
        const auto days = v.s.shown_day_runs(gen_made);
        ASSERT_NE(days, nullptr) << ascending;
        EXPECT_GT(days->size(), 20u);
        EXPECT_EQ(*days, catalog::date_runs(v.s.catalog(), *shown, catalog::SortKey::CaptureDate,
                                            catalog::GroupBy::Day));
        EXPECT_EQ(v.s.shown_day_runs(gen_before), nullptr);
    }
    ASSERT_TRUE(v.s.commit("Capture", Op{Op::SetCaptured{PhotoId{5}, "1999-01-01T00:00:00"}}));
    const auto [gen_followed, followed] = v.shown();
    EXPECT_EQ(v.s.shown_day_runs(gen_followed), nullptr) << "the runs of the list before the change";
    EXPECT_EQ(followed->front(), PhotoId{5});
}

// A new source of a large library under a user filter: while the list is made off the frame thread the
// count is the shown list's; the made list brings the source's count without the filter, which then
// follows changes.
TEST(VisibleFollow, TheSourcesCountComesWithTheListMadeOffTheFrameThread) {
    constexpr std::uint64_t kInAlbum = 500;
    LargeView v;
    catalog::Album album;
    album.id = vm::engine::CatalogInPlace{v.s}.new_album_id();
    album.name = "Half";
    for (std::uint64_t i = 1; i <= kInAlbum; ++i) album.photos.push_back(PhotoId{i * 2});
    const catalog::AlbumId album_id = album.id;
    ASSERT_TRUE(v.s.apply_system(Op{Op::AddAlbum{std::move(album)}}));
    (void)v.shown();
    EXPECT_EQ(v.s.source_total(), LargeView::kMany);
    BrowserState{v.s}.set_filter(filter_of(R"({"text":"IMG_0"})"));
    const int filtered = v.wakes;
    (void)v.shown();
    (void)v.shown_once_made(filtered);
    EXPECT_EQ(v.s.source_total(), LargeView::kMany);
    BrowserState{v.s}.set_source(LibrarySource::album_source(album_id));
    const int wakes = v.wakes;
    (void)v.shown();
    EXPECT_EQ(v.s.source_total(), LargeView::kMany) << "the count of the list shown, not one made at once";
    const auto made = v.shown_once_made(wakes);
    EXPECT_EQ(v.s.source_total(), kInAlbum);
    EXPECT_EQ(total_anew(v.s), kInAlbum);
    EXPECT_EQ(text_of(*made), text_of(made_anew(v.s)));
    ASSERT_TRUE(v.s.commit("Remove", Op{Op::RemovePhoto{PhotoId{4}}}));
    (void)v.shown();
    EXPECT_EQ(v.s.source_total(), kInAlbum - 1);
    EXPECT_EQ(total_anew(v.s), kInAlbum - 1);
}

// A grouped date sort after a change: the date headers (`library.groups`) follow it instead of reading
// every photo's date again, and give what reading every photo gives, whether the change left every photo
// in its day (a rating) or moved a photo's day without moving it in the list.
TEST(VisibleFollow, DateHeadersAfterARatingReadNoPhotoAgain) {
    constexpr std::uint64_t kMany = 60'000;
    constexpr std::uint64_t kDays = 60;
    constexpr std::uint64_t kPerDay = kMany / kDays;
    constexpr double kShareOfAReading = 0.25;
    constexpr int kRounds = 5;
    const auto day_text = [](std::uint64_t day) {
        return fmt::format("2024-{:02}-{:02}", 1 + day / 30, 1 + day % 30);
    };
    Session s;
    Op::Batch batch;
    for (std::uint64_t i = 0; i < kMany; ++i) {
        const PhotoId id = vm::engine::CatalogInPlace{s}.new_photo_id();
        auto p = catalog::Photo::make(id, catalog::Source::file(fmt::format("/lib/p{}.jpg", i)),
                                      fmt::format("IMG_{:05}.jpg", i), "jpeg", 10, 10, "2024-02-01T10:00:00");
        const std::uint64_t second = i % kPerDay;  // each photo of a day a second after the one before
        p.captured = fmt::format("{}T{:02}:{:02}:{:02}", day_text(i / kPerDay), 1 + second / 3600,
                                 second / 60 % 60, second % 60);
        batch.ops.emplace_back(Op::AddPhoto{std::move(p)});
    }
    ASSERT_TRUE(s.apply_system(Op{std::move(batch)}));
    catalog::Sort sort = by(catalog::SortKey::CaptureDate, true);
    sort.group = catalog::GroupBy::Month;
    BrowserState{s}.set_sort(sort);
    const auto groups = [&](const char* params) { return test_commands::run(s, "library.groups", params); };
    const auto read_anew = [&](catalog::GroupBy g) {
        return catalog::to_value(
            catalog::date_runs(s.catalog(), *s.visible(), catalog::SortKey::CaptureDate, g));
    };
    EXPECT_EQ(groups("{}").as_array().size(), 2u);
    const auto ms_since = [](std::chrono::steady_clock::time_point t0) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    double groups_ms = 1e300;
    double reading_ms = 1e300;
    for (int r = 0; r < kRounds; ++r) {
        const PhotoId id{1 + (static_cast<std::uint64_t>(r) * 7'919) % kMany};
        ASSERT_TRUE(s.apply_system(Op{Op::SetRating{id, static_cast<std::uint8_t>(1 + r % 5)}}));
        auto t0 = std::chrono::steady_clock::now();
        const json::Value days = groups(R"({"by":"day"})");
        groups_ms = std::min(groups_ms, ms_since(t0));
        t0 = std::chrono::steady_clock::now();
        const json::Value anew = read_anew(catalog::GroupBy::Day);
        reading_ms = std::min(reading_ms, ms_since(t0));
        EXPECT_EQ(days.as_array().size(), kDays);
        EXPECT_EQ(days, anew);
    }
    std::printf("date headers after a rating: %.3f ms, every photo's date read: %.3f ms\n", groups_ms,
                reading_ms);
    EXPECT_LE(groups_ms, kShareOfAReading * reading_ms);

    // The last photo of day 10 taken to the first minute of day 11: the same place in the list, another day.
    const PhotoId last_of_day{11 * kPerDay};
    ASSERT_TRUE(s.apply_system(Op{Op::SetCaptured{last_of_day, day_text(11) + "T00:30:00"}}));
    const json::Value days = groups(R"({"by":"day"})");
    EXPECT_EQ(days, read_anew(catalog::GroupBy::Day));
    EXPECT_EQ(days.as_array()[10].find("count")->as_u64(), kPerDay - 1);
    EXPECT_EQ(groups("{}"), read_anew(catalog::GroupBy::Month));
    // A change to many photos at once, and one that moves a photo in the list.
    Op::Batch many;
    for (std::uint64_t i = 1; i <= kMany; i += 3) many.ops.emplace_back(Op::SetRating{PhotoId{i}, 2});
    ASSERT_TRUE(s.apply_system(Op{std::move(many)}));
    EXPECT_EQ(groups(R"({"by":"day"})"), read_anew(catalog::GroupBy::Day));
    ASSERT_TRUE(s.apply_system(Op{Op::SetCaptured{PhotoId{5}, day_text(40) + "T05:00:00"}}));
    EXPECT_EQ(groups(R"({"by":"year"})"), read_anew(catalog::GroupBy::Year));
    EXPECT_EQ(groups(R"({"by":"day"})"), read_anew(catalog::GroupBy::Day));
}

}  // namespace
}  // namespace vm::engine::visible_follow

// The filter test and album membership on small catalogs, damaged ones included.
#include <gtest/gtest.h>

#include <algorithm>
#include <base/sanitizers.hpp>
#include <catalog/handoff.hpp>
#include <catalog/match.hpp>
#include <catalog/op.hpp>
#include <catalog/query.hpp>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "best_ms.hpp"
#include "query_fixture.hpp"

namespace vm::catalog {
namespace {

using testing::Edit;
using FilterEdit = std::function<void(Filter&)>;

struct MatchCase {
    const char* name;
    FilterEdit filter;
    Edit photo;
    bool passes;
};

TEST(CatalogMatch, FilterTests) {
    Catalog c;
    const auto set = [](auto member, auto value) {
        return [member, value](Filter& f) { f.*member = value; };
    };
    const Edit deleted = [](Photo& p) { p.deleted = true; };
    const Edit local = [](Photo& p) { p.local = true; };
    const Edit demo = [](Photo& p) { p.source = Source::demo(3); };
    const Edit no_capture = [](Photo& p) { p.imported = "2024-05-17T09:00:00"; };
    const Edit captured = [](Photo& p) { p.captured = "2024-06-30T23:59:59"; };
    const Edit short_date = [](Photo& p) { p.captured = "2024-06"; };
    const Edit canon = [](Photo& p) { p.meta.camera = "Canon EOS R5"; };
    const Edit birds = [](Photo& p) { p.meta.keywords = {"animals|Birds"}; };
    const Edit ana = [](Photo& p) { p.meta.regions = {testing::face("ANA")}; };
    const Edit blue = [](Photo& p) { p.label = ColorLabel::Blue; };
    const Edit red = [](Photo& p) { p.label = ColorLabel::Red; };
    const Edit hdr = [](Photo& p) { p.file_name = "A-HDR.dng"; };
    const Edit beach = [](Photo& p) {
        p.meta.title = "Sunset";
        p.meta.location = "Beach";
    };
    const Edit sunset = [](Photo& p) { p.meta.title = "Sunset"; };
    const Edit lens = [](Photo& p) { p.meta.lens = "RF 24-70mm F2.8"; };
    const auto rating = [](std::uint8_t r) { return Edit([r](Photo& p) { p.rating = r; }); };
    const auto op = [](std::uint8_t r, RatingOp o) {
        return FilterEdit([r, o](Filter& f) {
            f.rating = r;
            f.rating_op = o;
        });
    };
    using F = Filter;
    const std::vector<MatchCase> cases = {
        {"default passes a plain photo", {}, {}, true},
        {"default fails a deleted photo", {}, deleted, false},
        {"default fails a local photo", {}, local, false},
        {"deleted shows only deleted", set(&F::deleted, true), deleted, true},
        {"deleted fails a kept photo", set(&F::deleted, true), {}, false},
        {"folder admits a local photo in it", set(&F::folder, std::optional<std::string>("/photos")), local,
         true},
        {"folder fails a demo scene", set(&F::folder, std::optional<std::string>("/photos")), demo, false},
        {"folder fails elsewhere", set(&F::folder, std::optional<std::string>("/other")), {}, false},
        {"rating 0 exactly passes unrated", op(0, RatingOp::Exactly), {}, true},
        {"rating 3 at most passes 3", op(3, RatingOp::AtMost), rating(3), true},
        {"rating 3 at most passes 0", op(3, RatingOp::AtMost), {}, true},
        {"rating 3 at most fails 4", op(3, RatingOp::AtMost), rating(4), false},
        {"rating 4 at least fails 3", op(4, RatingOp::AtLeast), rating(3), false},
        {"rating 9 exactly", op(9, RatingOp::Exactly), rating(5), false},
        {"label red fails unlabelled", set(&F::label, std::optional<ColorLabel>(ColorLabel::Red)), {}, false},
        {"labels pass blue", set(&F::labels, std::vector<ColorLabel>{ColorLabel::Red, ColorLabel::Blue}),
         blue, true},
        {"labels fail unlabelled",
         set(&F::labels, std::vector<ColorLabel>{ColorLabel::Red, ColorLabel::Blue}),
         {},
         false},
        {"label and labels both apply",
         [](Filter& f) {
             f.label = ColorLabel::Red;
             f.labels = {ColorLabel::Blue};
         },
         red, false},
        {"merged any passes hdr", set(&F::merged, std::optional<std::string>("any")), hdr, true},
        {"merged any fails plain", set(&F::merged, std::optional<std::string>("any")), {}, false},
        {"merged HDR passes nothing", set(&F::merged, std::optional<std::string>("HDR")), hdr, false},
        {"only holds the id", set(&F::only, std::vector<PhotoId>{PhotoId{3}, PhotoId{7}}), {}, true},
        {"only without the id", set(&F::only, std::vector<PhotoId>{PhotoId{3}}), {}, false},
        {"dateTo prefix of the date", set(&F::date_to, std::optional<std::string>("2024-06")), captured,
         true},
        {"dateTo before the date", set(&F::date_to, std::optional<std::string>("2024-05")), captured, false},
        {"dateTo longer than the date", set(&F::date_to, std::optional<std::string>("2024-06-01")),
         short_date, true},
        {"dateFrom by import time", set(&F::date_from, std::optional<std::string>("2024-05-17")), no_capture,
         true},
        {"dateFrom after", set(&F::date_from, std::optional<std::string>("2024-07")), captured, false},
        {"date by import time", set(&F::date, std::optional<std::string>("2024-05")), no_capture, true},
        {"date by capture time", set(&F::date, std::optional<std::string>("2024-01")), captured, false},
        {"imported begins with", set(&F::imported, std::optional<std::string>("2024-01")), captured, true},
        {"importedFrom", set(&F::imported_from, std::optional<std::string>("2024-02")), {}, false},
        {"camera ignores ASCII case", set(&F::camera, std::optional<std::string>("canon eos r5")), canon,
         true},
        {"camera is the whole text", set(&F::camera, std::optional<std::string>("Canon")), canon, false},
        {"camera search word contains", set(&F::text, std::string("camera:canon")), canon, true},
        {"empty lens adds nothing", set(&F::lens, std::optional<std::string>("")), {}, true},
        {"lens contains, any case", set(&F::lens, std::optional<std::string>("24-70MM")), lens, true},
        {"keyword ancestor", set(&F::keyword, std::optional<std::string>("Animals")), birds, true},
        {"keyword none", set(&F::keyword, std::optional<std::string>("Animals")), {}, false},
        {"keyword is not a prefix", set(&F::keyword, std::optional<std::string>("Anim")), birds, false},
        {"person trimmed", set(&F::person, std::optional<std::string>("  Ana ")), ana, true},
        {"blank text", set(&F::text, std::string("  ")), {}, true},
        {"two words need both", set(&F::text, std::string("sunset beach")), beach, true},
        {"two words, one missing", set(&F::text, std::string("sunset beach")), sunset, false},
        {"library folder holds", set(&F::library_folder, std::optional<std::string>("/photos/")), {}, true},
        {"library folder elsewhere",
         set(&F::library_folder, std::optional<std::string>("/other")),
         {},
         false},
        {"blank library folder", set(&F::library_folder, std::optional<std::string>("  ")), {}, true},
        {"library folder and a demo scene", set(&F::library_folder, std::optional<std::string>("/")), demo,
         false},
        {"edited false passes unedited", set(&F::edited, std::optional<bool>(false)), {}, true},
        {"kind raw fails a jpeg", set(&F::kind, std::optional<MediaKind>(MediaKind::Raw)), {}, false},
        {"flag none passes unflagged", set(&F::flag, std::optional<Flag>(Flag::None)), {}, true},
        {"rule set any of nothing",
         set(&F::rule_set, std::optional<RuleSet>(RuleSet{Match::Any, {}})),
         {},
         false},
        {"rule set all of nothing", set(&F::rule_set, std::optional<RuleSet>(RuleSet{})), {}, true},
    };
    for (const MatchCase& mc : cases) {
        SCOPED_TRACE(mc.name);
        Filter f;
        if (mc.filter) mc.filter(f);
        const Photo p = testing::photo(7, mc.photo);
        EXPECT_EQ(f.matches(p, c), mc.passes);
        EXPECT_EQ(f.matches_in(p, c, library_root(f)), mc.passes);
    }
}

TEST(CatalogMatch, DependsOnNowOnlyThroughRules) {
    Filter f;
    EXPECT_FALSE(f.depends_on_now());
    f.date_from = "2024";
    EXPECT_FALSE(f.depends_on_now());
    f.rule_set = RuleSet{Match::All, {Rule::field_test("importDate", "notInLast", json::Value(3))}};
    EXPECT_TRUE(f.depends_on_now());
}

Catalog albums_catalog() {
    Catalog c;
    testing::add(c, testing::photo(3));
    testing::add(c, testing::photo(9, [](Photo& p) {
                     p.deleted = true;
                     p.rating = 5;
                 }));
    testing::add(c, testing::photo(4, [](Photo& p) { p.rating = 5; }));
    testing::add(c, testing::plain_album(1, {PhotoId{3}, PhotoId{3}, PhotoId{9}, PhotoId{5}}));
    Filter five;
    five.rating = 5;
    testing::add(c, testing::smart_album(2, five));
    Album folder = testing::plain_album(6, {});
    folder.folder = true;
    testing::add(c, folder);
    return c;
}

TEST(CatalogMatch, AlbumMembershipAndCounts) {
    const Catalog c = albums_catalog();
    const Photo& deleted = *c.photo(PhotoId{9});
    EXPECT_TRUE(album_contains(c, AlbumId{1}, deleted));   // a plain album shows its deleted photos
    EXPECT_FALSE(album_contains(c, AlbumId{2}, deleted));  // a smart album never does
    EXPECT_TRUE(album_contains(c, AlbumId{2}, *c.photo(PhotoId{4})));
    EXPECT_FALSE(album_contains(c, AlbumId{99}, deleted));
    EXPECT_EQ(album_count(c, AlbumId{1}), 2U);  // [3, 3, 9, 5]: 9 deleted, 5 unknown
    EXPECT_EQ(album_count(c, AlbumId{2}), 1U);
    EXPECT_EQ(album_count(c, AlbumId{6}), 0U);
    EXPECT_EQ(album_count(c, AlbumId{99}), 0U);
    EXPECT_EQ(albums_of(c, PhotoId{3}), std::vector<AlbumId>{AlbumId{1}});
    EXPECT_EQ(albums_of(c, PhotoId{4}), std::vector<AlbumId>{AlbumId{2}});
    EXPECT_EQ(albums_of(c, PhotoId{9}), std::vector<AlbumId>{AlbumId{1}});
    EXPECT_TRUE(albums_of(c, PhotoId{42}).empty());

    const std::vector<Album> list = album_list(c);
    ASSERT_EQ(list.size(), 3U);
    EXPECT_EQ(list[0].id, AlbumId{1});
    EXPECT_EQ(list[1], *c.album(AlbumId{2}));
    EXPECT_EQ(list[2].id, AlbumId{6});

    Filter view;  // the view of an album
    view.album = AlbumId{1};
    EXPECT_TRUE(view.matches(*c.photo(PhotoId{3}), c));
    EXPECT_FALSE(view.matches(*c.photo(PhotoId{4}), c));
    view.album = AlbumId{2};
    EXPECT_TRUE(view.matches(*c.photo(PhotoId{4}), c));
    view.album = AlbumId{99};
    EXPECT_FALSE(view.matches(*c.photo(PhotoId{4}), c));
}

// A damaged library: a smart album that names itself, two that name each other, albums whose parents
// form a cycle. Every question ends, and the albums on a cycle of smart filters show nothing.
TEST(CatalogMatch, CyclesEndAndShowNothing) {
    Catalog c = albums_catalog();
    Filter self;
    self.album = AlbumId{10};
    testing::add(c, testing::smart_album(10, self));
    Filter to_b;
    to_b.album = AlbumId{12};
    Filter to_a;
    to_a.album = AlbumId{11};
    to_a.rating = 5;
    testing::add(c, testing::smart_album(11, to_b));
    testing::add(c, testing::smart_album(12, to_a));
    // A smart album that leads into the cycle without being on it.
    Filter into;
    into.album = AlbumId{11};
    testing::add(c, testing::smart_album(13, into));
    // A smart album whose rules name itself: the album rule never matches a smart album.
    Filter by_rule;
    by_rule.rule_set = RuleSet{Match::All, {Rule::field_test("album", "is", json::Value(14))}};
    testing::add(c, testing::smart_album(14, by_rule));
    Filter not_in_self;
    not_in_self.rule_set = RuleSet{Match::All, {Rule::field_test("album", "isNot", json::Value(15))}};
    testing::add(c, testing::smart_album(15, not_in_self));
    // Parents that form a cycle.
    c.albums[AlbumId{1}].parent = AlbumId{6};
    c.albums[AlbumId{6}].parent = AlbumId{1};

    const Photo& p4 = *c.photo(PhotoId{4});
    for (std::uint64_t id : {10, 11, 12, 13}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(album_contains(c, AlbumId{id}, p4));
        EXPECT_EQ(album_count(c, AlbumId{id}), 0U);
    }
    EXPECT_FALSE(album_contains(c, AlbumId{14}, p4));
    EXPECT_TRUE(album_contains(c, AlbumId{15}, p4));
    EXPECT_EQ(album_count(c, AlbumId{15}), 2U);  // photos 3 and 4; 9 is deleted
    EXPECT_EQ(albums_of(c, PhotoId{4}), (std::vector<AlbumId>{AlbumId{2}, AlbumId{15}}));
    EXPECT_EQ(albums_of(c, PhotoId{3}), (std::vector<AlbumId>{AlbumId{1}, AlbumId{15}}));
    Filter view;
    view.album = AlbumId{12};
    EXPECT_FALSE(view.matches(p4, c));

    // A chain without a cycle still gives the plain answers.
    Filter to_plain;
    to_plain.album = AlbumId{1};
    testing::add(c, testing::smart_album(20, to_plain));
    Filter to_20;
    to_20.album = AlbumId{20};
    testing::add(c, testing::smart_album(21, to_20));
    EXPECT_TRUE(album_contains(c, AlbumId{21}, *c.photo(PhotoId{3})));
    EXPECT_EQ(album_count(c, AlbumId{21}), 1U);  // photo 3 once; 9 is deleted
}

// Every album's count worked out in one pass agrees with the count of each album alone, on albums
// that lead through smart and plain albums, name albums the catalog lacks, close cycles, and test
// rules, flags, ratings and texts of their own; a catalog large enough to be split into chunks
// gives the same answers as a small one.
TEST(CatalogMatch, AllAlbumCountsAgreeWithEachAlone) {
    const auto smart = [](std::uint64_t id, std::optional<std::uint64_t> album, const FilterEdit& edit) {
        Filter f;
        if (album) f.album = AlbumId{*album};
        if (edit) edit(f);
        return testing::smart_album(id, f);
    };
    const FilterEdit none;
    const FilterEdit three_up = [](Filter& f) { f.rating = 3; };
    const FilterEdit picked = [](Filter& f) { f.flag = Flag::Pick; };
    const FilterEdit in_plain = [](Filter& f) {
        f.rule_set = RuleSet{Match::All, {Rule::field_test("album", "is", json::Value(1))}};
    };
    struct Size {
        const char* name;
        std::uint64_t photos;
    };
    for (const Size size : {Size{"small", 40}, Size{"chunked", 3 * 8192}}) {
        SCOPED_TRACE(size.name);
        Catalog c;
        std::vector<PhotoId> listed;
        for (std::uint64_t i = 1; i <= size.photos; ++i) {
            testing::add(c, testing::photo(i, [i](Photo& p) {
                             p.rating = static_cast<std::uint8_t>(i % 6);
                             p.flag = i % 5 == 0 ? Flag::Pick : Flag::None;
                             p.deleted = i % 7 == 0;
                         }));
            if (i % 3 == 0) listed.push_back(PhotoId{i});
        }
        testing::add(c, testing::plain_album(1, listed));
        // Far apart, listed twice, before the first photo, after the last, and none of the catalog's.
        std::vector<PhotoId> scattered{PhotoId{0}, PhotoId{size.photos + 9}, PhotoId{7}, PhotoId{2},
                                       PhotoId{2}};
        for (std::uint64_t i = 1; i <= size.photos; i += 997)
            scattered.push_back(PhotoId{size.photos + 1 - i});
        testing::add(c, testing::plain_album(2, scattered));
        testing::add(c, smart(10, 11, three_up));  // smart → smart → plain
        testing::add(c, smart(11, 1, picked));
        testing::add(c, smart(12, 10, none));  // a third link before them
        testing::add(c, smart(13, 99, none));  // an album the catalog lacks
        testing::add(c, smart(14, 15, none));  // a cycle of two
        testing::add(c, smart(15, 14, three_up));
        testing::add(c, smart(16, 14, none));  // leads into the cycle
        testing::add(c, smart(17, 17, none));  // names itself
        testing::add(c, smart(18, std::nullopt, three_up));
        testing::add(c, smart(19, 18, picked));    // answered after the album it names
        testing::add(c, smart(20, 18, in_plain));  // rules that test the plain album
        testing::add(c, smart(5, 19, none));       // before the albums it leads through
        Album folder = testing::plain_album(30, {});
        folder.folder = true;
        testing::add(c, folder);

        const std::map<AlbumId, std::uint64_t> all = album_counts(c);
        ASSERT_EQ(all.size(), c.albums.size());
        for (const auto& [id, album] : c.albums) EXPECT_EQ(all.at(id), album_count(c, id)) << id.value;
        EXPECT_EQ(album_counts(CatalogHandoff::of(c).in_place()), all);  // read where the hand-off holds it
        for (const std::uint64_t id : {13, 14, 15, 16, 17, 30}) EXPECT_EQ(all.at(AlbumId{id}), 0U) << id;
        // Not deleted, rated 3 to 5: i mod 6 in {3, 4, 5}, i mod 7 not 0.
        std::uint64_t rated = 0, rated_picks = 0;
        for (std::uint64_t i = 1; i <= size.photos; ++i)
            if (i % 7 != 0 && i % 6 >= 3) {
                ++rated;
                rated_picks += i % 5 == 0;
            }
        EXPECT_EQ(all.at(AlbumId{18}), rated);
        EXPECT_EQ(all.at(AlbumId{5}), rated_picks);
        EXPECT_NE(all.at(AlbumId{10}), 0U);
    }
}

// A chain of smart albums, each naming the next, as a library may hold: every album was added before
// the one it names, so every addition passed its check. Every question walks the chain without
// recursion, and the albums of a photo are found with each album answered once.
TEST(CatalogMatch, LongChainsOfSmartAlbums) {
    constexpr std::uint64_t kLinks = 100000;
    Catalog c;
    testing::add(c, testing::photo(1, [](Photo& p) { p.rating = 4; }));
    testing::add(c, testing::photo(2, [](Photo& p) { p.rating = 1; }));
    testing::add(c, testing::photo(3, [](Photo& p) {
                     p.rating = 5;
                     p.deleted = true;
                 }));
    for (std::uint64_t id = 1; id <= kLinks; ++id) {
        Filter rules;
        if (id < kLinks)
            rules.album = AlbumId{id + 1};
        else
            rules.rating = 3;
        ASSERT_TRUE(c.apply(Op::AddAlbum{testing::smart_album(id, rules)})) << id;
    }
    Filter view;
    view.album = AlbumId{1};
    EXPECT_EQ(query_photos(c, view, Sort{}), std::vector<PhotoId>{PhotoId{1}});
    EXPECT_EQ(album_count(c, AlbumId{1}), 1U);
    EXPECT_TRUE(album_contains(c, AlbumId{1}, *c.photo(PhotoId{1})));
    EXPECT_FALSE(album_contains(c, AlbumId{1}, *c.photo(PhotoId{3})));
    EXPECT_EQ(albums_of(c, PhotoId{1}).size(), kLinks);
    EXPECT_TRUE(albums_of(c, PhotoId{2}).empty());
    const std::map<AlbumId, std::uint64_t> counts = album_counts(c);
    ASSERT_EQ(counts.size(), kLinks);
    EXPECT_TRUE(std::all_of(counts.begin(), counts.end(), [](const auto& e) { return e.second == 1; }));
    EXPECT_TRUE(albums_of(c, PhotoId{3}).empty());

    // Closed into a cycle, as a damaged library may hold: every album of the chain shows nothing.
    Filter back_to_first;
    back_to_first.album = AlbumId{1};
    c.albums[AlbumId{kLinks}].smart = std::make_shared<const SmartFilter>(back_to_first);
    EXPECT_TRUE(query_photos(c, view, Sort{}).empty());
    EXPECT_EQ(album_count(c, AlbumId{kLinks / 2}), 0U);
    EXPECT_TRUE(albums_of(c, PhotoId{1}).empty());
    const std::map<AlbumId, std::uint64_t> closed = album_counts(c);
    EXPECT_TRUE(std::all_of(closed.begin(), closed.end(), [](const auto& e) { return e.second == 0; }));
}

// Whether a smart album shows the photo, worked out from the membership rules one album at a time:
// the album's own tests, then the album its rules name; a name the catalog lacks or an album already
// on the way fails.
bool shows_by_rules(const Catalog& c, const Album& a, const Photo& p, std::vector<AlbumId>& open) {
    if (!a.smart) return std::find(a.photos.begin(), a.photos.end(), p.id) != a.photos.end();
    if (p.deleted) return false;
    open.push_back(a.id);
    Filter own = *a.smart;
    own.album.reset();
    if (!own.matches(p, c)) return false;
    if (!a.smart->album) return true;
    const Album* named = c.album(*a.smart->album);
    if (!named || std::find(open.begin(), open.end(), named->id) != open.end()) return false;
    return shows_by_rules(c, *named, p, open);
}

// An album's count worked out photo by photo: a smart album's photos that are not deleted and show by
// its rules, a plain album's list entries whose photo is there and not deleted.
std::uint64_t count_by_rules(const Catalog& c, const Album& album) {
    std::uint64_t n = 0;
    if (!album.smart) {
        for (const PhotoId id : album.photos) {
            const std::shared_ptr<const Photo> p = c.photo(id);
            n += p && !p->deleted;
        }
        return n;
    }
    for (const auto& [id, photo] : c.photos) {
        std::vector<AlbumId> open;
        n += !photo->deleted && shows_by_rules(c, album, *photo, open);
    }
    return n;
}

// Counts of smart albums whose own tests are empty, resolved to the album they name, agree with the
// rules worked out album by album: chains of such albums into every kind of end (all photos, a plain
// list, a missing album, a cycle of their own, an album with tests of its own, one that admits
// browsed-only photos by its folder), chains with tests along them, and mixed cycles; on a library of
// photos of every kind and on an empty one.
TEST(CatalogMatch, AlbumCountsOfResolvedRulesAgreeWithTheRules) {
    const auto smart = [](std::uint64_t id, std::optional<std::uint64_t> album, const FilterEdit& edit = {}) {
        Filter f;
        if (album) f.album = AlbumId{*album};
        if (edit) edit(f);
        return testing::smart_album(id, f);
    };
    const FilterEdit two_up = [](Filter& f) { f.rating = 2; };
    const FilterEdit picked = [](Filter& f) { f.flag = Flag::Pick; };
    const FilterEdit in_folder = [](Filter& f) {
        f.folder = "/photos";
        f.subfolders = true;
    };
    const FilterEdit only_deleted = [](Filter& f) { f.deleted = true; };
    const FilterEdit blank_text = [](Filter& f) { f.text = "   "; };  // no word: tests nothing
    const std::vector<Album> albums = {
        testing::plain_album(1, {PhotoId{2}, PhotoId{3}, PhotoId{4}, PhotoId{4}, PhotoId{7}, PhotoId{99}}),
        // empty → empty → all photos
        smart(10, 11),
        smart(11, 12),
        smart(12, std::nullopt),
        // empty → empty → plain list
        smart(20, 21),
        smart(21, 1),
        // empty → missing album
        smart(22, 98),
        // a cycle of three empty albums, and one leading into it
        smart(30, 31),
        smart(31, 32),
        smart(32, 30),
        smart(33, 31),
        // empty → tested → empty → tested → list
        smart(40, 41),
        smart(41, 42, two_up),
        smart(42, 43),
        smart(43, 1, picked),
        // empty → an album whose folder admits browsed-only photos
        smart(50, 51),
        smart(51, std::nullopt, in_folder),
        smart(52, 50, in_folder),
        // a cycle through a tested album and an empty one, and one leading into it
        smart(60, 61, two_up),
        smart(61, 60),
        smart(62, 61),
        // an album of deleted photos named by an empty one
        smart(70, 71),
        smart(71, std::nullopt, only_deleted),
        // names itself
        smart(80, 80),
        // a blank text is a test of its own here: counted as such, with the same answer
        smart(90, 91, blank_text),
        smart(91, 10),
        // a tested album named by several chains of empty albums, ids out of chain order
        smart(3, 41),
        smart(4, 3),
        smart(5, 4),
        smart(6, 41),
    };
    struct Library {
        const char* name;
        std::uint64_t photos;
    };
    for (const Library lib : {Library{"photos of every kind", 300}, Library{"no photos", 0}}) {
        SCOPED_TRACE(lib.name);
        Catalog c;
        for (std::uint64_t i = 1; i <= lib.photos; ++i)
            testing::add(c, testing::photo(i, [i](Photo& p) {
                             p.rating = static_cast<std::uint8_t>(i % 4);
                             p.flag = i % 3 == 0 ? Flag::Pick : Flag::None;
                             p.deleted = i % 11 == 0;
                             p.local = i % 5 == 0;  // browsed-only, in /photos
                         }));
        for (const Album& a : albums) testing::add(c, a);
        const std::map<AlbumId, std::uint64_t> counts = album_counts(c);
        ASSERT_EQ(counts.size(), c.albums.size());
        std::map<AlbumId, std::uint64_t> wanted;
        for (const auto& [id, album] : c.albums) {
            const std::uint64_t want = wanted[id] = count_by_rules(c, album);
            EXPECT_EQ(counts.at(id), want) << "album " << id.value;
            EXPECT_EQ(album_count(c, id), want) << "album " << id.value;
        }
        // Once handed off, the catalog keeps the tally of the photos shown, which the counts then read.
        (void)CatalogHandoff::of(c);
        ASSERT_TRUE(c.handoff_pieces.shown(c));
        EXPECT_EQ(album_counts(c), wanted);
        for (const auto& [id, want] : wanted) EXPECT_EQ(album_count(c, id), want) << "album " << id.value;
        if (lib.photos == 0) continue;
        // The shapes show what they should, not only the same wrong answer twice.
        EXPECT_EQ(counts.at(AlbumId{10}), 300U - 27U - 60U + 5U);  // neither deleted nor browsed-only
        EXPECT_EQ(counts.at(AlbumId{20}), 4U);  // photos 2, 3, 4 and 7 of the list, each once
        for (const std::uint64_t id : {22, 30, 31, 32, 33, 60, 61, 62, 70, 71, 80})
            EXPECT_EQ(counts.at(AlbumId{id}), 0U) << id;
        EXPECT_GT(counts.at(AlbumId{51}), counts.at(AlbumId{50}));  // the folder admits browsed-only ones
        EXPECT_EQ(counts.at(AlbumId{52}), counts.at(AlbumId{50}));  // the empty album between keeps them out
    }
}

// The photos neither deleted nor browsed-only are kept in a tally as changes commit, once the catalog has
// been handed off: the counts of the smart albums that show them (a chain without tests of its own) and of
// the others stay those the rules give, through the catalog and through a hand-off (again through a second
// one, which reads the counts the first kept), across ratings, deletions, browsed-only marks, an import, a
// removal, album lists, rules and albums changed, the undos of all, a refused batch and a replayed change.
TEST(CatalogMatch, KeptCountsFollowEveryChange) {
    constexpr std::uint64_t kPhotos = 3'000;  // a few hand-off pieces
    Catalog c;
    for (std::uint64_t i = 1; i <= kPhotos; ++i)
        testing::add(c, testing::photo(i, [i](Photo& p) {
                         p.rating = static_cast<std::uint8_t>(i % 6);
                         p.deleted = i % 13 == 0;
                         p.local = i % 17 == 0;
                     }));
    c.next_photo = kPhotos + 1;
    const auto smart = [](std::uint64_t id, std::optional<std::uint64_t> album, const FilterEdit& edit = {}) {
        Filter f;
        if (album) f.album = AlbumId{*album};
        if (edit) edit(f);
        return testing::smart_album(id, f);
    };
    testing::add(c, smart(1, 2));  // a chain to every photo shown
    testing::add(c, smart(2, 3));
    testing::add(c, smart(3, std::nullopt));
    testing::add(c, testing::plain_album(4, {PhotoId{5}, PhotoId{13}, PhotoId{17}, PhotoId{5}, PhotoId{9}}));
    testing::add(c, smart(5, 4));                                   // the list's shown photos
    testing::add(c, smart(6, 1, [](Filter& f) { f.rating = 4; }));  // a test along the chain
    testing::add(c, smart(7, std::nullopt, [](Filter& f) { f.folder = "/photos"; }));  // admits local ones
    c.next_album = 8;
    (void)CatalogHandoff::of(c);  // the pieces, and the tally with them

    const auto check = [&](const std::string& step) {
        const std::map<AlbumId, std::uint64_t> all = album_counts(c);
        ASSERT_EQ(all.size(), c.albums.size()) << step;
        for (const auto& [id, album] : c.albums) {
            const std::uint64_t want = count_by_rules(c, album);
            EXPECT_EQ(all.at(id), want) << step << ": album " << id.value;
            EXPECT_EQ(album_count(c, id), want) << step << ": album " << id.value << " alone";
        }
        EXPECT_EQ(album_counts(CatalogHandoff::of(c).in_place()), all) << step;
        // A second hand-off of the same state reads the counts the first worked out.
        EXPECT_EQ(album_counts(CatalogHandoff::of(c).in_place()), all) << step << ", kept";
        std::uint64_t shown = 0;
        for (const auto& [id, photo] : c.photos) shown += !photo->deleted && !photo->local;
        EXPECT_EQ(c.handoff_pieces.shown(c), std::optional<std::uint64_t>(shown)) << step;
    };
    check("at the start");
    std::vector<Op> undos;
    const auto apply = [&](const std::string& step, Op op) {
        auto undo = c.apply(std::move(op));
        ASSERT_TRUE(undo) << step << ": " << undo.error().message();
        undos.push_back(std::move(*undo));
        check(step);
    };
    apply("a rating", Op{Op::SetRating{PhotoId{20}, 5}});
    apply("a deletion", Op{Op::SetDeleted{PhotoId{5}, true}});
    apply("a deleted photo back", Op{Op::SetDeleted{PhotoId{13}, false}});
    apply("a browsed-only mark", Op{Op::SetLocal{PhotoId{9}, true}});
    apply("a browsed-only mark taken off", Op{Op::SetLocal{PhotoId{17}, false}});
    apply("an import", Op{Op::AddPhoto{testing::photo(c.alloc_photo_id().value)}});
    apply("a browsed-only import",
          Op{Op::AddPhoto{testing::photo(c.alloc_photo_id().value, [](Photo& p) { p.local = true; })}});
    apply("a removal", Op{Op::RemovePhoto{PhotoId{40}}});
    Op::Batch many;
    for (std::uint64_t id = 100; id < 1'300; ++id) many.ops.emplace_back(Op::SetDeleted{PhotoId{id}, true});
    apply("a batch across pieces", Op{std::move(many)});
    apply("a photo put in the list", Op{Op::SetAlbumPhotos{AlbumId{4}, {PhotoId{5}, PhotoId{21}}}});
    Filter rated;
    rated.rating = 2;
    apply("rules changed at the chain's start",
          Op{Op::SetAlbumRules{AlbumId{1}, std::make_shared<const SmartFilter>(rated)}});
    apply("a smart album added",
          Op{Op::AddAlbum{smart(c.alloc_album_id().value, 4, [](Filter& f) { f.rating = 1; })}});
    apply("an album removed", Op{Op::RemoveAlbum{AlbumId{5}}});
    while (!undos.empty()) {
        Op undo = std::move(undos.back());
        undos.pop_back();
        ASSERT_TRUE(c.apply(std::move(undo)));
        check("an undo, " + std::to_string(undos.size()) + " left");
    }
    Op::Batch refused;
    refused.ops.emplace_back(Op::SetDeleted{PhotoId{30}, true});
    refused.ops.emplace_back(Op::SetRating{PhotoId{kPhotos * 10}, 2});
    ASSERT_FALSE(c.apply(Op{std::move(refused)}));
    check("a refused batch");
    ASSERT_TRUE(c.apply_inner(Op{Op::SetDeleted{PhotoId{31}, true}}));
    EXPECT_EQ(c.handoff_pieces.shown(c), std::nullopt);  // a replayed change is not followed
    const std::map<AlbumId, std::uint64_t> replayed = album_counts(c);
    EXPECT_EQ(album_counts(CatalogHandoff::of(c).in_place()), replayed);
    ASSERT_TRUE(c.apply(Op{Op::SetDeleted{PhotoId{31}, false}}));
    check("a change after a replayed one");
}

// A library's album counts come in a time that grows with photos plus links, not their product: a
// chain of 20,000 smart albums without tests of their own beside one with a test at every 5,000th link,
// over 20,000 photos, is counted in far less than a pass per link would take.
TEST(CatalogMatch, AlbumCountsOfLongChainsTakePhotosPlusLinks) {
    constexpr std::uint64_t kPhotos = 20000;
    constexpr std::uint64_t kLinks = 20000;
    constexpr std::uint64_t kTestEvery = 5000;
    constexpr double kBoundMs = 500.0;  // a pass per link takes seconds
    Catalog c;
    for (std::uint64_t i = 1; i <= kPhotos; ++i)
        testing::add(c, testing::photo(i, [i](Photo& p) { p.rating = static_cast<std::uint8_t>(i % 6); }));
    for (std::uint64_t k = 1; k <= kLinks; ++k) {
        Filter plain, tested;
        if (k < kLinks) {
            plain.album = AlbumId{k + 1};
            tested.album = AlbumId{kLinks + k + 1};
        }
        if (k % kTestEvery == 0) tested.rating = static_cast<std::uint8_t>(5 - k / kTestEvery);
        testing::add(c, testing::smart_album(k, plain));
        testing::add(c, testing::smart_album(kLinks + k, tested));
    }
    const auto t0 = std::chrono::steady_clock::now();
    const std::map<AlbumId, std::uint64_t> counts = album_counts(c);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const auto rated = [](std::uint64_t at_least) {
        std::uint64_t n = 0;
        for (std::uint64_t i = 1; i <= kPhotos; ++i) n += i % 6 >= at_least;
        return n;
    };
    ASSERT_EQ(counts.size(), 2 * kLinks);
    EXPECT_EQ(counts.at(AlbumId{1}), kPhotos);
    EXPECT_EQ(counts.at(AlbumId{kLinks}), kPhotos);
    EXPECT_EQ(counts.at(AlbumId{kLinks + 1}), rated(4));  // every tested link: the highest, 4
    EXPECT_EQ(counts.at(AlbumId{kLinks + 12000}), rated(2));
    EXPECT_EQ(counts.at(AlbumId{kLinks + 16000}), rated(1));
    EXPECT_LE(ms, kBoundMs);
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(album_count(c, AlbumId{1}), kPhotos);
    const double one_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
    EXPECT_LE(one_ms, kBoundMs);
    std::printf("album counts of %llu links over %llu photos: %.1f ms\n",
                static_cast<unsigned long long>(2 * kLinks), static_cast<unsigned long long>(kPhotos), ms);
}

// The plain albums' lists are looked up in id order, so that their counts cost about a walk along the
// photos, not a search of the photo map from its top for every entry, through the catalog or a hand-off:
// 300 albums of 400 photos picked at random among 300,000, against one pass over every photo, and the
// catalog's count against the look-up of every listed photo in the photo map, which it cannot do without
// (the records of a catalog lie scattered in its map; a hand-off's lie in order in its pieces). Each is
// held against work of its own kind measured in the same turns: a machine busy beside the test slows
// the map's look-ups several times more than a pass, and the hand-off's count is such a pass.
TEST(CatalogMatch, PlainAlbumsAreCountedInAboutAWalkAlongThePhotos) {
    constexpr std::uint64_t kPhotos = 300'000;
    constexpr std::uint64_t kAlbums = 300;
    constexpr std::uint64_t kListed = 400;
    constexpr double kTimesPass = 5.0;
    constexpr double kTimesLookUps = 1.0;
    constexpr int kRounds = 7;
    Catalog c;
    for (std::uint64_t i = 1; i <= kPhotos; ++i)
        testing::add(c, testing::photo(i, [i](Photo& p) { p.deleted = i % 11 == 0; }));
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::uint64_t> pick(1,
                                                      kPhotos + kPhotos / 100);  // a few not in the catalog
    for (std::uint64_t a = 1; a <= kAlbums; ++a) {
        std::vector<PhotoId> listed;
        for (std::uint64_t k = 0; k < kListed; ++k) listed.push_back(PhotoId{pick(random)});
        testing::add(c, testing::plain_album(a, listed));
    }
    std::uint64_t shown = 0;
    std::uint64_t listed_shown = 0;
    std::map<AlbumId, std::uint64_t> counts;
    std::map<AlbumId, std::uint64_t> handed_counts;
    const auto [pass_ms, look_ups_ms, catalog_ms, handed_ms] = testing::best_ms_in_turns(
        kRounds,
        [&] {
            shown = 0;
            for (const auto& [id, photo] : c.photos) shown += photo->deleted ? 0 : 1;
        },
        [&] {
            listed_shown = 0;
            for (const auto& [id, album] : c.albums)
                for (const PhotoId listed : album.photos) {
                    const auto found = c.photos.find(listed);
                    listed_shown += found != c.photos.end() && !found->second->deleted ? 1 : 0;
                }
        },
        [&] { counts = album_counts(c); },
        [&] {
            // Counted afresh each time, not read from the counts an earlier hand-off kept.
            HandedCatalog handed = CatalogHandoff::of(c).in_place();
            handed.counts = std::make_shared<CountsMemo>();
            handed_counts = album_counts(handed);
        });
    ASSERT_EQ(shown, kPhotos - kPhotos / 11);
    std::uint64_t counted = 0;
    for (const auto& [id, n] : counts) counted += n;
    // A photo listed twice in one album is looked up twice and counted once.
    EXPECT_GE(listed_shown, counted);
    EXPECT_GT(counted, 0u);
    for (const std::uint64_t a : {std::uint64_t{1}, kAlbums / 2, kAlbums})
        EXPECT_EQ(counts.at(AlbumId{a}), album_count(c, AlbumId{a})) << a;
    EXPECT_EQ(handed_counts, counts);
    std::printf(
        "counts: %.1f ms, through a hand-off %.1f ms; one pass over the photos: %.1f ms, the look-ups %.1f "
        "ms\n",
        catalog_ms, handed_ms, pass_ms, look_ups_ms);
    // Under the sanitizers the gathering and sorting cost several times a plain pass: the pace is checked
    // only without.
    if constexpr (!base::kSanitizerHeap) {
        EXPECT_LE(catalog_ms, kTimesLookUps * look_ups_ms);
        EXPECT_LE(handed_ms, kTimesPass * pass_ms);
    }
}

}  // namespace
}  // namespace vm::catalog

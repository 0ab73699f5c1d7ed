// The library query's order and the filter's one-line description.
#include <gtest/gtest.h>

#include <algorithm>
#include <catalog/match.hpp>
#include <catalog/query.hpp>
#include <limits>
#include <string>
#include <vector>

#include "query_fixture.hpp"

namespace vm::catalog {
namespace {

using Ids = std::vector<PhotoId>;

// Wraps plain numbers as photo ids in the order given, so an expected answer can be written as
// `ids({5, 3, 1})` and compared directly with what a query returns.
Ids ids(std::initializer_list<std::uint64_t> v) {
    Ids out;
    for (auto x : v) out.push_back(PhotoId{x});
    return out;
}

// Seven photos whose order changes from one sort key to the next. Fields not set here keep the
// fixture's values, so photos 4 and 5 have neither a rating nor a file size of their own and tie
// under those keys. Photos 6 and 7 are left out of the answers to an empty filter. The expected
// lists in SortOrders and FilterAndEmptyResults both depend on these values, so a change here has
// to be carried into both.
Catalog sort_catalog() {
    Catalog c;
    testing::add(c, testing::photo(1, [](Photo& p) {
                     p.captured = "2024-03-01T10:00:00";
                     p.file_name = "c.jpg";
                     // Photo 3 has the same rating, so the two are ordered by id: 3 before 1 in
                     // the descending rating row.
                     p.rating = 2;
                     p.file_size = 300;
                 }));
    testing::add(c, testing::photo(2, [](Photo& p) {
                     p.captured = "2024-03-01T10:00:00";  // same time as photo 1
                     // The capital letter tells a case-blind order from a bytewise one. Ignoring
                     // case gives a, B, c (photos 3, 2, 1), while by bytes `B` (0x42) would come
                     // before `a` (0x61).
                     p.file_name = "B.jpg";
                     p.edited = "2024-04-02T00:00:00";
                     p.rating = 5;
                     p.file_size = 100;
                 }));
    testing::add(c, testing::photo(3, [](Photo& p) {
                     p.imported = "2024-02-01T00:00:00";  // no capture time: sorts by this
                     p.file_name = "a.jpg";
                     p.edited = "2024-04-01T00:00:00";
                     p.rating = 2;
                     p.file_size = 200;
                 }));
    testing::add(c, testing::photo(4, [](Photo& p) {
                     p.captured = "2024-05-01T00:00:00";
                     // Equal to photo 5's `img.jpg` once case is ignored; the expected lists put 4
                     // before 5 going up and 5 before 4 going down.
                     p.file_name = "IMG.jpg";
                 }));
    testing::add(c, testing::photo(5, [](Photo& p) {
                     p.captured = "2023-12-31T00:00:00";
                     p.file_name = "img.jpg";
                 }));
    // Appears in no list of SortOrders; a filter with `deleted` set returns this photo and no
    // other.
    testing::add(c, testing::photo(6, [](Photo& p) { p.deleted = true; }));
    // Missing from SortOrders as well, but a filter on its folder does find it.
    testing::add(c, testing::photo(7, [](Photo& p) { p.local = true; }));
    return c;
}

TEST(CatalogQuery, SortOrders) {
    const Catalog c = sort_catalog();
    struct Case {
        SortKey key;
        bool ascending;
        Ids want;
    };
    // Descending is the exact reverse of ascending, ties included: capture date gives 5, 3, 1, 2,
    // 4 up and 4, 2, 1, 3, 5 down, so the tied photos 1 and 2 swap too. A sort that only flipped
    // the key comparison and still broke ties by rising id would fail the descending rows. Photos
    // without an edit time (1, 4, 5) come before the edited ones when ascending.
    const std::vector<Case> cases = {
        {SortKey::CaptureDate, true, ids({5, 3, 1, 2, 4})},
        {SortKey::CaptureDate, false, ids({4, 2, 1, 3, 5})},
        {SortKey::ImportDate, true, ids({1, 2, 4, 5, 3})},
        {SortKey::EditDate, true, ids({1, 4, 5, 3, 2})},
        {SortKey::EditDate, false, ids({2, 3, 5, 4, 1})},
        {SortKey::FileName, true, ids({3, 2, 1, 4, 5})},
        {SortKey::FileName, false, ids({5, 4, 1, 2, 3})},
        {SortKey::Rating, false, ids({2, 3, 1, 5, 4})},
        {SortKey::FileSize, true, ids({4, 5, 2, 3, 1})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(debug_text(Sort{k.key, k.ascending, GroupBy::Auto, 0}));
        EXPECT_EQ(query_photos(c, Filter{}, Sort{k.key, k.ascending, GroupBy::Auto, 0}), k.want);
    }
}

// Texts of every length around what a sort entry holds of a text, with inner zero bytes and one the start
// of another, come in bytewise order (equal ones by id), as their sort values say, on one thread or many.
TEST(CatalogQuery, TextsSortBytewiseAtAnyLength) {
    // Built by count because a literal "\0" converted from a C string would end at the zero byte
    // and give an empty text.
    const std::string zero(1, '\0');
    // Lengths run from 0 to 26 bytes, with several texts just below, at and above 16 and 24. The
    // last one has 23 letters and then a two-byte character, so that character's bytes are the
    // 24th and 25th; its first byte, 0xC3, sorts after `x` only if bytes compare as unsigned.
    // Letters are all lower case, because file names sort without regard to case while the
    // expected order below compares the raw bytes.
    const std::vector<std::string> names{"",
                                         "a",
                                         "a" + zero,
                                         "a" + zero + "b",
                                         "2024-05-17t10:00:00",
                                         "2024-05-17t10:00:00" + zero,
                                         "2024-05-17t10:00:00.5",
                                         "abcdefghijklmnop",
                                         "abcdefghijklmnop" + zero,
                                         "abcdefghijklmnopqrstuvwx",
                                         "abcdefghijklmnopqrstuvwx" + zero,
                                         "abcdefghijklmnopqrstuvwxy",
                                         "abcdefghijklmnopqrstuvwxy" + zero + "z",
                                         "abcdefghijklmnopqrstuvwxyz",
                                         "abcdefghijklmnopqrstuvw\xC3\xA9"};
    constexpr std::size_t kCopies = 700;  // enough photos for several threads
    Catalog c;
    std::vector<std::pair<std::string, PhotoId>> expected;
    for (std::size_t i = 0; i < names.size() * kCopies; ++i) {
        // 7 and 15, the number of names, share no factor, so each name is used exactly 700 times
        // and neighbouring ids get different names: i = 0, 1, 2, 3 picks names 0, 7, 14, 6.
        const std::string& name = names[(i * 7) % names.size()];
        const PhotoId id{i + 1};
        testing::add(c, testing::photo(id.value, [&](Photo& p) { p.file_name = name; }));
        expected.emplace_back(name, id);
    }
    // Pairs compare by name first and then by id, which is the tie rule the query has to follow.
    std::sort(expected.begin(), expected.end());
    for (const bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "ascending" : "descending");
        const Sort sort{SortKey::FileName, ascending, GroupBy::Auto, 0};
        Ids want;
        for (const auto& e : expected) want.push_back(e.second);
        // Reversing the whole list also turns the ids around within a group of equal names.
        if (!ascending) std::reverse(want.begin(), want.end());
        for (const unsigned threads : {1U, 3U, 8U}) EXPECT_EQ(query_photos(c, Filter{}, sort, threads), want);
        const std::vector<SortedPhoto> values = query_sorted(c, Filter{}, sort);
        ASSERT_EQ(values.size(), want.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(values[i].id, want[i]);
            // The value stored with each entry has to equal the one computed from that photo
            // alone, so a long text must not lose its tail on the way through the sort.
            EXPECT_EQ(values[i], sort_value(*c.photo(values[i].id), sort));
        }
    }
}

// An answer asked again in the last one's storage is made there when it fits (its pages are in memory
// already), with the same items as one made fresh, long texts included; one that does not fit is made in
// storage of its own.
TEST(CatalogQuery, AnAnswerAskedAgainIsMadeInTheLastOnesStorage) {
    Catalog c;
    constexpr std::uint64_t kPhotos = 3000;
    for (std::uint64_t i = 1; i <= kPhotos; ++i)
        testing::add(c, testing::photo(i, [i](Photo& p) {
                         // Multiples of 3 get the long names, and they are the photos with rating
                         // 0 or 3. The answers for five and four stars therefore hold short names
                         // only, while those for one star and for zero hold long ones too.
                         p.rating = static_cast<int>(i % 6);
                         p.file_name = i % 3 == 0
                                           ? "a long file name that is not held inline " + std::to_string(i)
                                           : "f" + std::to_string(i % 97);
                     }));
    const Sort sort{SortKey::FileName, true, GroupBy::Auto, 0};
    const auto rated = [](int stars) {
        Filter f;
        f.rating = stars;
        return f;
    };
    // From the five-star answer: the whole library does not fit in its storage, the answers after it do.
    std::vector<SortedPhoto> last = query_sorted(c, rated(5), sort);
    // The first round relies on this: if the five-star answer already had room for 3000 entries,
    // no round would have to leave the old storage.
    ASSERT_LT(last.capacity(), kPhotos);
    int made_in_place = 0;
    // With 500 photos per rating, the rounds need 3000, 1000, 2500, 500 and 3000 entries. The
    // first outgrows the five-star storage; from then on there is room for 3000 and each later
    // answer fits.
    for (const int stars : {0, 4, 1, 5, 0}) {
        SCOPED_TRACE(stars);
        // Taken before the move below, as `last` no longer owns the storage afterwards.
        const SortedPhoto* storage = last.data();
        const bool fits = last.capacity() >= query_sorted(c, rated(stars), sort).size();
        std::vector<SortedPhoto> again = query_sorted(c, rated(stars), sort, std::move(last));
        EXPECT_EQ(again, query_sorted(c, rated(stars), sort));
        if (fits) {
            EXPECT_EQ(again.data(), storage);
            ++made_in_place;
        }
        // Passes the storage on to the next round, so the room gained in the first round is kept
        // through the smaller answers and is still there for the final 3000.
        last = std::move(again);
    }
    // Guards against a loop in which `fits` was never true and the address was never compared.
    EXPECT_EQ(made_in_place, 4);
}

TEST(CatalogQuery, RandomOrderFollowsTheSeed) {
    Catalog c;
    for (std::uint64_t i = 1; i <= 40; ++i) testing::add(c, testing::photo(i));
    const Sort seven{SortKey::Random, true, GroupBy::Auto, 7};
    const Ids a = query_photos(c, Filter{}, seven);
    EXPECT_EQ(a, query_photos(c, Filter{}, seven));
    Ids b = query_photos(c, Filter{}, Sort{SortKey::Random, true, GroupBy::Auto, 8});
    EXPECT_NE(a, b);
    // Descending with the same seed is the same shuffle read backwards, not a new one.
    Ids down = query_photos(c, Filter{}, Sort{SortKey::Random, false, GroupBy::Auto, 7});
    std::reverse(down.begin(), down.end());
    EXPECT_EQ(down, a);
    std::vector<std::uint64_t> numbers;
    // Ties the order to its source: ascending order means rising `shuffle_number` for the seed and
    // the photo's id.
    for (PhotoId id : a) numbers.push_back(shuffle_number(7, id));
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
}

TEST(CatalogQuery, FilterAndEmptyResults) {
    const Catalog c = sort_catalog();
    EXPECT_TRUE(query_photos(Catalog{}, Filter{}, Sort{}).empty());
    Filter none;
    // The highest rating in this catalog is 5, so nothing passes.
    none.rating = 6;
    EXPECT_TRUE(query_photos(c, none, Sort{}).empty());
    Filter deleted;
    deleted.deleted = true;
    EXPECT_EQ(query_photos(c, deleted, Sort{}), ids({6}));
    Filter browsed;
    browsed.folder = "/photos";
    // Photo 7 is found here and the deleted photo 6 still is not. Photo 3 comes last because it
    // alone was imported in February.
    EXPECT_EQ(query_photos(c, browsed, Sort{SortKey::ImportDate, true, GroupBy::Auto, 0}),
              ids({1, 2, 4, 5, 7, 3}));
    Filter rated;
    rated.rating = 2;
    // Photo 2, with rating 5, would pass an at-least test; exact matching leaves 1 and 3.
    rated.rating_op = RatingOp::Exactly;
    EXPECT_EQ(query_photos(c, rated, Sort{}), ids({1, 3}));
}

// A catalog large enough to be split among threads: the answer is the same with one thread or many.
TEST(CatalogQuery, SameAnswerWithOneThreadOrMany) {
    Catalog c;
    const char* cameras[] = {"Canon EOS R5", "NIKON Z 6_2", "X-T4"};
    const char* words[] = {"Places|Italy|Rome", "family", "Animals|Birds", "sunset"};
    // A fixed start makes the catalog repeatable from run to run.
    std::uint64_t x = 12345;
    const auto next = [&x] {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        // Drops the low 33 bits, which repeat with short periods in a generator of this kind, and
        // keeps 31 bits.
        return x >> 33;
    };
    for (std::uint64_t i = 1; i <= 30000; ++i) {
        testing::add(c, testing::photo(i, [&](Photo& p) {
                         p.rating = static_cast<std::uint8_t>(next() % 6);
                         p.meta.camera = cameras[next() % 3];
                         if (next() % 3) p.meta.keywords = {words[next() % 4]};
                         if (next() % 10)
                             p.captured = "2024-0" + std::to_string(1 + next() % 9) + "-1" +
                                          std::to_string(next() % 10) + "T00:00:00";
                         p.file_name =
                             (next() % 2 ? "IMG_" : "img_") + std::to_string(next() % 5000) + ".jpg";
                         p.file_size = next() % 1000;
                         // About one photo in fifty, so the threads also have to skip photos
                         // inside their runs.
                         p.deleted = next() % 50 == 0;
                         if (next() % 4 == 0) p.edited = "2024-06-0" + std::to_string(next() % 9);
                     }));
    }
    Filter five;
    five.rule_set = *rule_set_from_value(*json::parse(
        R"({"match":"any","rules":[{"field":"rating","op":"gte","value":4},{"field":"keywords","op":"is","value":"rome"}]})"));
    testing::add(c, testing::smart_album(1, five));

    // The first filter stays empty and stands for the whole library.
    std::vector<Filter> filters(6);
    filters[1].text = "canon";
    filters[2].album = AlbumId{1};
    filters[3].rating = 2;
    filters[3].rating_op = RatingOp::AtMost;
    filters[3].keyword = "animals";
    // Hits in one thread's run alone, and a few spread over all of them (runs of very unlike lengths
    // merged).
    for (std::uint64_t i = 29'001; i <= 30'000; ++i) filters[4].only.push_back(PhotoId{i});
    // Gives 31 ids, from 7 to 29917.
    for (std::uint64_t i = 7; i <= 30'000; i += 997) filters[5].only.push_back(PhotoId{i});
    for (std::size_t f = 0; f < filters.size(); ++f) {
        for (const Sort& sort :
             {Sort{SortKey::CaptureDate, false, GroupBy::Auto, 0},
              Sort{SortKey::EditDate, true, GroupBy::Auto, 0},
              Sort{SortKey::FileName, false, GroupBy::Auto, 0}, Sort{SortKey::Rating, true, GroupBy::Auto, 0},
              Sort{SortKey::Random, false, GroupBy::Auto, 99}}) {
            SCOPED_TRACE(std::to_string(f) + " " + debug_text(sort));
            const Ids one = query_photos(c, filters[f], sort, 1);
            // Two empty answers would agree without showing anything about the merge.
            EXPECT_FALSE(one.empty());
            for (unsigned threads : {3U, 8U}) EXPECT_EQ(query_photos(c, filters[f], sort, threads), one);
        }
    }
    // The count has to agree with the length of the list for the same smart album.
    EXPECT_EQ(album_count(c, AlbumId{1}), query_photos(c, filters[2], Sort{}, 1).size());

    // Ids far apart and unevenly spread: the threads' runs of the id order are uneven, not the answer.
    Catalog sparse;
    for (std::uint64_t i = 1; i <= 20000; ++i) {
        // A copy, because the catalog holds its photos as shared const objects and the id has to
        // change.
        Photo p = *c.photo(PhotoId{i});
        // Gaps grow with i: photo 1 becomes 1001, photo 2 becomes 4002 and photo 20000 becomes
        // 400000000001. The remainder is at most 6, so no two ids meet.
        p.id = PhotoId{i * i * 1000 + (i % 7)};
        testing::add(sparse, std::move(p));
    }
    // With the largest possible id in the catalog, cutting the id range into equal parts would
    // leave the other 20000 photos all in the first part. It also puts the end of the range at a
    // value where adding one wraps to zero.
    testing::add(sparse, testing::photo(std::numeric_limits<std::uint64_t>::max()));
    // The filters left out name an album that `sparse` does not hold, or list ids of the dense
    // catalog.
    for (const Filter& f : {filters[0], filters[1], filters[3]}) {
        const Sort sort{SortKey::FileName, true, GroupBy::Auto, 0};
        const Ids one = query_photos(sparse, f, sort, 1);
        EXPECT_FALSE(one.empty());
        for (unsigned threads : {2U, 8U}) EXPECT_EQ(query_photos(sparse, f, sort, threads), one);
    }
}

TEST(CatalogQuery, Descriptions) {
    using Edit = std::function<void(Filter&)>;
    const std::vector<std::pair<Edit, const char*>> cases = {
        {{}, "all photos"},
        {[](Filter& f) { f.deleted = true; }, "all photos"},
        {[](Filter& f) { f.album = AlbumId{3}; }, "all photos"},
        {[](Filter& f) { f.folder = "/x"; }, "all photos"},
        {[](Filter& f) {
             // None of these four fields adds words to the description, even though they are set.
             f.only = {PhotoId{1}};
             f.imported_from = "2024";
             f.merged = "any";
             f.subfolders = true;
         },
         "all photos"},
        {[](Filter& f) {
             f.rating = 4;
             f.flag = Flag::Pick;
             f.kind = MediaKind::Raw;
             f.keyword = "Birds";
             f.date_from = "2024-01";
             f.date_to = "2024-06";
             // The blanks around the text are dropped before it is quoted.
             f.text = "  heron ";
         },
         "rating \u2265 4, flag pick, kind raw, keyword Birds, captured 2024-01 \u2013 2024-06, "
         "\u201Cheron\u201D"},
        {[](Filter& f) { f.labels = {ColorLabel::Red}; }, "label red"},
        {[](Filter& f) {
             f.label = ColorLabel::Red;
             // A single label and a list of labels are described as two separate parts, and the
             // list is joined with "or".
             f.labels = {ColorLabel::Blue, ColorLabel::Green};
         },
         "label red, label blue or green"},
        {[](Filter& f) {
             // A rule set without rules says nothing, whatever its match mode.
             f.rule_set = RuleSet{Match::None, {}};
         },
         "all photos"},
        {[](Filter& f) {
             f.rating = 2;
             f.rating_op = RatingOp::AtMost;
             f.edited = false;
             f.person = "Ana";
             // Unlike the search text, a camera name keeps its blanks, and an empty lens still
             // gets its word. The wide space U+3000 in `text` counts as blank, so no quoted part
             // follows.
             f.camera = " X ";
             f.lens = "";
             f.date = "2024";
             f.library_folder = "/p";
             f.imported = "2025";
             f.date_to = "2024-06";
             f.text = "\u3000";
         },
         "rating \u2264 2, unedited, person Ana, camera  X , lens , date 2024, folder /p, imported 2025, "
         "captured "
         "until 2024-06"},
        {[](Filter& f) {
             f.rating = 1;
             f.rating_op = RatingOp::Exactly;
             f.flag = Flag::None;
             f.edited = true;
             // A start without an end reads "from"; the case above has an end without a start and
             // reads "until".
             f.date_from = "2024";
             f.rule_set = RuleSet{Match::Any, {Rule::field_test("rating", "gte", json::Value(3))}};
         },
         "rating = 1, flag none, edited, captured from 2024, rating is \u2265 3"},
    };
    for (const auto& [edit, want] : cases) {
        Filter f;
        // The first case holds an empty function, and calling that would throw.
        if (edit) edit(f);
        EXPECT_EQ(f.describe(), want);
    }
}

}  // namespace
}  // namespace vm::catalog

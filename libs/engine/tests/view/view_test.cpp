/*
 * Tests the view layer's plain data: which photos a library source shows, how a selection grows,
 * how sources, selections and browse states are read from JSON, and how dates are labelled.
 * Catalogs are built in memory by add_photo, and JSON arguments go through parse before they reach
 * the reader under test. Most cases sit in tables, with the input text or expected value printed
 * on failure to tell the row.
 */
#include <gtest/gtest.h>

#include <catalog/catalog.hpp>
#include <engine/view/view.hpp>

namespace vm::engine {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace view_test {
namespace {

using catalog::PhotoId;

// Text that does not parse fails the test here but still returns a default value. Rows that expect
// a reader to refuse its input, duplicate keys included, therefore need text that the parser
// accepts.
json::Value parse(std::string_view text) {
    auto v = json::parse(text, json::ParseMode::Buffered);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value();
}

// Puts the photo straight into the catalog's map, with no command or journal involved. The flags
// are set before the photo is moved into a pointer to const; a repeated id would replace the
// earlier photo.
void add_photo(catalog::Catalog& c, std::uint64_t id, std::string imported, bool deleted = false,
               bool local = false) {
    auto p = catalog::Photo::make(PhotoId{id}, catalog::Source{}, "f.jpg", "jpeg", 1, 1, std::move(imported));
    p.deleted = deleted;
    p.local = local;
    c.photos[PhotoId{id}] = std::make_shared<const catalog::Photo>(std::move(p));
}

TEST(LibrarySource, LabelsAndFilters) {
    catalog::Catalog c;
    catalog::Album iceland;
    iceland.id = catalog::AlbumId{7};
    iceland.name = "Iceland";
    c.albums[iceland.id] = iceland;
    EXPECT_EQ(LibrarySource::album_source(catalog::AlbumId{7}).label(c), "Iceland");
    // Album 8 is not in the catalog, so the label falls back to the generic word.
    EXPECT_EQ(LibrarySource::album_source(catalog::AlbumId{8}).label(c), "Album");
    EXPECT_EQ(LibrarySource::of(LibrarySource::Kind::Folder).label(c), "Folder");
    EXPECT_EQ(LibrarySource::of(LibrarySource::Kind::LibraryFolder).label(c), "Folder");
    EXPECT_EQ(LibrarySource::of(LibrarySource::Kind::Missing).label(c), "Missing Photos");

    // The source is laid over the user's filter: Picks replaces the Reject flag with Pick but
    // leaves the rating of 2, while Missing returns the filter unchanged.
    catalog::Filter user;
    user.flag = catalog::Flag::Reject;
    user.rating = 2;
    auto picks = LibrarySource::of(LibrarySource::Kind::Picks).to_filter(user, c);
    EXPECT_EQ(picks.flag, catalog::Flag::Pick);
    EXPECT_EQ(picks.rating, 2);
    EXPECT_TRUE(LibrarySource::of(LibrarySource::Kind::RecentlyDeleted).to_filter(user, c).deleted);
    EXPECT_EQ(LibrarySource::album_source(catalog::AlbumId{7}).to_filter(user, c).album, catalog::AlbumId{7});
    EXPECT_EQ(LibrarySource::of(LibrarySource::Kind::Missing).to_filter(user, c), user);
}

TEST(LibrarySource, RecentlyAddedStartsThirtyDaysBeforeTheNewestImport) {
    const auto recent = LibrarySource::of(LibrarySource::Kind::RecentlyAdded);
    struct Row {
        std::vector<std::tuple<std::string, bool, bool>> photos;  // imported, deleted, local
        const char* from;
    };
    // The start is counted in calendar days: 31 May less 30 is 1 May with the time of day kept,
    // and 1 March 2024 less 30 crosses the leap February to 31 January, a date without a time
    // starting at midnight. Month 13 cannot be counted back from, so the first ten characters come
    // back as they are.
    const Row rows[] = {
        {{{"2024-05-31T10:00:00", false, false}, {"2024-01-01T00:00:00", false, false}},
         "2024-05-01T10:00:00"},
        {{{"2024-03-01", false, false}}, "2024-01-31T00:00:00"},
        {{{"2025-01-01T00:00:00", true, false}, {"2025-02-01T00:00:00", false, true}}, ""},
        {{}, ""},
        {{{"2024-13-45 garbage", false, false}}, "2024-13-45"},
        {{{"short", false, false}}, ""},
    };
    for (const auto& r : rows) {
        catalog::Catalog c;
        std::uint64_t id = 1;
        for (const auto& [imported, deleted, local] : r.photos) add_photo(c, id++, imported, deleted, local);
        // The expected optional is built from a string and so always holds a value: a row never
        // expects nullopt.
        EXPECT_EQ(recent.to_filter({}, c).imported_from, std::optional<std::string>(r.from)) << r.from;
    }
}

TEST(Selection, ExtendStateAndContains) {
    const std::vector<PhotoId> visible{PhotoId{10}, PhotoId{11}, PhotoId{12},
                                       PhotoId{13}, PhotoId{14}, PhotoId{15}};
    // Extending forwards from 12 to 15 takes in the visible photos between them and makes the
    // target active.
    Selection s = Selection::single(PhotoId{12});
    s.extend_to(PhotoId{15}, visible);
    EXPECT_EQ(s.ids, (std::vector<PhotoId>{PhotoId{12}, PhotoId{13}, PhotoId{14}, PhotoId{15}}));
    EXPECT_EQ(s.active, PhotoId{15});

    Selection back = Selection::single(PhotoId{12});
    back.extend_to(PhotoId{10}, visible);
    // Ids already selected stay in front and are not repeated; the new ones follow in visible
    // order, not in the direction of the extension, hence 12, 10, 11.
    EXPECT_EQ(back.ids, (std::vector<PhotoId>{PhotoId{12}, PhotoId{10}, PhotoId{11}}));

    // Neither photo 3 nor the active 99 is visible, so there is no place to extend from: the old
    // selection is dropped and the target alone is selected.
    Selection gone{{PhotoId{3}}, PhotoId{99}};
    gone.extend_to(PhotoId{11}, visible);
    EXPECT_EQ(gone, Selection::single(PhotoId{11}));

    // The active photo reports Active even when the ids do not hold it, whereas contains looks at
    // the ids alone.
    Selection active_only{{}, PhotoId{4}};
    EXPECT_EQ(active_only.state_of(PhotoId{4}), SelectionState::Active);
    EXPECT_FALSE(active_only.contains(PhotoId{4}));
    EXPECT_EQ(s.state_of(PhotoId{13}), SelectionState::Selected);
    EXPECT_EQ(s.state_of(PhotoId{10}), SelectionState::Unselected);
}

TEST(ViewJson, SourceReading) {
    struct Row {
        const char* text;
        std::optional<LibrarySource> want;  // none: an error
    };
    // A source reads from an object or a [kind, id] pair, with ids up to the largest 64-bit value.
    // Unknown keys and a null id are ignored, but kinds are case-sensitive, an album needs an id,
    // picks refuses one, and 1.0 is no integer.
    const Row rows[] = {
        {R"({"id": 3, "kind": "album"})", LibrarySource::album_source(catalog::AlbumId{3})},
        {R"(["album", 18446744073709551615])",
         LibrarySource::album_source(catalog::AlbumId{18446744073709551615u})},
        {R"({"kind": "picks", "id": null, "extra": 1})", LibrarySource::of(LibrarySource::Kind::Picks)},
        {R"({"kind": "libraryFolder"})", LibrarySource::of(LibrarySource::Kind::LibraryFolder)},
        {R"({"kind": "album"})", std::nullopt},
        {R"({"kind": "albums"})", std::nullopt},
        {R"({"kind": "All"})", std::nullopt},
        {R"({"kind": "picks", "id": 3})", std::nullopt},
        {R"({"kind": "album", "id": -1})", std::nullopt},
        {R"({"kind": "album", "id": 1.0})", std::nullopt},
        {R"({"kind": "all", "kind": "all"})", std::nullopt},
        {R"({})", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& r : rows) {
        auto got = read_source(parse(r.text));
        // Stops the test on a mismatch, so that `want` below is dereferenced only when it holds a
        // value.
        ASSERT_EQ(got.has_value(), r.want.has_value()) << r.text;
        if (got) {
            EXPECT_EQ(*got, *r.want) << r.text;
            // What to_value writes must read back as the same source.
            EXPECT_EQ(read_source(to_value(*got)), *got);
        }
    }
    auto unknown = read_source(parse(R"({"kind": "albums"})"));
    ASSERT_FALSE(unknown);
    // The error for an unknown kind names the accepted ones; one of them is looked for as a
    // sample.
    EXPECT_NE(unknown.error().message.find("`libraryFolder`"), std::string::npos) << unknown.error().message;
}

TEST(ViewJson, SelectionAndBrowseReading) {
    auto empty = read_selection(parse(R"({"ids": []})"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Selection{});
    auto full = read_selection(parse(R"({"active": 4, "ids": [4, 2], "x": true})"));
    ASSERT_TRUE(full);
    // The ids keep the order of the text, 4 before 2.
    EXPECT_EQ(*full, (Selection{{PhotoId{4}, PhotoId{2}}, PhotoId{4}}));
    // `ids` is required and must be an array of numbers, though `active` may be left out, as the
    // empty selection above shows.
    for (const char* bad :
         {R"({"active": 4})", R"({"ids": [1, "2"]})", R"({"ids": [], "ids": []})", R"({"ids": null})"})
        EXPECT_FALSE(read_selection(parse(bad))) << bad;

    // Unlike a selection, a browse state has no required key: an empty object gives the defaults.
    auto b = read_browse(parse("{}"));
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, Browse{});
    EXPECT_FALSE(read_browse(parse(R"({"path": 1})")));
    EXPECT_FALSE(read_browse(parse(R"({"subfolders": true, "subfolders": false})")));
    EXPECT_EQ(json::to_string(to_value(Browse{"/p", true})), R"({"path":"/p","subfolders":true})");
}

TEST(ViewDates, DateLabel) {
    // Month and day are read as numbers, so leading zeros do not matter: "012" is December, and a
    // long run of zeros before 3 is still March. Text that is not a year with a valid month and at
    // most a day comes back unchanged, as do a signed month and a fourth part.
    const std::pair<const char*, const char*> rows[] = {
        {"2024-03", "March 2024"},
        {"2024-03-05", "March 5, 2024"},
        {"2024-10-10", "October 10, 2024"},
        {"2024-012-1", "December 1, 2024"},
        {"2024", "2024"},
        {"2024-13", "2024-13"},
        {"2024-00", "2024-00"},
        {"2024-03-05-01", "2024-03-05-01"},
        {"2024-x", "2024-x"},
        {"2024-", "2024-"},
        {"2024-+3", "2024-+3"},
        {"2024-00000000000000000000003", "March 2024"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(view::date_label(in), out) << in;
}

}  // namespace
}  // namespace view_test
}  // namespace vm::engine

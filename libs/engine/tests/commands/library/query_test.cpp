/*
 * Checks the commands that read a session's catalog (paged queries, album listings, statistics,
 * file metadata, develop controls), along with the memory budget and GPU switch. Most tests set up
 * the session directly, run a command by name with JSON parameters, and compare the JSON answer or
 * the text of the refusal. The fixture's five photos, one of them deleted, explain the fours in
 * the expected counts. The album listing test builds a larger catalog of its own and compares two
 * ways of producing the same listing. Tests that change settings of the whole process save them
 * first and restore them at the end.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <base/fault.hpp>
#include <catalog/handoff.hpp>
#include <catalog/match.hpp>
#include <engine/commands/library/query.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <gpu/ctx.hpp>
#include <gpu/gpu.hpp>
#include <preview/media_cache.hpp>
#include <preview/memory.hpp>

#include "parse_json.hpp"
#include "session/browser_state.hpp"
#include "session/catalog_in_place.hpp"

namespace vm::engine {
namespace {

using catalog::Op;
using catalog::PhotoId;

using test_json::parse;

// An in-memory session (no library: nothing is written) with photos 1..n, photo 2 deleted.
class Queries : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 1; i <= 5; ++i) {
            // A new session hands out ids from 1 upwards, so photo i gets id i, and the tests can
            // name photos by plain numbers.
            PhotoId id = s.new_photo_id();
            auto p = catalog::Photo::make(id, catalog::Source::file(fmt::format("/p/{}.jpg", i)),
                                          fmt::format("{}.jpg", i), "jpeg", 10, 10, "2024-01-01T00:00:00");
            // Each photo is captured a day after the one before it, which makes the order fixed:
            // newest first, the default, gives 5, 4, 3, 1 without the deleted photo.
            p.captured = fmt::format("2024-01-0{}T00:00:00", i);
            ASSERT_TRUE(s.apply_system(Op{Op::AddPhoto{std::move(p)}}));
        }
        ASSERT_TRUE(s.apply_system(Op{Op::SetDeleted{PhotoId{2}, true}}));
    }
    // Keeps the order of the answer, so comparing the list checks the sorting as well as the
    // photos found.
    std::vector<std::uint64_t> ids_of(const json::Value& result) {
        std::vector<std::uint64_t> out;
        for (const auto& p : result.find("photos")->as_array()) out.push_back(p.find("id")->as_u64());
        return out;
    }
    Session s;
};

TEST_F(Queries, CatalogQueryPagesAndParameters) {
    struct Row {
        const char* params;
        std::vector<std::uint64_t> ids;
        std::uint64_t total;
    };
    // The total counts the matches before paging, so an offset of 9 gives an empty page with a
    // total of 4. Offset 1 and limit 2 cut 4, 3 out of 5, 4, 3, 1. A limit of 2.0 or an offset of
    // -1 is not refused but treated as not given, so all four photos come back.
    const Row rows[] = {
        {"{}", {5, 4, 3, 1}, 4},
        {R"({"limit": 0})", {}, 4},
        {R"({"offset": 9})", {}, 4},
        {R"({"offset": 1, "limit": 2})", {4, 3}, 4},
        {R"({"limit": 2.0, "offset": -1})", {5, 4, 3, 1}, 4},
        {R"({"sort": {"ascending": true}})", {1, 3, 4, 5}, 4},
        {R"({"filter": {"deleted": true}})", {2}, 1},
    };
    for (const auto& r : rows) {
        auto out = s.execute("catalog.query", parse(r.params));
        ASSERT_TRUE(out) << r.params;
        EXPECT_EQ(ids_of(*out), r.ids) << r.params;
        EXPECT_EQ(*out->find("total"), json::Value(r.total)) << r.params;
    }
    // Filters and sorts are strict where paging is lenient: a null filter, an unknown sort key or
    // a rating that is text refuses the call.
    for (const char* bad :
         {R"({"filter": null})", R"({"sort": {"key": "name"}})", R"({"filter": {"rating": "x"}})"}) {
        auto out = s.execute("catalog.query", parse(bad));
        ASSERT_FALSE(out) << bad;
        EXPECT_TRUE(out.error().to_string().starts_with("invalid parameters for `catalog.query`: ")) << bad;
    }
    auto one = s.execute("catalog.query", parse(R"({"limit": 1})"));
    ASSERT_TRUE(one);
    // Pins the number of members in a photo entry, so adding or dropping one has to be done on
    // purpose.
    EXPECT_EQ(one->find("photos")->as_array()[0].as_object().size(), 18u);
}

TEST_F(Queries, PhotoArgumentAndAvailability) {
    // The text "3" is no photo id and is refused as a bad parameter, while 99 has the right form
    // but names no photo and gets a different message, without the "invalid parameters" prefix.
    auto none = s.execute("develop.get", parse(R"({"id": "3"})"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(),
              R"(invalid parameters for `develop.get`: `id` must be a photo id, not "3")");
    auto missing = s.execute("develop.get", parse(R"({"id": 99})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "no such photo PhotoId(99)");
    // Works with nothing selected, because the photo is named in the parameters.
    EXPECT_TRUE(s.execute("develop.get", parse(R"({"id": 3})")));

    // This command is only available with an active photo, and naming one in the parameters
    // doesn't replace that.
    auto refused = s.execute("history.list", parse(R"({"id": 3})"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "command `history.list` is not available right now: no photo selected");
    s.select(Selection::single(PhotoId{4}));
    // The gate asks for some active photo, not for the one named: with 4 active, a request for 3
    // goes through.
    auto history = s.execute("history.list", parse(R"({"id": 3})"));
    ASSERT_TRUE(history);
    EXPECT_EQ(*history, parse(R"({"history": [], "versions": []})"));

    // An active photo no longer in the catalog does not count.
    s.select(Selection::single(PhotoId{77}));
    // Both gates return the reason for a refusal, or nothing when the command may run. The active
    // photo is looked up in the catalog and 77 isn't there, but the selection still holds an id,
    // so the second gate lets the command through.
    EXPECT_EQ(cmd::has_active(s), "no photo selected");
    EXPECT_EQ(cmd::has_selection(s), std::nullopt);
}

TEST_F(Queries, LibraryState) {
    // The label given to commit is the text that "undo" must show below; "redo" is null because
    // nothing has been undone.
    ASSERT_TRUE(s.commit("Rate", Op{Op::SetRating{PhotoId{3}, 2}}));
    s.select(Selection::single(PhotoId{3}));
    auto out = s.execute("library.state", json::Value());
    ASSERT_TRUE(out);
    EXPECT_EQ(*out->find("sourceLabel"), json::Value("All Photos"));
    // The deleted photo is not among the visible ones: five were added and four are shown.
    EXPECT_EQ(*out->find("visibleCount"), json::Value(4));
    EXPECT_EQ(*out->find("undo"), json::Value("Rate"));
    EXPECT_EQ(*out->find("redo"), json::Value());
    EXPECT_EQ(*out->find("selection"), parse(R"({"active": 3, "ids": [3]})"));
    EXPECT_EQ(*out->find("source"), parse(R"({"kind": "all"})"));
    EXPECT_EQ(*out->find("clipboard"), json::Value(false));

    // A library-folder source whose folder holds no photo falls back to all photos.
    BrowserState{s}.set_source(LibrarySource::of(LibrarySource::Kind::LibraryFolder));
    BrowserState{s}.set_library_folder("/nowhere");
    auto fallback = s.execute("library.state", json::Value());
    ASSERT_TRUE(fallback);
    EXPECT_EQ(*fallback->find("source"), parse(R"({"kind": "all"})"));
    // The fallback clears the folder in the answer too, so a caller doesn't see a folder that
    // isn't the one in use.
    EXPECT_EQ(*fallback->find("libraryFolder"), json::Value());
}

TEST_F(Queries, AlbumsAndInspect) {
    catalog::Album folder, album, top;
    folder.id = catalog::AlbumId{1};
    folder.name = "Trips";
    folder.folder = true;
    album.id = catalog::AlbumId{2};
    album.name = "Iceland";
    album.parent = folder.id;
    album.photos = {PhotoId{1}, PhotoId{3}};
    top.id = catalog::AlbumId{3};
    top.name = "Family";
    // The albums and the stack are put into a copy of the catalog, which then replaces the
    // session's in one step, with no operations applied for them.
    catalog::Catalog built = s.catalog();
    for (const auto& a : {folder, album, top}) built.albums[a.id] = a;
    // The order of the photos in the stack matters: with 4 first and 3 second, photo 3 must report
    // position 1, counted from zero.
    built.stacks[catalog::StackId{1}] = catalog::Stack{catalog::StackId{1}, {PhotoId{4}, PhotoId{3}}, true};
    CatalogInPlace{s}.replace(std::move(built));

    auto list = s.execute("albums.list", json::Value());
    ASSERT_TRUE(list);
    // There are three albums but two entries, since "Iceland" is listed among the children of its
    // folder "Trips".
    ASSERT_EQ(list->as_array().size(), 2u);
    const json::Value& trips = list->as_array()[0];
    EXPECT_EQ(*trips.find("name"), json::Value("Trips"));
    ASSERT_EQ(trips.find("children")->as_array().size(), 1u);
    EXPECT_EQ(*trips.find("children")->as_array()[0].find("count"), json::Value(2));
    // Plain albums and folders have no "smart" key at all, instead of one set to false.
    EXPECT_EQ(trips.find("smart"), nullptr);

    auto stacked = s.execute("photo.inspect", parse(R"({"id": 3})"));
    ASSERT_TRUE(stacked);
    // Names the album that holds the photo itself, not the folder around that album.
    EXPECT_EQ(*stacked->find("albums"), parse("[2]"));
    EXPECT_EQ(*stacked->find("stack"),
              parse(R"({"collapsed": true, "id": 1, "photos": [4, 3], "position": 1})"));
    auto alone = s.execute("photo.inspect", parse(R"({"id": 5})"));
    ASSERT_TRUE(alone);
    // A photo in no stack has no "stack" key, where a null might have been expected.
    EXPECT_EQ(alone->find("stack"), nullptr);
    EXPECT_EQ(*alone->find("history"), parse("[]"));
}

// The album node of the listing as the command's table defines it, each count the album's own count.
json::Value album_node(const catalog::Catalog& c, const catalog::Album& album) {
    json::Value v = json::Value::object();
    json::Array children;
    // The children are found by scanning the catalog's albums for this parent, then built the same
    // way one level down. The order is that of the catalog's map. The parents must form no loop,
    // or the recursion would not end.
    for (const auto& [id, child] : c.albums)
        if (child.parent == album.id) children.push_back(album_node(c, child));
    v.set("children", std::move(children));
    // The count is worked out for each album by itself, with nothing carried over from another
    // album. That makes this a simple reference to hold the listing against.
    v.set("count", catalog::album_count(c, album.id));
    v.set("cover", album.cover ? json::Value(album.cover->value) : json::Value());
    v.set("folder", album.folder);
    v.set("id", album.id.value);
    v.set("name", album.name);
    // These three keys exist only for smart albums, so other albums have six keys and smart ones
    // nine.
    if (album.smart) {
        v.set("rules", catalog::to_value(*album.smart));
        v.set("rulesText", album.smart->describe());
        v.set("smart", true);
    }
    return v;
}

// The listing read off the frame thread is written straight to text: byte for byte the tree of album
// nodes, on a library of folders, plain albums (repeats, deleted and missing photos), chains of smart
// albums into every photo, a list and a missing album, smart albums with tests of their own, stacks and
// deleted and browsed-only photos; before and after ratings, deletions, an import and their undos. The
// listing read at once is the same tree.
TEST(AlbumListing, TheListingWrittenAsTextIsTheTreeOfAlbumNodes) {
    const engine::CommandSpec* spec = nullptr;
    // The pointer above refers into this vector, so the vector has to live as long as the test
    // uses the command's spec.
    const std::vector<CommandSpec> specs = cmd::query::specs();
    for (const CommandSpec& row : specs)
        if (row.name == "albums.list") spec = &row;
    // The comparison only makes sense if the command has a deferred read and that read gives
    // finished text, so the test stops here if either is lacking.
    ASSERT_TRUE(spec != nullptr && spec->defer.read != nullptr && spec->defer.written);
    constexpr std::uint64_t kPhotos = 2'500;
    constexpr std::uint64_t kRunAlbums = 150;
    catalog::Catalog c;
    for (std::uint64_t i = 1; i <= kPhotos; ++i) {
        auto p = catalog::Photo::make(PhotoId{i}, catalog::Source::file(fmt::format("/p/{}.jpg", i)),
                                      fmt::format("{}.jpg", i), "jpeg", 10, 10, "2024-01-01T00:00:00");
        // The remainders spread the states over the photos: ratings run from 0 to 5, each ninth
        // photo is deleted and each fourteenth is local. Photo 126 is both deleted and local.
        p.rating = static_cast<std::uint8_t>(i % 6);
        p.deleted = i % 9 == 0;
        p.local = i % 14 == 0;
        c.photos.emplace(p.id, std::make_shared<catalog::Photo>(std::move(p)));
    }
    // The photos were put into the map directly, so the counter has to be moved past them by hand.
    // Otherwise the import further down could be given an id that is already in use.
    c.next_photo = kPhotos + 1;
    // The album is filled in by the caller before it is stored, under the id it carries.
    const auto add = [&](std::uint64_t id, std::string name, auto&& edit) {
        catalog::Album a;
        a.id = catalog::AlbumId{id};
        a.name = std::move(name);
        edit(a);
        c.albums[a.id] = std::move(a);
    };
    // Starts from an empty filter, so an edit that does nothing gives a smart album with no
    // condition.
    const auto rules = [](auto&& edit) {
        catalog::Filter f;
        edit(f);
        return std::make_shared<const catalog::SmartFilter>(std::move(f));
    };
    add(1, "Trips", [](catalog::Album& a) { a.folder = true; });
    // The quotes in this name make the written text depend on proper JSON escaping.
    add(2, "Iceland \"north\"", [](catalog::Album& a) {
        a.parent = catalog::AlbumId{1};
        // One list with each awkward kind of entry: 9 is deleted, 3 appears twice, 99'999 is not
        // in the catalog and 14 is local.
        a.photos = {PhotoId{9}, PhotoId{3}, PhotoId{3}, PhotoId{99'999}, PhotoId{14}};
        a.cover = PhotoId{3};
    });
    add(3, "Nested", [](catalog::Album& a) {
        a.folder = true;
        a.parent = catalog::AlbumId{1};
    });
    // First link of a chain: album 4 draws from 5, and 5 from 6, which has no condition. The links
    // point to higher ids, so counting the albums in id order meets an album before the one it
    // depends on.
    add(4, "Best of the chain", [&](catalog::Album& a) {
        a.parent = catalog::AlbumId{3};
        a.smart = rules([](catalog::Filter& f) { f.album = catalog::AlbumId{5}; });
    });
    add(5, "Link", [&](catalog::Album& a) {
        a.smart = rules([](catalog::Filter& f) { f.album = catalog::AlbumId{6}; });
    });
    add(6, "Everything", [&](catalog::Album& a) { a.smart = rules([](catalog::Filter&) {}); });
    // A smart album over a plain one has to cope with the repeated, deleted and missing entries of
    // that list.
    add(7, "Of the list", [&](catalog::Album& a) {
        a.smart = rules([](catalog::Filter& f) { f.album = catalog::AlbumId{2}; });
    });
    // Draws from the chain but adds a test of its own, so its count can't simply be taken over
    // from the album it points to.
    add(8, "Four stars of the chain", [&](catalog::Album& a) {
        a.smart = rules([](catalog::Filter& f) {
            f.rating = 4;
            f.album = catalog::AlbumId{5};
        });
    });
    // There is no album 404, so this filter points at nothing, and the two ways of listing must
    // still agree on the count.
    add(9, "Gone", [&](catalog::Album& a) {
        a.smart = rules([](catalog::Filter& f) { f.album = catalog::AlbumId{404}; });
    });
    add(10, "Picks in /p", [&](catalog::Album& a) {
        a.smart = rules([](catalog::Filter& f) {
            f.flag = catalog::Flag::Pick;
            f.folder = "/p";
        });
    });
    add(11, "Empty", [](catalog::Album&) {});
    // Nested rules with a limit between two ratings: only a rating of 5 reaches 4.5. The inner
    // group lets in photos such as 110, which has rating 2 (110 modulo 6) and a 1 in its file
    // name.
    add(12, "Rules", [&](catalog::Album& a) {
        auto f = catalog::filter_from_value(parse(
            R"({"ruleSet": {"match": "any", "rules": [{"field": "rating", "op": "gte", "value": 4.5},
                {"group": {"match": "all", "rules": [{"field": "fileName", "op": "contains", "value": "1"},
                 {"field": "rating", "op": "is", "value": 2}]}}]}})"));
        ASSERT_TRUE(f) << f.error().to_string();
        a.smart = std::make_shared<const catalog::SmartFilter>(std::move(*f));
    });
    // Enough top-level albums for the listing to be written in several runs, one of them short.
    for (std::uint64_t id = 13; id < 13 + kRunAlbums; ++id)
        add(id, fmt::format("Run {}", id), [&](catalog::Album& a) {
            // Even ids hold the one photo with the same number, and odd ids are smart albums over
            // the album before them. Album 15, for example, draws from album 14, which holds photo
            // 14. Album 13 draws from the rule album 12.
            if (id % 2 == 0)
                a.photos = {PhotoId{id}};
            else
                a.smart = rules([&](catalog::Filter& f) { f.album = catalog::AlbumId{id - 1}; });
        });
    // The albums run up to id 162, so the next free id is 163.
    c.next_album = 13 + kRunAlbums;
    // The text of the listing read off the frame thread: a string, or strings that follow one another.
    const auto written_text = [&](const catalog::Catalog& of) {
        const json::Value written = spec->defer.read(catalog::CatalogHandoff::of(of).in_place());
        std::string text;
        if (written.is_string()) return written.as_string();
        // An array is only expected when the text comes in more than one piece; the pieces are
        // joined below with nothing put between them.
        EXPECT_TRUE(written.is_array() && written.as_array().size() > 1);
        if (written.is_array())
            for (const json::Value& piece : written.as_array()) text += piece.as_string();
        return text;
    };
    // One collapsed stack and one open stack, so that the counts are compared with both kinds in
    // the catalog.
    c.stacks[catalog::StackId{1}] = catalog::Stack{catalog::StackId{1}, {PhotoId{4}, PhotoId{5}}, true};
    c.stacks[catalog::StackId{2}] = catalog::Stack{catalog::StackId{2}, {PhotoId{30}, PhotoId{31}}, false};
    c.next_stack = 3;

    // Builds the expected tree afresh from the catalog as it stands now, starting from the albums
    // without a parent. Comparing text instead of values also fixes the order of the keys and the
    // escaping.
    const auto check = [&](const std::string& step) {
        json::Value want = json::Value::array();
        for (const auto& [id, album] : c.albums)
            if (!album.parent) want.push_back(album_node(c, album));
        EXPECT_EQ(written_text(c), json::to_string(want)) << step;
    };
    check("at the start");
    std::vector<Op> undos;
    // Applying an operation returns the operation that reverses it, which is kept for the way
    // back. The listing is compared after each change, so a failure names the step that broke it.
    const auto apply = [&](const std::string& step, Op op) {
        auto undo = c.apply(std::move(op));
        ASSERT_TRUE(undo) << step;
        undos.push_back(std::move(*undo));
        check(step);
    };
    // Photo 7 goes from rating 1 to 4, a change that the four-star album 8 has to notice.
    apply("a rating", Op{Op::SetRating{PhotoId{7}, 4}});
    apply("a pick", Op{Op::SetFlag{PhotoId{8}, catalog::Flag::Pick}});
    // Photo 3 stands twice in album 2 and is its cover, so this deletion touches a repeated entry.
    apply("a deletion", Op{Op::SetDeleted{PhotoId{3}, true}});
    // Photo 20 is the one photo of album 20, from which the smart album 21 draws.
    apply("a deletion out of the chain", Op{Op::SetDeleted{PhotoId{20}, true}});
    auto imported = catalog::Photo::make(c.alloc_photo_id(), catalog::Source::file("/p/new.jpg"), "new.jpg",
                                         "jpeg", 10, 10, "2024-01-01T00:00:00");
    apply("an import", Op{Op::AddPhoto{std::move(imported)}});
    // The undos are applied from the newest to the oldest, because each one reverses its change in
    // the state which that change left behind.
    while (!undos.empty()) {
        ASSERT_TRUE(c.apply(std::move(undos.back())));
        undos.pop_back();
        check("an undo");
    }

    // The listing read at once in a session is the same tree.
    Session s;
    CatalogInPlace{s}.replace(c);
    auto at_once = s.execute("albums.list", json::Value());
    ASSERT_TRUE(at_once);
    // Without the deferred read the command returns the tree itself, so it is turned into text
    // before the comparison.
    EXPECT_EQ(json::to_string(*at_once), written_text(c));
}

TEST_F(Queries, TargetsPrecedence) {
    s.select(Selection{{PhotoId{4}, PhotoId{5}}, PhotoId{4}});
    struct Row {
        const char* params;
        std::vector<PhotoId> want;
    };
    // A list of ids comes first, even an empty one: with "ids": [] and "id": 5 the answer is no
    // photo. A single id comes next, and the selection is used when neither is given.
    const Row rows[] = {
        // Each photo once, at its first place (entries that are not photo ids are refused before a
        // command runs: targets() reads none of them).
        {R"({"ids": [3, 4, 3]})", {PhotoId{3}, PhotoId{4}}},
        {R"({"ids": [], "id": 5})", {}},
        {R"({"id": 5})", {PhotoId{5}}},
        {"[]", {PhotoId{4}, PhotoId{5}}},
    };
    for (const auto& r : rows) EXPECT_EQ(s.targets(parse(r.params)), r.want) << r.params;
    // A photo key the photo gate would refuse is never read as the selection: reading it is a fault.
    EXPECT_THROW(s.targets(parse(R"({"id": "5"})")), base::Fault);
    // A wrong type under "ids" must throw as well. Falling back to the selection would make a
    // command work on photos the caller never named.
    EXPECT_THROW(s.targets(parse(R"({"ids": 5})")), base::Fault);
    Selection chosen = s.selection();
    // With no ids left in the selection but photo 4 still active, the active photo alone becomes
    // the target.
    chosen.ids.clear();
    s.select(std::move(chosen));
    EXPECT_EQ(s.targets(json::Value::object()), std::vector<PhotoId>{PhotoId{4}});
}

TEST_F(Queries, CatalogStats) {
    ASSERT_TRUE(s.apply_system(Op{Op::SetFlag{PhotoId{1}, catalog::Flag::Pick}}));
    ASSERT_TRUE(s.apply_system(Op{Op::SetFlag{PhotoId{2}, catalog::Flag::Pick}}));  // deleted: not counted
    ASSERT_TRUE(s.apply_system(Op{Op::SetLocal{PhotoId{5}, true}}));
    auto out = s.execute("catalog.stats", json::Value());
    ASSERT_TRUE(out);
    // Of the five photos, 2 is deleted and 5 is local, which leaves 1, 3 and 4.
    EXPECT_EQ(*out->find("photos"), json::Value(3));
    EXPECT_EQ(*out->find("deleted"), json::Value(1));
    EXPECT_EQ(*out->find("picks"), json::Value(1));
    EXPECT_EQ(*out->find("rejects"), json::Value(0));
    EXPECT_EQ(*out->find("albums"), json::Value(0));
    EXPECT_TRUE(out->find("byDate")->is_array());
    EXPECT_TRUE(s.command_journal().empty());  // a query is never journaled
}

// A real camera file: the EXIF rows of its maker and model, the XMP properties of its packet.
TEST_F(Queries, AllMetadataOfARealFile) {
    const std::string path = std::string(VM_SAMPLES_DIR) + "/jpeg/IMG_5910.jpg";
    if (!std::ifstream(path)) GTEST_SKIP() << "sample missing: " << path;
    PhotoId id = s.new_photo_id();
    ASSERT_TRUE(s.apply_system(Op{Op::AddPhoto{
        catalog::Photo::make(id, catalog::Source::file(path), "IMG_5910.jpg", "jpeg", 1, 1, "")}}));
    // The doubled braces are how fmt writes a single brace, so the text comes out as an object
    // with the photo's id.
    auto out = s.execute("photo.allMetadata", parse(fmt::format(R"({{"id": {}}})", id.value)));
    ASSERT_TRUE(out) << out.error().to_string();
    // Returns a placeholder text for a row that isn't there, so a missing row shows up as a failed
    // comparison instead of ending the test.
    auto row = [&](std::string_view name) -> std::string {
        for (const auto& r : out->find("exif")->as_array())
            if (r.find("name")->as_string() == name) return r.find("value")->as_string();
        return "(none)";
    };
    EXPECT_EQ(row("Make"), "Canon");  // as exiftool reads the file
    EXPECT_EQ(row("Model"), "Canon EOS 600D");
    bool rating = false;
    for (const auto& x : out->find("xmp")->as_array()) {
        // Properties with the "vm:" prefix must be kept out of the listing.
        EXPECT_FALSE(x.find("name")->as_string().starts_with("vm:"));
        if (x.find("name")->as_string() == "xmp:Rating") rating = x.find("value")->as_string() == "3";
    }
    EXPECT_TRUE(rating);

    // A photo can be added without its file existing; the failure comes when the command tries to
    // read it, and carries the path and the system's message.
    PhotoId gone = s.new_photo_id();
    ASSERT_TRUE(s.apply_system(Op{Op::AddPhoto{catalog::Photo::make(
        gone, catalog::Source::file("/no/such/file.jpg"), "file.jpg", "jpeg", 1, 1, "")}}));
    auto missing = s.execute("photo.allMetadata", parse(fmt::format(R"({{"id": {}}})", gone.value)));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(),
              "invalid parameters for `photo.allMetadata`: /no/such/file.jpg: No such file or directory");

    PhotoId demo = s.new_photo_id();
    ASSERT_TRUE(s.apply_system(
        Op{Op::AddPhoto{catalog::Photo::make(demo, catalog::Source::demo(3), "demo", "jpeg", 1, 1, "")}}));
    // A demo photo has no file to fail on, so the answer is a success with empty lists and a note.
    auto painted = s.execute("photo.allMetadata", parse(fmt::format(R"({{"id": {}}})", demo.value)));
    ASSERT_TRUE(painted);
    EXPECT_EQ(*painted, parse(R"({"exif": [], "note": "a generated demo photo has no file", "xmp": []})"));
}

// A FIFO put into a library folder by hand is refused without blocking; a file far larger than the
// metadata needs is read only as far as the cap, and the answer says so.
TEST_F(Queries, AllMetadataReadsOnlyTheHeadOfRegularFiles) {
    const std::string sample = std::string(VM_SAMPLES_DIR) + "/jpeg/IMG_5910.jpg";
    if (!std::ifstream(sample)) GTEST_SKIP() << "sample missing: " << sample;
    std::string tmpl = (std::filesystem::temp_directory_path() / "vm-meta-XXXXXX").string();
    // mkdtemp fills in the X characters in place, which is why it is given the string's own
    // writable buffer.
    const std::filesystem::path dir = ::mkdtemp(tmpl.data());
    // Adds a photo for the path and returns the parameters that ask for its metadata.
    const auto add = [&](const std::filesystem::path& p) {
        PhotoId id = s.new_photo_id();
        EXPECT_TRUE(s.apply_system(Op{Op::AddPhoto{
            catalog::Photo::make(id, catalog::Source::file(p.string()), "f", "jpeg", 1, 1, "")}}));
        return parse(fmt::format(R"({{"id": {}}})", id.value));
    };

    const auto fifo = dir / "pipe.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The command runs on a second thread so that a blocked read can be noticed. The photo is
    // added in the lambda's capture, which is evaluated on this thread before the task starts, so
    // the session isn't changed while the command reads it.
    auto pending = std::async(std::launch::async,
                              [&, params = add(fifo)] { return s.execute("photo.allMetadata", params); });
    // If the read is stuck, the test notes the failure and then frees the reader, as get() below
    // would otherwise wait forever.
    if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "reading a FIFO blocked";
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets the reader see the end
    }
    auto from_fifo = pending.get();
    ASSERT_FALSE(from_fifo);
    EXPECT_EQ(from_fifo.error().to_string(),
              "invalid parameters for `photo.allMetadata`: " + fifo.string() + ": not a regular file");

    // The sample's bytes, then a hole up to 200 MiB: nothing is written to the disk beyond the sample.
    const auto large = dir / "large.jpg";
    std::filesystem::copy_file(sample, large);
    std::filesystem::resize_file(large, std::uint64_t{200} << 20);
    auto out = s.execute("photo.allMetadata", add(large));
    ASSERT_TRUE(out) << out.error().to_string();
    // The maker must still be found although the file was cut off at the cap, since the sample's
    // own bytes come first.
    bool canon = false;
    for (const auto& r : out->find("exif")->as_array())
        canon = canon || (r.find("name")->as_string() == "Make" && r.find("value")->as_string() == "Canon");
    EXPECT_TRUE(canon);
    // The note is dereferenced next, so the test stops here if there is none.
    ASSERT_TRUE(out->find("note"));
    EXPECT_EQ(
        *out->find("note"),
        json::Value("only the first 64 MiB of the file were read; metadata stored after them is not listed"));
    std::filesystem::remove_all(dir);
}

TEST_F(Queries, DevelopControls) {
    auto all = s.execute("develop.controls", json::Value());
    ASSERT_TRUE(all);
    const std::size_t rows = all->as_array().size();
    // A lower bound, so that new controls can be added without changing the test.
    EXPECT_GE(rows, 115u);
    // An unknown section is not an error: the whole list comes back, as if no section had been
    // named.
    auto unknown = s.execute("develop.controls", parse(R"({"section": "nope"})"));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->as_array().size(), rows);
    auto light = s.execute("develop.controls", parse(R"({"section": "light"})"));
    ASSERT_TRUE(light);
    ASSERT_LT(light->as_array().size(), rows);
    auto exposure_of = [](const json::Value& list) {
        for (const auto& c : list.as_array())
            if (c.find("id")->as_string() == "light.exposure") return *c.find("value");
        return json::Value("(none)");
    };
    EXPECT_EQ(exposure_of(*light), json::Value(0.0));  // no active photo: the defaults
    // This is a copy, so the change reaches photo 3 only through set_develop. Photo 3 is then made
    // active, because the listed values are those of the active photo.
    auto d = *s.develop_of(PhotoId{3});
    d.light.exposure = 1.25;
    ASSERT_TRUE(s.set_develop(PhotoId{3}, d, "Exposure"));
    s.select(Selection::single(PhotoId{3}));
    auto active = s.execute("develop.controls", parse(R"({"section": "light"})"));
    ASSERT_TRUE(active);
    EXPECT_EQ(exposure_of(*active), json::Value(1.25));
}

TEST_F(Queries, SourceTotalIgnoresTheUserFilter) {
    catalog::Filter filter = s.filter();
    filter.rating = 3;
    BrowserState{s}.set_filter(std::move(filter));
    // No photo has been rated, so a filter for rating 3 hides them all, while the source still
    // counts its four.
    EXPECT_EQ(s.visible()->size(), 0u);
    EXPECT_EQ(s.source_total(), 4u);
    BrowserState{s}.set_source(LibrarySource::of(LibrarySource::Kind::RecentlyDeleted));
    EXPECT_EQ(s.source_total(), 1u);
    BrowserState{s}.set_source(LibrarySource::of(LibrarySource::Kind::Missing));
    // This source gives no total at all, which a caller must tell apart from a total of zero.
    EXPECT_EQ(s.source_total(), std::nullopt);
}

TEST_F(Queries, VisibleListIsCachedUntilSomethingChanges) {
    auto [gen1, list1] = s.visible_shared();
    auto [gen2, list2] = s.visible_shared();
    EXPECT_EQ(gen1, gen2);
    // Compares the pointers, not the contents: the second call must hand out the very same list.
    EXPECT_EQ(list1, list2);
    ASSERT_TRUE(s.commit("Rate", Op{Op::SetRating{PhotoId{1}, 1}}));
    auto [gen3, list3] = s.visible_shared();
    // A commit moves the generation on even when the list ends up with the same photos in the same
    // order. That is why the next check compares the contents.
    EXPECT_GT(gen3, gen2);
    EXPECT_EQ(*list3, *list1);
}

// The memory budget command: a refused value changes nothing, a text is no value, the fraction of a MiB
// is cut off; the GPU buffer pool is capped at an eighth of the budget; the report follows every call.
// The process budget and the pool's cap are put back afterwards.
TEST_F(Queries, MemoryBudgetAndReport) {
    const std::uint64_t saved = preview::memory::budget();
    const std::uint64_t saved_pool = gpu::ctx::POOL_LIMIT.load();
    constexpr std::uint64_t MiB = 1048576;
    struct Row {
        const char* params;
        bool ok;
        std::uint64_t budget, cache_budget;
    };
    // Each row gives the state after its call, so a refused or ignored value repeats the row
    // before it. The cache budget is half of the budget. 63.9 is refused for being under 64 and
    // 1048577 for being over the top. The text "100" is passed over without an error. With 100.5
    // the half MiB counts: 105381888 bytes in all, and 52690944 for the cache.
    const Row rows[] = {
        {R"({"mb": 64})", true, 64 * MiB, 32 * MiB},
        {R"({"mb": 63.9})", false, 64 * MiB, 32 * MiB},
        {R"({"mb": 2048})", true, 2048 * MiB, 1024 * MiB},
        {R"({"mb": "100"})", true, 2048 * MiB, 1024 * MiB},
        {R"({})", true, 2048 * MiB, 1024 * MiB},
        {R"({"mb": 1048577})", false, 2048 * MiB, 1024 * MiB},
        {R"({"mb": 100.5})", true, 100 * MiB + MiB / 2, 50 * MiB + MiB / 4},
    };
    for (const auto& r : rows) {
        auto out = s.execute("app.memoryBudget", parse(r.params));
        EXPECT_EQ(out.has_value(), r.ok) << r.params;
        if (!out) {
            EXPECT_EQ(out.error().to_string(),
                      "invalid parameters for `app.memoryBudget`: mb must be 64..1048576")
                << r.params;
        }
        auto report = s.execute("library.memory", json::Value::object());
        ASSERT_TRUE(report);
        EXPECT_EQ(*report->find("budget"), json::Value(r.budget)) << r.params;
        EXPECT_EQ(*report->find("cacheBudget"), json::Value(r.cache_budget)) << r.params;
        // An eighth of 64 MiB gives the pool a cap of 8 MiB, and a refused call must leave the cap
        // alone as well.
        EXPECT_EQ(gpu::ctx::POOL_LIMIT.load(), r.budget / 8) << r.params;
        if (out) {
            // A call that succeeds answers with the same report that "library.memory" gives right
            // after it.
            EXPECT_EQ(*out, *report) << r.params;
        }
    }
    for (const char* key : {"engineBytes", "fullSource", "gpu", "previewSources", "rendered", "thumbSources",
                            "workBytes", "workLimit"})
        EXPECT_NE(s.execute("library.memory", json::Value::object())->find(key), nullptr) << key;
    // The budget is held both by the process and by the session's cache, so each is set back. The
    // pool gets its own saved cap, which need not have been an eighth of the saved budget.
    preview::memory::set_budget(saved);
    s.media().set_memory_budget(saved);
    gpu::set_pool_limit(saved_pool);
}

// The GPU switch follows a boolean and ignores anything else; the answer always has its five keys.
TEST_F(Queries, GpuSwitch) {
    const bool was = gpu::enabled();
    struct Row {
        const char* params;
        bool enabled;
    };
    // The order of the rows matters: the switch is turned off first, so that "yes" and an empty
    // object can be seen to leave it off, and only the real boolean turns it on again.
    const Row rows[] = {{R"({"enabled": false})", false},
                        {R"({"enabled": "yes"})", false},
                        {R"({})", false},
                        {R"({"enabled": true})", true}};
    for (const auto& r : rows) {
        auto out = s.execute("app.gpu", parse(r.params));
        ASSERT_TRUE(out) << r.params;
        EXPECT_EQ(*out->find("enabled"), json::Value(r.enabled)) << r.params;
        for (const char* key : {"adapter", "available", "lastFallback", "reason"})
            EXPECT_NE(out->find(key), nullptr) << key;
    }
    // The switch belongs to the whole process, so tests that run later get it back as it was.
    gpu::set_enabled(was);
}

}  // namespace
}  // namespace vm::engine

// The library commands end to end: the built program without a window, driven over its control
// channel, on libraries filled by the engine driver with synthetic photos and real sample files.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <engine/session/session.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driven_library.hpp"

namespace vm::app::library_program_test {
namespace {

namespace fs = std::filesystem;
using testing::Client;
using testing::Program;
using testing::Remote;
using testing::slurp;
using testing::spit;
using testing::TempDir;

// fill() copies this file first and the DNG second, so after fill(6, true) the JPEG is photo 7 and
// the DNG photo 8. Swapping the order would break the tests that address them by id.
constexpr const char* kJpeg = "jpeg/immich_rating.jpg";
constexpr const char* kDng = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";

json::Value parse(std::string_view text) {
    return testing::parse_reply(text);
}

// A library folder filled through the engine driver: `count` synthetic photos (ids 1..count), then
// the real sample files (the next ids).
struct Library : testing::DrivenLibrary {
    // The assertion at the end needs a void function, so fill() reports failure through gtest and
    // returns nothing. Each step is one JSON object on its own line; the doubled braces are fmt's
    // escape for literal ones.
    void fill(std::uint64_t count, bool real_files) {
        std::string lines = fmt::format(R"({{"step":"addPhotos","count":{}}})", count) + "\n";
        if (real_files)
            lines += fmt::format(R"({{"step":"addFiles","paths":["{}","{}"]}})", copy_sample(kJpeg).string(),
                                 copy_sample(kDng).string()) +
                     "\n";
        // The driver's output is searched for a quoted `error` key, so a step that failed shows up
        // here with the full output instead of as a puzzling count later on.
        const std::string out = drive(lines);
        ASSERT_EQ(out.find("\"error\""), std::string::npos) << out;
    }
};

TEST(LibraryProgram, ViewAndSelection) {
    Library lib;
    lib.fill(6, true);
    // Taken before the program starts and compared after it has quit, so the whole run lies
    // between the two snapshots.
    const std::string before = lib.snapshot();
    Remote r(lib);
    EXPECT_EQ(r.ok("library.source", R"({"kind":"recentlyDeleted"})"), parse(R"({"count":0})"));
    EXPECT_EQ(r.ok("library.source"), parse(R"({"count":8})"));
    // Of the 8 photos only the DNG counts as raw. A null kind then clears the filter and brings
    // back all 8.
    EXPECT_EQ(r.ok("library.filter", R"({"kind":"raw"})"), parse(R"({"count":1})"));
    EXPECT_EQ(r.ok("library.filter", R"({"kind":null})"), parse(R"({"count":8})"));
    // The sort has to come before `library.next` and `library.previous` below, since they step
    // through the view in its current order.
    EXPECT_EQ(r.ok("library.sort", R"({"key":"fileName","ascending":true})"), json::Value());
    EXPECT_EQ(r.ok("library.groups"), json::Value(json::Array{}));
    EXPECT_EQ(r.ok("library.select", R"({"ids":[2,3]})"), parse(R"({"selected":2})"));
    // Toggling 3 in the selection {2, 3} takes it out and leaves one photo, where the default mode
    // would have replaced the selection.
    EXPECT_EQ(r.ok("library.select", R"({"ids":[3],"mode":"toggle"})"), parse(R"({"selected":1})"));
    EXPECT_EQ(r.ok("library.selectAll"), parse(R"({"selected":8})"));
    // No photo has been rated by this test, and the sample files count as rating 0 too, so the
    // match covers all 8.
    EXPECT_EQ(r.ok("library.selectBy", R"({"rating":0,"ratingOp":"eq"})"), parse(R"({"selected":8})"));
    EXPECT_EQ(r.error("library.select", R"({"ids":[99]})"), "no such photo PhotoId(99)");
    EXPECT_EQ(r.error("library.shuffle", R"({"seed":-1})"),
              "invalid parameters for `library.shuffle`: seed must be an integer from 0 to 2^53 - 1");
    // By file name: IMG_00001.jpg ... IMG_00006.jpg, then the sample files.
    r.ok("library.select", R"({"ids":[1]})");
    EXPECT_EQ(r.ok("library.next"), parse(R"({"active":2})"));
    EXPECT_EQ(r.ok("library.previous"), parse(R"({"active":1})"));
    const json::Value folders = r.ok("library.folders");
    EXPECT_TRUE(folders.is_array() && !folders.as_array().empty());
    r.quit();
    EXPECT_EQ(lib.snapshot(), before);  // the view commands change no photo
}

TEST(LibraryProgram, MarksRotationDeletionSurviveAKill) {
    Library lib;
    lib.fill(5, true);
    TempDir copy;
    // The copy is made before the program opens the library and before the first change, so both
    // runs of the steps start from the same catalog.
    fs::copy(lib.dir, copy.path / "same.vmlx", fs::copy_options::recursive);
    // The changes, acknowledged one by one; no clock-dependent value among them, so a session running
    // them on a copy of the library must reach the same catalog.
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"library.select", R"({"ids":[1,2,3]})"},
        {"photo.rate", R"({"rating":4})"},
        {"photo.flag", R"({"flag":"pick","ids":[2]})"},
        {"photo.label", R"({"label":"green","ids":[6,7]})"},
        {"photo.reject", R"({"ids":[7]})"},
        {"photo.delete", R"({"ids":[4,5]})"},
        {"photo.restore", R"({"ids":[5]})"},
        {"album.create", R"({"name":"Kept","addSelected":true})"},
        {"photo.setMeta", R"({"ids":[6],"title":"Sample","gps":"51.5072, -0.1276"})"},
        {"library.emptyRecentlyDeleted", "{}"},
        {"library.select", R"({"ids":[6]})"},
    };
    Remote r(lib);
    // Commands without `ids` act on the selection: the rating of 4 goes to photos 1, 2 and 3.
    // Photos 4 and 5 are deleted, 5 is restored, and emptying the deleted ones then removes 4 for
    // good.
    for (const auto& [command, params] : steps) r.ok(command, params);
    // One unknown id rejects the whole command, even though 6 and 7 exist.
    EXPECT_EQ(r.error("photo.rotateRight", R"({"ids":[6,7,99]})"), "no such photo PhotoId(99)");
    EXPECT_EQ(r.ok("photo.rotateRight", R"({"ids":[6,7]})"), parse(R"({"changed":2})"));
    EXPECT_EQ(r.ok("edit.undo"), parse(R"({"undone":"Rotate Right"})"));
    // An explicit empty list means no photos, not the selection, which still holds 6 here. The
    // command is recorded for undo all the same, as the next reply shows.
    EXPECT_EQ(r.ok("photo.flipVertical", R"({"ids":[]})"), parse(R"({"changed":0})"));
    EXPECT_EQ(r.ok("edit.undo"), parse(R"({"undone":"Flip"})"));
    EXPECT_EQ(r.error("photo.rate", R"({"rating":6})"),
              "invalid parameters for `photo.rate`: rating must be 0..5");
    // Photo 4 was purged by the steps, so its id is now as unknown as 99.
    EXPECT_EQ(r.error("photo.rate", R"({"rating":1,"ids":[4]})"), "no such photo PhotoId(4)");
    // SIGKILL can't be caught, so no shutdown code gets to save anything: what the snapshot shows
    // later must have been stored while the program was running.
    r.program->signal(SIGKILL);
    // A death by signal is reported as 128 plus the signal number, 137 for SIGKILL. A normal exit
    // or an earlier crash would give another value.
    EXPECT_EQ(r.program->wait(), 128 + SIGKILL);

    engine::Session same;
    ASSERT_TRUE(same.open_library(copy.path / "same.vmlx"));
    for (const auto& [command, params] : steps) ASSERT_TRUE(same.execute(command, parse(params))) << command;
    // The rotation and its undo are replayed as well. The rejected commands and the empty flip are
    // not, so equal snapshots also show that those left no trace in the catalog.
    ASSERT_TRUE(same.execute("photo.rotateRight", parse(R"({"ids":[6,7]})")));
    ASSERT_TRUE(same.execute("edit.undo", {}));
    const std::string expected = same.catalog().to_snapshot();
    ASSERT_TRUE(same.close_library());
    EXPECT_EQ(lib.snapshot(), expected);
    // Two equal snapshots could both lack the changes; finding the title proves that the steps
    // reached the catalog.
    EXPECT_NE(expected.find("\"title\":\"Sample\""), std::string::npos);

    // Restarted, the program shows the same library.
    Remote again(lib);
    const json::Value stats = again.ok("catalog.query", R"({"filter":{"rating":4}})");
    // Photos 1, 2 and 3 from the first two steps.
    EXPECT_EQ(*stats.find("total"), json::Value(3));
    again.quit();
    // Opening the library after the kill, querying it and quitting must not alter the catalog
    // either.
    EXPECT_EQ(lib.snapshot(), expected);
}

// Rounds of ratings and titles, each acknowledged, then a change in flight and SIGKILL: every
// acknowledged change is in the library when it is opened again, and the one in flight is either
// wholly there or not at all.
TEST(LibraryProgram, KilledProgramKeepsEveryAcknowledgedCatalogChange) {
    // The batch sent before the kill spells out ids 1 to 12, so this number and that list must
    // change together.
    constexpr std::uint64_t kPhotos = 12;
    Library lib;
    lib.fill(kPhotos, false);
    // The fixed seed gives the same commands and delays on each run; only the moment the kill hits
    // the program's work varies.
    std::mt19937 random(20261217);
    std::map<std::uint64_t, std::pair<int, std::string>> kept;  // photo -> rating, title
    for (std::uint64_t id = 1; id <= kPhotos; ++id) kept[id] = {0, ""};
    // Opens the library in a session of its own, so it may run only once the program is dead. An
    // ASSERT in here leaves the lambda, not the test.
    const auto expect_kept = [&](std::string_view round) {
        engine::Session s;
        ASSERT_TRUE(s.open_library(lib.dir));
        for (const auto& [id, want] : kept) {
            const auto photo = s.catalog().photo(catalog::PhotoId{id});
            ASSERT_TRUE(photo) << round << " photo " << id;
            EXPECT_EQ(photo->rating, want.first) << round << " photo " << id;
            EXPECT_EQ(photo->meta.title, want.second) << round << " photo " << id;
        }
    };
    // `kept` is carried from round to round, so a later round also checks that changes from
    // earlier ones are still there.
    for (int round = 0; round < 4; ++round) {
        const std::string name = fmt::format("round {}", round);
        Remote r(lib);
        const int acks = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < acks; ++i) {
            const std::uint64_t id = 1 + random() % kPhotos;
            if (random() % 2 == 0) {
                // From 1 to 5, never 0: a rating that was set can return to 0 only through the
                // batch in flight.
                const int rating = 1 + static_cast<int>(random() % 5);
                r.ok("photo.rate", fmt::format(R"({{"rating":{},"ids":[{}]}})", rating, id));
                // Recorded only after ok() has returned, so `kept` holds acknowledged changes and
                // no others.
                kept[id].first = rating;
            } else {
                // Round and change number make each title unique, for example `round 2 change 5`,
                // so an older title left in place is noticed.
                const std::string title = fmt::format("{} change {}", name, i);
                r.ok("photo.setMeta", fmt::format(R"({{"ids":[{}],"title":"{}"}})", id, title));
                kept[id].second = title;
            }
        }
        // A rating of every photo on its way when the program dies.
        ASSERT_TRUE(r.client->send(R"({"method":"command","params":{"command":"photo.rate","params":)"
                                   R"({"rating":0,"ids":[1,2,3,4,5,6,7,8,9,10,11,12]}},"id":0})"
                                   "\n"));
        // Between 0 and 2999 microseconds, so that over the rounds the kill can fall before,
        // during or after the batch is handled.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        r.program->signal(SIGKILL);
        EXPECT_EQ(r.program->wait(), 128 + SIGKILL);
        bool all_zero = true;
        {
            // This session ends with its block, before expect_kept opens the same library again.
            engine::Session s;
            ASSERT_TRUE(s.open_library(lib.dir));
            for (std::uint64_t id = 1; id <= kPhotos; ++id)
                all_zero = all_zero && s.catalog().photo(catalog::PhotoId{id})->rating == 0;
        }
        // The batch in flight is all or nothing: when it was kept every rating is 0.
        if (all_zero)
            for (auto& [id, want] : kept) want.first = 0;
        // A half-applied batch fails here. Say `kept` has photo 1 at 4 and photo 2 at 3 and only
        // photo 1 was zeroed: all_zero is false, `kept` stays as it was, and photo 1 reads 0
        // instead of 4. If no photo had a rating yet, all_zero is true either way and resetting
        // changes nothing.
        expect_kept(name);
    }
}

TEST(LibraryProgram, MetadataAndFaceBoxes) {
    Library lib;
    lib.fill(2, true);
    Remote r(lib);
    r.ok("library.select", R"({"ids":[3]})");  // the sample JPEG
    EXPECT_EQ(r.ok("photo.setMeta", R"({"title":"Harbour","addKeywords":["b","a"],"gps":"33.86 S, 151.2 E",
        "copyrightStatus":"public domain"})"),
              parse(R"({"changed":1})"));
    const json::Value copied = r.ok("photo.copyMetadata");
    // find() gives pointers that are dereferenced next, so a missing key has to stop the test
    // here.
    ASSERT_TRUE(copied.find("title") && copied.find("copyrightStatus")) << json::to_string(copied);
    EXPECT_EQ(*copied.find("title"), json::Value("Harbour"));
    EXPECT_EQ(*copied.find("copyrightStatus"), json::Value("publicDomain"));
    r.ok("library.select", R"({"ids":[1,2,4]})");
    EXPECT_EQ(r.ok("photo.pasteMetadata", R"({"fields":["title","keywords"]})"), parse(R"({"changed":3})"));
    EXPECT_EQ(
        r.error("photo.setMeta", R"({"gps":"12.5"})"),
        "invalid parameters for `photo.setMeta`: can't read `12.5` as coordinates (e.g. 51.5072, -0.1276)");
    EXPECT_EQ(r.error("photo.removeRegion", R"({"id":1,"index":0})"),
              "invalid parameters for `photo.removeRegion`: no such region");
    // The height is the full 1, but a width of 0.001 alone is enough for the box to be refused.
    EXPECT_EQ(r.error("photo.setRegion", R"({"id":1,"index":0,"rect":{"x0":0,"y0":0,"x1":0.001,"y1":1}})"),
              "invalid parameters for `photo.setRegion`: the box would be too small");
    r.quit();

    engine::Session s;
    ASSERT_TRUE(s.open_library(lib.dir));
    // Photo 3 had its title set directly; 1, 2 and 4 got it by pasting.
    for (std::uint64_t id : {1, 2, 3, 4}) {
        auto p = s.catalog().photo(catalog::PhotoId{id});
        ASSERT_TRUE(p);
        EXPECT_EQ(p->meta.title, "Harbour") << id;
    }
    auto jpeg = s.catalog().photo(catalog::PhotoId{3});
    ASSERT_TRUE(jpeg->meta.gps);
    // Latitude comes first in the pair, and `S` turns 33.86 negative.
    EXPECT_DOUBLE_EQ(jpeg->meta.gps->first, -33.86);
    EXPECT_FALSE(s.catalog().photo(catalog::PhotoId{4})->meta.gps);  // never pasted
    ASSERT_GE(s.prefs().recent_keywords.size(), 2u);
    // The recent keywords keep the order in which the command gave them, b before a, and are not
    // sorted.
    EXPECT_EQ(s.prefs().recent_keywords[0], "b");
    EXPECT_EQ(s.prefs().recent_keywords[1], "a");
    EXPECT_NE(slurp(lib.dir / "prefs.json").find("\"b\""), std::string::npos);
}

TEST(LibraryProgram, AlbumsAndSmartAlbums) {
    Library lib;
    lib.fill(6, false);
    Remote r(lib);
    EXPECT_EQ(r.ok("album.create", R"({"name":"Folder","folder":true})"), parse(R"({"id":1})"));
    // The spaces around the name are trimmed; the catalog is checked for plain `Trip` at the end.
    EXPECT_EQ(r.ok("album.create", R"({"name":" Trip ","parent":1})"), parse(R"({"id":2})"));
    // The repeated 2 is added once, so the count is 2 and not 3.
    EXPECT_EQ(r.ok("album.addPhotos", R"({"id":2,"ids":[1,2,2]})"), parse(R"({"added":2})"));
    r.ok("library.select", R"({"ids":[3,4]})");
    // With no target album yet, the toggle creates one for the selected photos 3 and 4. It takes
    // id 3, which is why the smart album below gets 4.
    EXPECT_EQ(r.ok("album.toggleTarget"),
              parse(R"({"added":true,"album":3,"count":2,"name":"Quick Collection"})"));
    r.ok("photo.rate", R"({"rating":5,"ids":[5,6]})");
    EXPECT_EQ(r.ok("album.createSmart", R"({"name":"Best","rules":{"rating":5}})"),
              parse(R"({"count":2,"id":4})"));
    // Photos 5 and 6 have rating 5 while Trip holds 1 and 2, so no photo meets both conditions.
    // The rule naming album 4 itself must contribute no photos rather than recurse.
    EXPECT_EQ(r.ok("album.setRules", R"({"id":4,"rules":{"ruleSet":{"match":"any","rules":[
        {"field":"album","op":"is","value":4},{"field":"album","op":"is","value":2}]}}})"),
              parse(R"({"count":0})"));  // rating 5 and (itself or in Trip)
    EXPECT_EQ(r.error("album.setRules", R"({"id":4,"rules":{"ruleSet":{"match":"all","rules":[
        {"field":"rating","op":"contains","value":1}]}}})"),
              "invalid parameters for `album.setRules`: `rating` has no operator `contains`");
    // Adding or removing a rule field changes this number.
    EXPECT_EQ(r.ok("album.ruleFields").as_array().size(), 30u);
    EXPECT_EQ(r.ok("library.source", R"({"kind":"album","id":4})"), parse(R"({"count":0})"));
    EXPECT_EQ(r.ok("album.reorder", R"({"id":2,"parent":null})"), parse(R"({"changed":5})"));
    // The undo puts Trip back into the folder, which the parent check below relies on.
    EXPECT_EQ(r.ok("edit.undo"), parse(R"({"undone":"Reorder Album"})"));
    r.quit();

    engine::Session s;
    ASSERT_TRUE(s.open_library(lib.dir));
    ASSERT_TRUE(s.catalog().album(catalog::AlbumId{2}));
    EXPECT_EQ(s.catalog().album(catalog::AlbumId{2})->name, "Trip");
    EXPECT_EQ(s.catalog().album(catalog::AlbumId{2})->parent, catalog::AlbumId{1});
    EXPECT_EQ(s.catalog().album(catalog::AlbumId{2})->photos,
              (std::vector{catalog::PhotoId{1}, catalog::PhotoId{2}}));
    EXPECT_EQ(s.catalog().quick_collection(), catalog::AlbumId{3});
    ASSERT_TRUE(s.catalog().album(catalog::AlbumId{4})->smart);
    // The rule set accepted earlier is still there; the later one with the bad operator was
    // refused.
    EXPECT_TRUE(s.catalog().album(catalog::AlbumId{4})->smart->rule_set);
}

}  // namespace
}  // namespace vm::app::library_program_test

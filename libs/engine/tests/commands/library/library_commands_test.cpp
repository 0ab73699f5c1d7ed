/*
 * Runs the library, photo and album commands by name with JSON parameters and checks the reply,
 * the catalog, the selection and the undo stack. Most of the tests share a fixture that fills an
 * in-memory session with six photos and three albums, and their expected numbers follow from the
 * ratings, flags, labels and paths given there. Two large tables check refusals, which must change
 * nothing, and undo labels, which must match the steps pushed. The refusal table reuses one
 * session and so restores the selection after each row, while the undo table fills a new session
 * per row.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <catalog/forget.hpp>
#include <engine/commands/library/library.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "parse_json.hpp"
#include "run_command.hpp"
#include "session/catalog_in_place.hpp"
#include "session/change_queue.hpp"
#include "session/edit_state.hpp"
#include "session/open_library.hpp"

namespace vm::engine {
namespace {

namespace fs = std::filesystem;
using catalog::AlbumId;
using catalog::Op;
using catalog::PhotoId;
using test_json::parse;

// An in-memory session: photos 1..6 (captured in id order, so the default view is 6, 5, ... 1),
// photo 1 with two face boxes, album 1 "Trip" holding 1 and 2, folder 2, smart album 3 (rating at
// least 3). Photo 1 is active and selected.
// The snapshot with the album-id counter blanked: an id taken for a new album stays taken when the
// album is undone or refused (the counter is no operation).
std::string without_album_counter(const std::string& snapshot) {
    // Static, so the pattern is compiled once although the tables call this for row after row.
    // Snapshots that differ only in "next_album":4 and "next_album":5 both come out with
    // "next_album":_ and compare equal; any other difference still shows.
    static const std::regex counter("\"next_album\":[0-9]+");
    return std::regex_replace(snapshot, counter, "\"next_album\":_");
}

// These commands can draw an album id, and an undo doesn't give it back, so their snapshots after
// an undo are compared without the counter. album.toggleTarget belongs here because its first use
// makes the Quick Collection.
bool takes_album_id(std::string_view command) {
    return command == "album.create" || command == "album.createSmart" || command == "album.toggleTarget";
}

// Expects a fresh session: the ids are drawn from its counters, and the tests name photos 1 to 6
// and albums 1 to 3 as literals. A failed ASSERT in here returns from this function only, so the
// calling test goes on with a partly filled session.
void fill(Session& s) {
    {
        struct P {
            const char* path;
            std::uint8_t rating;
            catalog::Flag flag;
            std::optional<catalog::ColorLabel> label;
        };
        // Many expected results are read off this table. The six ratings 0, 3, 5, 1, 2, 4 are all
        // different, so a rating rule picks a known set: at least 3 gives photos 2, 3 and 6. Three
        // photos lie under /a, one in /b and two on the /Volumes/Card disk.
        const P photos[] = {
            {"/a/x/1.jpg", 0, catalog::Flag::None, std::nullopt},
            {"/a/x/2.jpg", 3, catalog::Flag::Pick, catalog::ColorLabel::Red},
            {"/a/y/3.jpg", 5, catalog::Flag::Reject, catalog::ColorLabel::Blue},
            {"/b/4.jpg", 1, catalog::Flag::None, std::nullopt},
            {"/Volumes/Card/DCIM/5.jpg", 2, catalog::Flag::Pick, catalog::ColorLabel::Red},
            {"/Volumes/Card/DCIM/6.jpg", 4, catalog::Flag::None, std::nullopt},
        };
        int n = 0;
        for (const P& p : photos) {
            ++n;
            PhotoId id = s.new_photo_id();
            auto photo =
                catalog::Photo::make(id, catalog::Source::file(p.path), fs::path(p.path).filename().string(),
                                     "jpeg", 6000, 4000, "2024-02-01T00:00:00");
            // One photo per day, from 2024-01-01 to 2024-01-06. The literal zero before the number
            // means this works for at most nine photos.
            photo.captured = fmt::format("2024-01-0{}T10:00:00", n);
            photo.rating = p.rating;
            photo.flag = p.flag;
            photo.label = p.label;
            // Photo 1 alone has a title, keywords and boxes. Its second box has no name, which is
            // the case where photo.removeRegion replies with null.
            if (n == 1) {
                photo.meta.title = "Harbour";
                photo.meta.keywords = {"Sky", "sea"};
                photo.meta.regions.push_back(
                    {{0.1, 0.1, 0.3, 0.3}, meta::RegionKind::face(), "Ana", std::nullopt});
                photo.meta.regions.push_back(
                    {{0.5, 0.5, 0.7, 0.7}, meta::RegionKind::pet(), std::nullopt, std::nullopt});
            }
            // The photo is moved into the operation, so its fields must be filled in before this
            // point.
            ASSERT_TRUE(s.apply_system(Op{Op::AddPhoto{std::move(photo)}}));
        }
        catalog::Album trip;
        // Ids are handed out in the order of these three blocks: Trip gets 1, Folder 2 and Good 3.
        // Swapping the blocks would break the tests that name those ids.
        trip.id = CatalogInPlace{s}.new_album_id();
        trip.name = "Trip";
        trip.photos = {PhotoId{1}, PhotoId{2}};
        trip.cover = PhotoId{1};
        ASSERT_TRUE(s.apply_system(Op{Op::AddAlbum{trip}}));
        catalog::Album folder;
        folder.id = CatalogInPlace{s}.new_album_id();
        folder.name = "Folder";
        folder.folder = true;
        ASSERT_TRUE(s.apply_system(Op{Op::AddAlbum{folder}}));
        catalog::Album smart;
        smart.id = CatalogInPlace{s}.new_album_id();
        smart.name = "Good";
        catalog::Filter rules;
        rules.rating = 3;
        smart.smart = std::make_shared<const catalog::Filter>(rules);
        ASSERT_TRUE(s.apply_system(Op{Op::AddAlbum{smart}}));
        // Commands called without `ids` act on the selection, so in the tests below they work on
        // photo 1 unless another selection is made first.
        s.select(Selection::single(PhotoId{1}));
    }
}

// GoogleTest builds a new fixture object for each test, so one test's edits don't reach the next.
class Library : public ::testing::Test {
  protected:
    void SetUp() override { fill(s); }

    // A failure is recorded but doesn't stop the test: the caller gets a null JSON value, and a
    // comparison with the expected reply then fails as well.
    json::Value run(std::string_view name, std::string_view params = "{}") {
        auto r = s.execute(name, parse(params));
        EXPECT_TRUE(r) << name << " " << params << ": " << (r ? "" : r.error().to_string());
        return r ? *r : json::Value();
    }
    // The reverse of run: the command has to fail. An unexpected success is recorded and gives an
    // empty text.
    std::string error(std::string_view name, std::string_view params = "{}") {
        auto r = s.execute(name, parse(params));
        EXPECT_FALSE(r) << name << " " << params;
        return r ? std::string() : r.error().to_string();
    }
    // Null when the catalog doesn't hold the id, which is how the tests check that a photo is gone
    // for good. A photo that is merely marked as deleted is still returned.
    std::shared_ptr<const catalog::Photo> photo(std::uint64_t id) { return s.catalog().photo(PhotoId{id}); }
    // Keeps the order of the selection, because the tests for ranges and toggling check the order
    // as well as the members.
    std::vector<std::uint64_t> selected() {
        std::vector<std::uint64_t> out;
        for (auto id : s.selection().ids) out.push_back(id.value);
        return out;
    }
    // Plain numbers instead of PhotoId let the tests compare with literals; no active photo gives
    // nullopt.
    std::optional<std::uint64_t> active() {
        return s.selection().active ? std::optional<std::uint64_t>(s.selection().active->value)
                                    : std::nullopt;
    }

    Session s;
};

// Every refusal and parameter error of the area: the exact text; catalog, undo stack, view and
// command journal stay as they were.
TEST_F(Library, RefusalsAndParameterErrorsChangeNothing) {
    // A null text means that the wording is left open and only the kind of error is checked. The
    // last field clears the selection before the command runs.
    struct Row {
        const char* command;
        const char* params;
        const char* text;
        bool empty_selection = false;
    };
    const std::string big_seed = "9007199254740992";
    const Row rows[] = {
        {"photo.rate", R"({"rating":3})",
         "command `photo.rate` is not available right now: no photos selected", true},
        {"photo.delete", "{}", "command `photo.delete` is not available right now: no photos selected", true},
        {"album.toggleTarget", R"({"ids":[1]})",
         "command `album.toggleTarget` is not available right now: no photos selected", true},
        {"photo.copyMetadata", "{}",
         "command `photo.copyMetadata` is not available right now: no photo selected", true},
        {"album.setCover", R"({"id":1,"photo":2})",
         "command `album.setCover` is not available right now: no photo selected", true},
        {"library.compact", "{}",
         "command `library.compact` is not available right now: no library is open (in-memory session)"},
        {"library.import", R"({"paths":[]})", "invalid parameters for `library.import`: no paths"},
        {"library.source", R"({"kind":"Picks"})",
         "invalid parameters for `library.source`: unknown source `Picks`"},
        {"library.source", R"({"kind":"album"})",
         "invalid parameters for `library.source`: missing album `id`"},
        {"library.source", R"({"kind":"album","id":2})",
         "invalid parameters for `library.source`: no such album"},
        {"library.source", R"({"kind":"libraryFolder","path":"  "})",
         "invalid parameters for `library.source`: libraryFolder needs the `path` of a folder from "
         "library.folders"},
        {"library.source", R"({"kind":"libraryFolder","path":"/"})",
         "invalid parameters for `library.source`: the startup disk's path covers every disk: choose a "
         "folder in it"},
        {"library.source", R"({"kind":"libraryFolder","path":"/c"})",
         "invalid parameters for `library.source`: /c: no photo in the library was imported from it"},
        {"library.filter", R"({"rating":"many"})", nullptr},
        {"library.removeFolder", "{}", "invalid parameters for `library.removeFolder`: missing `path`"},
        {"library.removeFolder", R"({"path":"/"})",
         "invalid parameters for `library.removeFolder`: choose a folder, not the whole startup disk"},
        {"library.removeFolder", R"({"path":"/Volumes/Card"})",
         "invalid parameters for `library.removeFolder`: /Volumes/Card is a whole disk or share: pass `disk: "
         "true` "
         "to remove everything on it"},
        {"library.removeFolder", R"({"path":"/c"})",
         "invalid parameters for `library.removeFolder`: /c: no photo in the library was imported from it"},
        {"library.sort", R"({"key":"size"})", nullptr},
        {"library.sort", R"({"group":"week"})",
         "invalid parameters for `library.sort`: group must be "
         "auto|none|day|month|year"},
        {"library.sort", R"({"seed":-1})",
         "invalid parameters for `library.sort`: seed must be an integer from 0 "
         "to 2^53 - 1"},
        {"library.shuffle", R"({"seed":9007199254740992})",
         "invalid parameters for `library.shuffle`: seed must be an integer from 0 to 2^53 - 1"},
        {"library.shuffle", R"({"seed":1.5})",
         "invalid parameters for `library.shuffle`: seed must be an integer from 0 to 2^53 - 1"},
        {"library.groups", R"({"by":"week"})",
         "invalid parameters for `library.groups`: by must be auto|none|day|month|year"},
        {"library.select", R"({"ids":[1,99]})", "no such photo PhotoId(99)"},
        {"library.select", R"({"ids":[1],"active":98})", "no such photo PhotoId(98)"},
        {"library.select", R"({"ids":[2],"mode":"Add"})",
         "invalid parameters for `library.select`: unknown mode `Add`"},
        {"library.selectBy", R"({"flag":null})",
         "invalid parameters for `library.selectBy`: flag is pick, reject or "
         "none"},
        {"library.selectBy", R"({"label":"Red"})",
         "invalid parameters for `library.selectBy`: unknown label `Red`"},
        {"library.selectBy", R"({"add":true})",
         "invalid parameters for `library.selectBy`: give flag, rating and/or "
         "label"},
        {"photo.rate", R"({"rating":"3"})", "invalid parameters for `photo.rate`: missing number `rating`"},
        {"photo.rate", R"({"rating":6})", "invalid parameters for `photo.rate`: rating must be 0..5"},
        {"photo.rate", R"({"rating":-1})", "invalid parameters for `photo.rate`: rating must be 0..5"},
        {"photo.rate", R"({"rating":3,"ids":[1,99]})", "no such photo PhotoId(99)"},
        {"photo.rotateRight", R"({"ids":[1,99,3]})", "no such photo PhotoId(99)"},
        {"photo.flag", R"({"flag":"maybe"})",
         "invalid parameters for `photo.flag`: flag must be pick|reject|none"},
        {"photo.label", R"({"label":"None"})", "invalid parameters for `photo.label`: unknown label"},
        {"photo.delete", R"({"ids":[2,99]})", "no such photo PhotoId(99)"},
        {"photo.deletePermanently", R"({"ids":[99]})", "no such photo PhotoId(99)"},
        {"photo.setMeta", R"({"ids":[99],"title":"T"})", "no such photo PhotoId(99)"},
        {"photo.setMeta", R"({"gps":"12.5"})",
         "invalid parameters for `photo.setMeta`: can't read `12.5` as coordinates (e.g. 51.5072, -0.1276)"},
        {"photo.setMeta", R"({"gps":" 91, 0"})",
         "invalid parameters for `photo.setMeta`: can't read ` 91, 0` as coordinates (e.g. 51.5072, "
         "-0.1276)"},
        {"photo.setMeta", R"({"gps":[91,0]})",
         "invalid parameters for `photo.setMeta`: gps is [latitude, longitude] "
         "in degrees"},
        {"photo.setMeta", R"({"gps":[1,2,3],"copyrightStatus":"nope"})",
         "invalid parameters for `photo.setMeta`: gps is \"lat, lon\", [lat, lon] or null"},
        {"photo.setMeta", R"({"copyrightStatus":"nope"})",
         "invalid parameters for `photo.setMeta`: copyrightStatus `nope`: unknown, copyrighted or "
         "publicDomain"},
        {"photo.pasteMetadata", "{}",
         "invalid parameters for `photo.pasteMetadata`: nothing copied "
         "(photo.copyMetadata)"},
        {"photo.removeRegion", R"({"index":-1})",
         "invalid parameters for `photo.removeRegion`: missing or invalid "
         "`index`"},
        {"photo.removeRegion", R"({"index":2})",
         "invalid parameters for `photo.removeRegion`: no such region"},
        {"photo.removeRegion", R"({"id":99,"index":0})", "no such photo PhotoId(99)"},
        {"photo.removeRegion", R"({"index":0})", "invalid parameters for `photo.removeRegion`: no photo",
         true},
        {"photo.setRegion", R"({"index":0})", "invalid parameters for `photo.setRegion`: missing `rect`"},
        {"photo.setRegion", R"({"index":0,"rect":{"x0":0,"y0":0,"x1":1,"y1":"1"}})",
         "invalid parameters for `photo.setRegion`: `rect.y1` must be a finite number"},
        {"photo.setRegion", R"({"index":0,"rect":5})",
         "invalid parameters for `photo.setRegion`: `rect.x0` must be a finite number"},
        {"photo.setRegion", R"({"index":0,"rect":{"x0":0.5,"y0":0,"x1":0.504,"y1":1}})",
         "invalid parameters for `photo.setRegion`: the box would be too small"},
        {"album.create", R"({"name":"   "})", "invalid parameters for `album.create`: empty name"},
        {"album.create", R"({"name":"A","parent":1})", "invalid: parent must be an existing folder"},
        {"album.rename", R"({"id":1})", "invalid parameters for `album.rename`: missing name"},
        {"album.rename", R"({"id":1.0,"name":"x"})",
         "invalid parameters for `album.rename`: missing album `id`"},
        {"album.delete", R"({"id":77})", "no such album AlbumId(77)"},
        {"album.reorder", R"({"id":77})", "invalid parameters for `album.reorder`: no such album"},
        {"album.reorder", R"({"id":1,"parent":"x"})",
         "invalid parameters for `album.reorder`: `parent` must be an album id or null"},
        {"album.reorder", R"({"id":1,"before":-1})",
         "invalid parameters for `album.reorder`: `before` must be an album id or null"},
        {"album.reorder", R"({"id":1,"before":2})",
         "invalid parameters for `album.reorder`: folders are placed among folders and albums among albums"},
        {"album.reorder", R"({"id":1,"parent":2,"before":3})",
         "invalid parameters for `album.reorder`: `before` is not inside that folder"},
        {"album.sort", R"({"parent":true})",
         "invalid parameters for `album.sort`: `parent` must be an album id or "
         "null"},
        {"album.addPhotos", R"({"id":3})",
         "invalid parameters for `album.addPhotos`: smart albums and folders can't "
         "hold photos"},
        {"album.addPhotos", R"({"id":77})", "invalid parameters for `album.addPhotos`: no such album"},
        {"album.addPhotos", R"({"id":1,"ids":[1,99]})", "no such photo PhotoId(99)"},
        {"album.toggleTarget", R"({"ids":[99,1]})", "no such photo PhotoId(99)"},
        {"album.removePhotos", R"({"id":3})",
         "invalid parameters for `album.removePhotos`: smart albums update automatically: change their "
         "rules"},
        {"album.setTarget", R"({"id":3})",
         "invalid parameters for `album.setTarget`: smart albums and folders can't "
         "hold photos"},
        {"album.setTarget", R"({"id":77})", "invalid parameters for `album.setTarget`: no such album"},
        {"album.createSmart", R"({"name":" "})", "invalid parameters for `album.createSmart`: empty name"},
        {"album.createSmart",
         R"({"rules":{"ruleSet":{"match":"all","rules":[{"field":"rating","op":"contains",
           "value":1}]}}})",
         "invalid parameters for `album.createSmart`: `rating` has no operator `contains`"},
        {"album.createSmart",
         R"({"rules":{"ruleSet":{"match":"any","rules":[{"field":"rating","op":"is","value":1},
           {"group":{"match":"all","rules":[{"field":"colour","op":"is","value":1},
           {"field":"flag","op":"gte","value":1}]}}]}}})",
         "invalid parameters for `album.createSmart`: unknown field `colour`"},
        {"album.setRules", R"({"id":1,"rules":{}})",
         "invalid parameters for `album.setRules`: not a smart album"},
        {"album.setRules", R"({"id":2,"rules":{}})",
         "invalid parameters for `album.setRules`: not a smart album"},
        {"album.setRules", R"({"rules":{}})", "invalid parameters for `album.setRules`: missing album `id`"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.command) + " " + row.params);
        Session& x = s;
        // The rows share one session, so a row that clears the selection must have it put back at
        // the end of the loop body.
        const Selection kept = x.selection();
        if (row.empty_selection) x.select(Selection{});
        // Taken after the optional clearing, so the later comparison is with the selection that
        // the command actually saw.
        const Selection before_sel = x.selection();
        const std::string snapshot = x.catalog().to_snapshot();
        const std::size_t undo = x.undo().size();
        const std::size_t journal = x.command_journal().size();
        const auto source = x.source();
        const auto filter = x.filter();
        const auto sort = x.sort();
        const auto target = x.target_album();
        const auto next_album = x.catalog().next_album;
        // The values above were copied before this call; a refusal has to leave every one of them
        // as it was.
        auto r = x.execute(row.command, parse(row.params));
        ASSERT_FALSE(r);
        if (row.text) {
            EXPECT_EQ(r.error().to_string(), row.text);
        } else {
            // For rows without a text, the kind still proves that the parameters were refused
            // rather than something failing later.
            EXPECT_EQ(r.error().kind(), EngineError::Kind::InvalidParams) << r.error().to_string();
        }
        // Blanked on both sides, because a row can use up an album id and fail afterwards; the
        // counter has its own check below.
        EXPECT_EQ(without_album_counter(x.catalog().to_snapshot()), without_album_counter(snapshot));
        EXPECT_EQ(x.undo().size(), undo);
        EXPECT_EQ(x.command_journal().size(), journal);
        EXPECT_EQ(x.selection(), before_sel);
        EXPECT_TRUE(x.source() == source);
        EXPECT_EQ(x.filter(), filter);
        EXPECT_EQ(x.sort(), sort);
        EXPECT_EQ(x.target_album(), target);
        // A flag left set by a refused command would carry over to whatever edit comes next.
        EXPECT_FALSE(ChangeQueue{x}.sidecars_kept());
        // Only a failed commit of a new album uses up an id.
        if (std::string_view(row.command) != "album.create") {
            EXPECT_EQ(x.catalog().next_album, next_album);
        }
        x.select(kept);
    }
}

// Every change of the area: its undo label(s), and undo then redo giving back the snapshots exactly.
// View-only commands push no step.
TEST_F(Library, UndoLabelsAndUndoRedoRestoreSnapshots) {
    struct Row {
        const char* command;
        const char* params;
        std::vector<std::string> labels;  // the new undo steps, oldest first; empty: none
    };
    // The pairs of similar rows show where a step is pushed. photo.rate with an empty id list
    // pushes none, while photo.flipVertical and photo.deletePermanently with an empty list push an
    // empty step. Setting a rating that is already there still counts as a step, and so does
    // album.move to the same parent, but album.reorder that changes no place does not.
    // album.toggleTarget pushes two steps when it has to make the Quick Collection first.
    const Row rows[] = {
        {"photo.rate", R"({"rating":4})", {"Set Rating"}},
        {"photo.rate", R"({"rating":0,"ids":[1]})", {"Set Rating"}},  // already 0: still a step
        {"photo.rate", R"({"rating":2,"ids":[]})", {}},
        {"photo.flag", R"({"flag":"REJECTED"})", {"Set Flag"}},
        {"photo.pick", "{}", {"Flag as Pick"}},
        {"photo.reject", "{}", {"Flag as Reject"}},
        {"photo.unflag", R"({"ids":[2]})", {"Unflag"}},
        {"photo.label", R"({"label":"PURPLE","ids":[1,4]})", {"Set Color Label"}},
        {"photo.rotateLeft", "{}", {"Rotate Left"}},
        {"photo.rotateRight", R"({"ids":[1,3]})", {"Rotate Right"}},
        {"photo.flipHorizontal", "{}", {"Flip"}},
        {"photo.flipVertical", R"({"ids":[]})", {"Flip"}},  // empty step
        {"photo.delete", R"({"ids":[2,3]})", {"Delete"}},
        {"photo.restore", R"({"ids":[2]})", {"Restore"}},
        {"photo.deletePermanently", R"({"ids":[1,1]})", {"Delete Permanently"}},
        {"photo.deletePermanently", R"({"ids":[]})", {"Delete Permanently"}},  // empty step
        {"photo.setMeta", R"({"title":"T","gps":"51.5072, -0.1276","addKeywords":["x"]})", {"Edit Info"}},
        {"photo.removeRegion", R"({"index":0})", {"Remove Face Box"}},
        {"photo.setRegion",
         R"({"index":1,"rect":{"x0":0.9,"y0":-0.2,"x1":0.2,"y1":0.4}})",
         {"Resize Face Box"}},
        {"library.removeFolder", R"({"path":"/a"})", {"Remove Folder from Library"}},
        {"album.create", R"({"name":" Best ","addSelected":true})", {"New Album"}},
        {"album.create", R"({"name":"F","folder":true,"parent":2})", {"New Folder"}},
        {"album.createSmart", R"({"name":"Picks","rules":{"flag":"pick"}})", {"New Smart Album"}},
        {"album.setRules", R"({"id":3,"rules":{"flag":"pick"}})", {"Edit Smart Album"}},
        {"album.rename", R"({"id":1,"name":""})", {"Rename Album"}},
        {"album.delete", R"({"id":1})", {"Delete Album"}},
        {"album.move", R"({"id":1,"parent":2})", {"Move Album"}},
        {"album.move", R"({"id":1,"parent":"x"})", {"Move Album"}},  // same parent: still a step
        {"album.reorder", R"({"id":1,"parent":2})", {"Reorder Album"}},
        {"album.addPhotos", R"({"id":1,"ids":[4,4]})", {"Add to Album"}},
        {"album.removePhotos", R"({"id":1,"ids":[1]})", {"Remove from Album"}},
        {"album.setCover", R"({"id":1,"photo":5})", {"Set Album Cover"}},
        {"album.toggleTarget", "{}", {"New Quick Collection", "Add to Target Album"}},
        {"album.clearQuick", "{}", {}},              // no Quick Collection yet
        {"library.emptyRecentlyDeleted", "{}", {}},  // nothing deleted
        {"library.source", R"({"kind":"picks"})", {}},
        {"library.filter", R"({"rating":2})", {}},
        {"library.clearFilter", "{}", {}},
        {"library.sort", R"({"key":"rating"})", {}},
        {"library.shuffle", "{}", {}},
        {"library.select", R"({"ids":[2,3]})", {}},
        {"library.selectAll", "{}", {}},
        {"library.selectNone", "{}", {}},
        {"library.selectBy", R"({"rating":3})", {}},
        {"library.next", "{}", {}},
        {"library.previous", "{}", {}},
        {"album.setTarget", R"({"id":1})", {}},
        {"album.sort", "{}", {}},
        {"album.reorder", R"({"id":1,"before":1})", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.command) + " " + row.params);
        // A new session per row, since these commands do change things and the literal ids must
        // mean the same in each row.
        Session x;
        fill(x);
        const std::string before = x.catalog().to_snapshot();
        // Steps are counted from here, so the check doesn't depend on whether filling the session
        // pushed some.
        const std::size_t depth = x.undo().size();
        auto r = x.execute(row.command, parse(row.params));
        ASSERT_TRUE(r) << r.error().to_string();
        // Has to be an ASSERT: the loop below indexes the undo stack by the number of labels and
        // would run past its end if steps were missing.
        ASSERT_EQ(x.undo().size(), depth + row.labels.size());
        for (std::size_t i = 0; i < row.labels.size(); ++i)
            EXPECT_EQ(x.undo()[depth + i].label, row.labels[i]);
        const std::string after = x.catalog().to_snapshot();
        if (row.labels.empty()) {
            EXPECT_EQ(after, before);
            continue;
        }
        // One undo per label, so the two steps of album.toggleTarget are both taken back before
        // the comparison.
        for (std::size_t i = 0; i < row.labels.size(); ++i) ASSERT_TRUE(x.execute("edit.undo", {}));
        if (takes_album_id(row.command)) {
            EXPECT_EQ(without_album_counter(x.catalog().to_snapshot()), without_album_counter(before));
        } else {
            EXPECT_EQ(x.catalog().to_snapshot(), before);
        }
        // Redo is compared with the counter included. The undo left the counter where the command
        // had put it, and redo brings the album back under its old id without drawing a new one.
        for (std::size_t i = 0; i < row.labels.size(); ++i) ASSERT_TRUE(x.execute("edit.redo", {}));
        EXPECT_EQ(x.catalog().to_snapshot(), after);
    }
}

TEST_F(Library, MarksCountTargetsAndAdvance) {
    // A fraction is cut off, so 5.7 becomes 5 and passes the 0..5 check. Photo 3 is named twice
    // but counted once, giving 2 changes.
    EXPECT_EQ(run("photo.rate", R"({"rating":5.7,"ids":[3,4,3]})"), parse(R"({"changed":2})"));
    EXPECT_EQ(photo(3)->rating, 5);
    // -0.5 is cut to 0 and accepted, while -1 is refused in the table above: the range is checked
    // on the cut number.
    EXPECT_EQ(run("photo.rate", R"({"rating":-0.5,"ids":[3]})"), parse(R"({"changed":1})"));
    EXPECT_EQ(photo(3)->rating, 0);
    run("photo.flag", R"({"flag":"","ids":[2]})");
    EXPECT_EQ(photo(2)->flag, catalog::Flag::None);
    // Leaving `label` out clears the color label that photo 2 starts with.
    run("photo.label", R"({"ids":[2]})");
    EXPECT_FALSE(photo(2)->label);
    // The view is 6, 5, 4, 3, 2, 1: advancing from 1 (the last) stays there; from 4 goes to 3.
    run("photo.rate", R"({"rating":1,"advance":true})");
    EXPECT_EQ(active(), 1u);
    s.select(Selection::single(PhotoId{4}));
    // The number 1 is not the JSON value true, so the photo is flagged but the selection stays on
    // 4.
    run("photo.flag", R"({"flag":"pick","advance":1})");
    EXPECT_EQ(active(), 4u);
    // With no photo to flag, `advance` still moves on, from 4 to 3 in the view.
    run("photo.flag", R"({"flag":"pick","ids":[],"advance":true})");
    EXPECT_EQ(active(), 3u);
    EXPECT_EQ(selected(), std::vector<std::uint64_t>{3});
    // photo.pick doesn't react to `advance`, unlike photo.flag: photo 3 stays active.
    run("photo.pick", R"({"advance":true})");
    EXPECT_EQ(active(), 3u);
}

TEST_F(Library, RotationIsMirrorAndQuarterTurns) {
    using geom::Orientation;
    struct Row {
        Orientation from, right, left;
    };
    // Follows how orientations combine: four of them are plain turns and four are mirrored.
    // Turning right leads round within each group, so Normal goes to Rotate90, and FlipH goes to
    // Transverse, FlipV, Transpose and back to FlipH.
    const Row rows[] = {
        {Orientation::Normal, Orientation::Rotate90, Orientation::Rotate270},
        {Orientation::FlipH, Orientation::Transverse, Orientation::Transpose},
        {Orientation::Rotate180, Orientation::Rotate270, Orientation::Rotate90},
        {Orientation::FlipV, Orientation::Transpose, Orientation::Transverse},
        {Orientation::Transpose, Orientation::FlipH, Orientation::FlipV},
        {Orientation::Rotate90, Orientation::Rotate180, Orientation::Normal},
        {Orientation::Transverse, Orientation::FlipV, Orientation::FlipH},
        {Orientation::Rotate270, Orientation::Normal, Orientation::Rotate180},
    };
    for (const Row& row : rows) {
        develop::DevelopSettings d;
        d.orientation = row.from;
        // An off-center crop, so that a rotation which wrongly turned the crop rectangle too would
        // change its numbers and be noticed.
        d.crop.geometry = geom::CropGeometry{geom::Rect{0.1, 0.2, 0.8, 0.9}, 0.0};
        ASSERT_TRUE(
            s.apply_system(Op{Op::SetDevelop{PhotoId{1}, catalog::make_settings(d), "x", std::nullopt}}));
        // Copies the boxes before the turn; like the crop, they must stay as they are when the
        // orientation changes.
        const auto regions = photo(1)->meta.regions;
        run("photo.rotateRight");
        EXPECT_EQ(photo(1)->develop->orientation, row.right);
        EXPECT_TRUE(photo(1)->develop->crop.geometry == d.crop.geometry);
        EXPECT_EQ(photo(1)->meta.regions, regions);
        // The photo's own history says "Rotate" for either direction, while the undo step names
        // the side.
        EXPECT_EQ(photo(1)->history.back().label, "Rotate");
        // The photo is already turned right once, so the first left turn brings it back to `from`
        // and the second gives the result expected in `left`.
        run("photo.rotateLeft");
        run("photo.rotateLeft");
        EXPECT_EQ(photo(1)->develop->orientation, row.left);
        run("photo.rotateRight");
        // The right turn above returned the photo to `from`; four more quarter turns make a full
        // circle and must end at the same orientation, mirrored or not.
        for (int i = 0; i < 4; ++i) run("photo.rotateRight");
        EXPECT_EQ(photo(1)->develop->orientation, row.from);
    }
    // Photo 1 comes before the unknown id, so the next check shows that a refused batch doesn't
    // flip its first members.
    EXPECT_EQ(test_commands::error_of(s, "photo.flipHorizontal", R"({"ids":[1,99]})"),
              "no such photo PhotoId(99)");
    EXPECT_FALSE(photo(1)->develop->crop.flip_h);
    EXPECT_EQ(run("photo.flipHorizontal", R"({"ids":[1]})"), parse(R"({"changed":1})"));
    EXPECT_TRUE(photo(1)->develop->crop.flip_h);
    EXPECT_EQ(photo(1)->history.back().label, "Flip");
    // Without `ids` this acts on photo 1, which is still selected. A second flip takes back the
    // first.
    run("photo.flipHorizontal");
    EXPECT_FALSE(photo(1)->develop->crop.flip_h);
}

TEST_F(Library, SelectionModes) {
    // The reply gives just the number selected, so each row also lists the exact order and the
    // active photo. `start` and `start_active` are the state before the command.
    struct Row {
        const char* params;
        std::vector<std::uint64_t> start;
        std::optional<std::uint64_t> start_active;
        std::vector<std::uint64_t> ids;
        std::optional<std::uint64_t> active;
    };
    // The view runs 6, 5, 4, 3, 2, 1. Toggling off the active photo 5 in {3, 5, 6} makes the last
    // one left, 6, active; toggling off the only photo leaves none. A range goes from the active
    // photo to the given one: from 2 to 5, with 1 and 2 already selected, it keeps those in front
    // and appends 5, 4, 3 in view order without repeating 2. Adding photos keeps the old active
    // one.
    const Row rows[] = {
        {R"({"ids":[3,3]})", {1}, 1, {3}, 3},  // each photo once, at its first place
        {R"({"ids":[],"active":5})", {1}, 1, {}, 5},
        {R"({})", {1}, 1, {}, std::nullopt},
        {R"({"ids":[3,1,3],"mode":"add"})", {1}, 1, {1, 3}, 1},
        {R"({"ids":[5],"mode":"toggle"})", {3, 5, 6}, 5, {3, 6}, 6},
        {R"({"ids":[4],"mode":"toggle"})", {3, 5}, 5, {3, 5, 4}, 4},
        {R"({"ids":[1],"mode":"toggle"})", {1}, 1, {}, std::nullopt},
        {R"({"ids":[2,2],"mode":"toggle"})", {1}, 1, {1, 2}, 2},  // toggled once
        {R"({"ids":[4],"mode":"range"})", {6}, 6, {6, 5, 4}, 4},
        {R"({"ids":[5],"mode":"range"})", {1, 2}, 2, {1, 2, 5, 4, 3}, 5},
        {R"({"ids":[],"mode":"range"})", {1}, 1, {1}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.params);
        Selection start;
        for (auto id : row.start) start.ids.push_back(PhotoId{id});
        if (row.start_active) start.active = PhotoId{*row.start_active};
        s.select(std::move(start));
        // Set again for each row, because library.select is expected to drop the active mask in
        // every mode, even when the photos stay the same.
        EditState{s}.set_active_mask(3);
        // In the fmt string doubled braces stand for single ones, so one selected photo gives
        // {"selected":1}.
        EXPECT_EQ(run("library.select", row.params),
                  parse(fmt::format(R"({{"selected":{}}})", row.ids.size())));
        EXPECT_EQ(selected(), row.ids);
        EXPECT_EQ(active(), row.active);
        EXPECT_FALSE(s.active_mask());
    }
    // Range when the active photo is not in view: the first id alone.
    run("library.source", R"({"kind":"picks"})");  // 5, 2 in view
    // Photo 1 isn't a pick, so the range has no starting point in this view.
    s.select(Selection::single(PhotoId{1}));
    run("library.select", R"({"ids":[2],"mode":"range"})");
    EXPECT_EQ(selected(), std::vector<std::uint64_t>{2});
}

TEST_F(Library, SelectAllNoneByAndStep) {
    EXPECT_EQ(run("library.selectAll"), parse(R"({"selected":6})"));
    EXPECT_EQ(active(), 1u);
    // Selecting none doesn't empty the selection: the active photo remains as the sole member.
    run("library.selectNone");
    EXPECT_EQ(selected(), std::vector<std::uint64_t>{1});
    struct Row {
        const char* params;
        std::vector<std::uint64_t> ids;
    };
    // Each row starts from photos 2 and 5. A rating of 9 acts as 5 and finds photo 3. The unknown
    // operator `lt` is taken as "at least", so a rating of 3 gives 6, 3, 2. `rating2` has no
    // effect with `eq`, and a rating given as a string is ignored, which leaves the flag alone to
    // decide. With `add`, the old photos stay in front and 3 follows.
    const Row rows[] = {
        {R"({"rating":9})", {3}},
        {R"({"rating":3,"ratingOp":"lt"})", {6, 3, 2}},
        {R"({"rating":2,"ratingOp":"lte"})", {5, 4, 1}},
        {R"({"rating":2,"ratingOp":"eq","rating2":1})", {5}},
        {R"({"label":"none"})", {6, 4, 1}},
        {R"({"flag":"pick","label":"red"})", {5, 2}},
        {R"({"flag":"none","rating":"3"})", {6, 4, 1}},
        {R"({"flag":"reject","add":true})", {2, 5, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.params);
        s.select(Selection{{PhotoId{2}, PhotoId{5}}, PhotoId{5}});
        EXPECT_EQ(run("library.selectBy", row.params),
                  parse(fmt::format(R"({{"selected":{}}})", row.ids.size())));
        EXPECT_EQ(selected(), row.ids);
    }
    EXPECT_EQ(active(), 5u);  // still in the list
    // With nothing selected, a step starts at the first photo in view, 6. Going back from there
    // stays on it, with no wrap to the end.
    s.select(Selection{});
    EXPECT_EQ(run("library.previous"), parse(R"({"active":6})"));
    EXPECT_EQ(run("library.previous"), parse(R"({"active":6})"));
    // Steps from the active photo 2, not from the first one selected, and leaves a single photo
    // selected.
    s.select(Selection{{PhotoId{1}, PhotoId{2}}, PhotoId{2}});
    EXPECT_EQ(run("library.next"), parse(R"({"active":1})"));
    EXPECT_EQ(run("library.next"), parse(R"({"active":1})"));
    EXPECT_EQ(selected(), std::vector<std::uint64_t>{1});
    // With nothing in view there is no photo to go to, and the reply is null instead of an error.
    run("library.filter", R"({"text":"nothing-matches-this"})");
    EXPECT_EQ(run("library.next"), json::Value());
}

TEST_F(Library, SourceFilterAndFolders) {
    EXPECT_EQ(run("library.source", R"({"kind":"picks"})"), parse(R"({"count":2})"));
    EXPECT_EQ(active(), 5u);  // 1 left the view: the first photo in view
    EXPECT_EQ(selected(), std::vector<std::uint64_t>{5});
    // Photo 2, rated 3, belongs to smart album 3, and photo 1 does not. As the active photo stays
    // in view, the whole selection is kept, including photo 1.
    s.select(Selection{{PhotoId{2}, PhotoId{1}}, PhotoId{2}});
    run("library.source", R"({"kind":"album","id":3})");  // a smart album is a source
    EXPECT_EQ(selected(), (std::vector<std::uint64_t>{2, 1}));
    // Without `kind` the source is the whole library again.
    EXPECT_EQ(run("library.source"), parse(R"({"count":6})"));
    // Photos 2 and 5 are the picks, rated 3 and 2, so both pass a minimum of 2.
    EXPECT_EQ(run("library.filter", R"({"flag":"pick","rating":2,"text":"jpg"})"), parse(R"({"count":2})"));
    // Null takes away just the flag; the other keys stay. The minimum rating of 2 now finds photos
    // 2, 3, 5 and 6.
    EXPECT_EQ(run("library.filter", R"({"flag":null})"), parse(R"({"count":4})"));
    EXPECT_EQ(s.filter().rating, 2);
    // A blank path counts as no folder, unlike in library.source, where it is refused.
    run("library.filter", R"({"libraryFolder":"  "})");
    EXPECT_FALSE(s.filter().library_folder);
    run("library.clearFilter");
    EXPECT_EQ(s.filter(), catalog::Filter{});
    EXPECT_EQ(run("library.source", R"({"kind":"libraryFolder","path":"/a"})"), parse(R"({"count":3})"));
    EXPECT_EQ(
        error("library.filter", R"({"libraryFolder":"/b"})"),
        "invalid parameters for `library.filter`: a folder is already shown (library.source): show another "
        "source first");
    const json::Value tree = run("library.folders");
    ASSERT_TRUE(tree.is_array());
    EXPECT_FALSE(tree.as_array().empty());
    // Removing the shown folder falls back to all photos with the first one active.
    EXPECT_EQ(run("library.removeFolder", R"({"path":"/a/"})"), parse(R"({"removed":3})"));
    EXPECT_EQ(s.source().kind, LibrarySource::Kind::All);
    EXPECT_FALSE(s.library_folder());
    // With /a gone the view starts at photo 6, and the selection moves there.
    EXPECT_EQ(selected(), std::vector<std::uint64_t>{6});
    // The same path is refused in the table above without `disk`; with it, both photos on the card
    // are removed.
    EXPECT_EQ(run("library.removeFolder", R"({"path":"/Volumes/Card","disk":true})"),
              parse(R"({"removed":2})"));
    // Removal marks the photos as deleted and keeps them in the catalog, so photo 5 can still be
    // looked up.
    EXPECT_TRUE(photo(5)->deleted);
}

TEST_F(Library, SortShuffleAndGroups) {
    run("library.sort", R"({"key":"random"})");
    const std::uint64_t drawn = s.sort().seed;
    // A drawn seed is not zero and stays below 2^53, the range in which a JSON number held as a
    // double keeps every integer exact.
    EXPECT_NE(drawn, 0u);
    EXPECT_LT(drawn, std::uint64_t{1} << 53);
    // Setting the random order again keeps the seed, so changing the grouping or direction doesn't
    // reshuffle. Group names are read in either case.
    run("library.sort", R"({"key":"random","group":"MONTH","ascending":true})");
    EXPECT_EQ(s.sort().seed, drawn);
    EXPECT_EQ(s.sort().group, catalog::GroupBy::Month);
    EXPECT_TRUE(s.sort().ascending);
    run("library.shuffle");
    EXPECT_NE(s.sort().seed, drawn);
    // 2^53 - 1 is the largest seed taken; one more is refused in the table of errors.
    run("library.shuffle", R"({"seed":9007199254740991})");
    EXPECT_EQ(s.sort().seed, 9007199254740991u);
    EXPECT_EQ(run("library.groups"), json::Value(json::Array{}));  // random order: no date headers
    // `off` is accepted as another word for no grouping, though the error text lists just `none`.
    run("library.sort", R"({"key":"captureDate","group":"off"})");
    EXPECT_EQ(s.sort().group, catalog::GroupBy::None);
    EXPECT_EQ(run("library.groups"), json::Value(json::Array{}));
    // `by` overrides the sort's own grouping, which is none here. The photos were taken on six
    // days of one month, so months give one run of 6 and days give six runs.
    const json::Value runs = run("library.groups", R"({"by":"month"})");
    ASSERT_EQ(runs.as_array().size(), 1u);
    EXPECT_EQ(runs.as_array()[0].find("count")->as_u64(), 6u);
    EXPECT_EQ(run("library.groups", R"({"by":"day"})").as_array().size(), 6u);
}

TEST_F(Library, DeletionMovesTheSelection) {
    // Photo 6 is first in view, so deleting it moves the selection to the next one, 5.
    s.select(Selection::single(PhotoId{6}));
    EXPECT_EQ(run("photo.delete"), parse(R"({"changed":1})"));
    EXPECT_EQ(selected(), std::vector<std::uint64_t>{5});
    run("photo.delete", R"({"ids":[6]})");  // already deleted: still counted
    // Restoring doesn't move the selection back to the restored photo.
    EXPECT_EQ(run("photo.restore", R"({"ids":[6]})"), parse(R"({"changed":1})"));
    EXPECT_EQ(selected(), std::vector<std::uint64_t>{5});
    run("photo.delete", R"({"ids":[1,2]})");
    // Photo 6 was restored above, so 1 and 2 are the photos left to delete for good.
    EXPECT_EQ(run("library.emptyRecentlyDeleted"), parse(R"({"deleted":2})"));
    EXPECT_FALSE(photo(1));
    EXPECT_TRUE(s.catalog().album(AlbumId{1})->photos.empty());
    // Deleting for good clears the selection. The end of this test shows the same with photo 3
    // selected and photo 4 deleted.
    EXPECT_TRUE(s.selection().ids.empty());
    EXPECT_FALSE(s.selection().active);
    ASSERT_TRUE(s.execute("edit.undo", {}));
    EXPECT_TRUE(photo(1));
    // The undo brings back the album's members in their old order as well as the photos.
    EXPECT_EQ(s.catalog().album(AlbumId{1})->photos, (std::vector<PhotoId>{PhotoId{1}, PhotoId{2}}));
    s.select(Selection::single(PhotoId{3}));
    EXPECT_EQ(run("photo.deletePermanently", R"({"ids":[4,4]})"), parse(R"({"deleted":1})"));
    EXPECT_FALSE(photo(4));
    EXPECT_FALSE(s.selection().active);
}

TEST_F(Library, MetadataEditCopyAndPaste) {
    run("photo.setMeta", R"({"keywords":["A","sky"],"addKeywords":["SKY","b"],"removeKeywords":["a"],
        "title":null,"caption":"","copyrightStatus":" Public-Domain ","gps":"33.86 S, 151.2 E"})");
    // Refers into the photo as it is at this point. The checks after the next edit call photo(1)
    // again instead of using m.
    const catalog::Meta& m = photo(1)->meta;
    EXPECT_EQ(m.keywords, (std::vector<std::string>{"sky", "b"}));
    EXPECT_EQ(m.title, "Harbour");
    EXPECT_EQ(m.copyright_status, catalog::CopyrightStatus::PublicDomain);
    ASSERT_TRUE(m.gps);
    EXPECT_DOUBLE_EQ(m.gps->first, -33.86);
    EXPECT_DOUBLE_EQ(m.gps->second, 151.2);
    run("photo.setMeta", R"({"gps":"  "})");
    EXPECT_FALSE(photo(1)->meta.gps);
    // The limits themselves are valid: -90 and 180 are accepted, while 91 is refused in the error
    // table.
    run("photo.setMeta", R"({"gps":[-90, 180]})");
    EXPECT_EQ(photo(1)->meta.gps, (std::pair{-90.0, 180.0}));
    run("photo.setMeta", R"({"gps":null})");
    EXPECT_FALSE(photo(1)->meta.gps);

    const json::Value copied = run("photo.copyMetadata");
    // Fields without a value are copied too, such as the empty altText below, so the count doesn't
    // depend on what the photo has.
    EXPECT_EQ(copied.as_object().size(), 14u);
    EXPECT_EQ(*copied.find("copyrightStatus"), json::Value("publicDomain"));
    EXPECT_EQ(*copied.find("keywords"), parse(R"(["sky","b"])"));
    EXPECT_EQ(*copied.find("altText"), json::Value(""));
    run("photo.setMeta", R"({"ids":[4],"gps":"1, 2","title":"Four"})");
    s.select(Selection::single(PhotoId{4}));
    // `fields` limits the paste to keywords, so the title "Four" survives. The single `id` is not
    // what chooses the target: the selected photo 4 changes.
    EXPECT_EQ(run("photo.pasteMetadata", R"({"fields":["keywords"],"id":5})"), parse(R"({"changed":1})"));
    EXPECT_EQ(photo(4)->meta.keywords, (std::vector<std::string>{"sky", "b"}));
    EXPECT_EQ(photo(4)->meta.title, "Four");
    // Without `fields` the other copied values go along as well, and `ids` takes the place of the
    // selection.
    EXPECT_EQ(run("photo.pasteMetadata", R"({"ids":[5,6]})"), parse(R"({"changed":2})"));
    EXPECT_EQ(photo(6)->meta.title, "Harbour");
    EXPECT_EQ(photo(6)->meta.copyright_status, catalog::CopyrightStatus::PublicDomain);
    EXPECT_EQ(photo(4)->meta.gps, (std::pair{1.0, 2.0}));  // never pasted
    EXPECT_EQ(s.command_journal().back().command, "photo.pasteMetadata");
}

TEST(LibraryGps, CoordinatesReadAsDegreesMinutesSeconds) {
    struct Row {
        const char* text;
        std::optional<std::pair<double, double>> pos;
    };
    // Degrees, minutes and seconds add up as d + m/60 + s/3600, so 48°51'24" is about 48.857. S
    // and W make a value negative, in either case, and the letter can also part the two numbers,
    // as in `33.86 s151.2 w`. Refused are a single number, a number with two points, more than
    // three numbers for one coordinate, text without a number, and values beyond 90 or 180.
    const Row rows[] = {
        {"51.5072, -0.1276", std::pair{51.5072, -0.1276}},
        {"-33.86 151.2", std::pair{-33.86, 151.2}},
        {"48°51'24\"N 2°21'3\"E", std::pair{48.0 + 51.0 / 60 + 24.0 / 3600, 2.0 + 21.0 / 60 + 3.0 / 3600}},
        {"33.86 s151.2 w", std::pair{-33.86, -151.2}},
        {"40\xe2\x80\x83-74", std::pair{40.0, -74.0}},  // an em space separates
        {"12.5", std::nullopt},
        {"1.2.3, 4", std::nullopt},
        {"1 2 3 4, 5", std::nullopt},
        {"north, 5", std::nullopt},
        {"90.5, 0", std::nullopt},
        {"0, -180.01", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        auto got = cmd::library::parse_gps(row.text);
        // An ASSERT, so that the row's position is known to be there when it is read below.
        ASSERT_EQ(got.has_value(), row.pos.has_value());
        if (got) {
            // Compared with a small tolerance, because adding up the minutes and seconds can round
            // differently in the last digits.
            EXPECT_NEAR(got->first, row.pos->first, 1e-12);
            EXPECT_NEAR(got->second, row.pos->second, 1e-12);
        }
    }
    // Splits one coordinate into its numbers and skips signs and letters between them. Text
    // without digits gives an empty list, which is a different result from the nullopt for a lone
    // point in `1 . 2`.
    EXPECT_EQ(cmd::library::coordinate_numbers("48°51'24.5\"N"), (std::vector<double>{48, 51, 24.5}));
    EXPECT_EQ(cmd::library::coordinate_numbers("2,35"), (std::vector<double>{2, 35}));
    EXPECT_EQ(cmd::library::coordinate_numbers("N"), std::vector<double>{});
    EXPECT_FALSE(cmd::library::coordinate_numbers("1 . 2"));
}

TEST_F(Library, FaceBoxesAreOrderedClampedAndSkipTheSidecar) {
    // The corners come in swapped and partly outside: x 0.9 and 0.2 are put in order, and y -0.2
    // is raised to 0. The reply gives the box as it was stored.
    EXPECT_EQ(run("photo.setRegion", R"({"index":1,"rect":{"x0":0.9,"y0":-0.2,"x1":0.2,"y1":0.4}})"),
              parse(R"({"rect":{"x0":0.2,"y0":0.0,"x1":0.9,"y1":0.4}})"));
    EXPECT_EQ(photo(1)->meta.regions[1].rect, (geom::Rect{0.2, 0.0, 0.9, 0.4}));
    // Resizing changes the rectangle and leaves the kind of box as it was.
    EXPECT_EQ(photo(1)->meta.regions[1].kind, meta::RegionKind::pet());
    EXPECT_FALSE(ChangeQueue{s}.sidecars_kept());  // cleared by the outermost run
    // A box 0.01 wide is still taken; the table of errors has one 0.004 wide that is refused.
    run("photo.setRegion", R"({"id":1,"index":0,"rect":{"x0":0.5,"y0":0.5,"x1":0.51,"y1":0.6}})");
    EXPECT_EQ(run("photo.removeRegion", R"({"index":0})"), parse(R"({"removed":"Ana"})"));
    // Indices close up after a removal, so the unnamed pet box is at 0 now and the reply has no
    // name to give.
    EXPECT_EQ(run("photo.removeRegion", R"({"index":0})"), parse(R"({"removed":null})"));
    // Two undos for the two removals; the resized boxes before them stay resized.
    ASSERT_TRUE(s.execute("edit.undo", {}));
    ASSERT_TRUE(s.execute("edit.undo", {}));
    ASSERT_EQ(photo(1)->meta.regions.size(), 2u);
    EXPECT_EQ(photo(1)->meta.regions[0].name, "Ana");
    // The flag is set inside the run that removes the box.
    auto seen = s.run_command("probe", std::nullopt, [](Session& x) -> CommandResult {
        // Runs nested inside the probe command, so the flag can be read before the outermost run
        // ends and clears it. Reading it after a plain execute would show false either way.
        auto r = x.execute("photo.removeRegion", parse(R"({"index":0})"));
        return json::Value(r && ChangeQueue{x}.sidecars_kept());
    });
    EXPECT_EQ(*seen, json::Value(true));
    EXPECT_FALSE(ChangeQueue{s}.sidecars_kept());
}

TEST_F(Library, AlbumOrderCoversAndTargets) {
    // Moving album 1 into folder 2 that holds three unpositioned albums: one move and four positions.
    for (const char* name : {"c", "a", "b"})
        run("album.create", fmt::format(R"({{"name":"{}","parent":2}})", name));
    EXPECT_EQ(run("album.reorder", R"({"id":1,"parent":2})"), parse(R"({"changed":5})"));
    // The album is already last in that folder and the positions are set, so nothing is left to
    // change.
    EXPECT_EQ(run("album.reorder", R"({"id":1,"parent":2})"), parse(R"({"changed":0})"));
    std::vector<std::string> names;
    for (const auto* a : s.catalog().album_children(AlbumId{2})) names.push_back(a->name);
    // The three albums were created as c, a, b and had no positions, so they go by name; Trip is
    // put after them.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "Trip"}));
    // Ids follow creation: c is 4, a is 5, b is 6. Moving Trip to the front shifts all four
    // positions, with no change of parent this time.
    EXPECT_EQ(run("album.reorder", R"({"id":1,"before":5})"), parse(R"({"changed":4})"));  // before "a"
    EXPECT_EQ(run("album.sort", R"({"parent":2})"), parse(R"({"changed":4})"));
    EXPECT_EQ(run("album.sort", R"({"parent":2})"), parse(R"({"changed":0})"));
    // A folder without `before` goes after the other folders.
    const auto f1 = run("album.create", R"({"name":"F1","folder":true})").find("id")->as_u64();
    const auto f2 =
        run("album.create", R"({"name":"F2","folder":true,"addSelected":true})").find("id")->as_u64();
    // A folder can't hold photos, so `addSelected` is ignored rather than refused.
    EXPECT_TRUE(s.catalog().album(AlbumId{f2})->photos.empty());
    run("album.reorder", fmt::format(R"({{"id":{},"parent":null}})", f1));
    std::vector<std::string> top;
    for (const auto* a : s.catalog().album_children(std::nullopt)) top.push_back(a->name);
    // Folders come before albums at the top level, so F1 goes behind Folder but stays ahead of the
    // smart album Good.
    EXPECT_EQ(top, (std::vector<std::string>{"F2", "Folder", "F1", "Good"}));

    // A repeated id is added once, and a photo that is already in the album adds nothing.
    EXPECT_EQ(run("album.addPhotos", R"({"id":1,"ids":[4,4]})"), parse(R"({"added":1})"));
    EXPECT_EQ(run("album.addPhotos", R"({"id":1,"ids":[4]})"), parse(R"({"added":0})"));
    run("album.removePhotos", R"({"id":1,"ids":[1]})");
    EXPECT_EQ(s.catalog().album(AlbumId{1})->cover, PhotoId{1});  // the cover stays
    // A photo the catalog does not hold is refused, as the other album commands refuse it.
    EXPECT_EQ(test_commands::error_of(s, "album.setCover", R"({"id":1,"photo":99})"),
              "no such photo PhotoId(99)");
    // The string "4" is not turned into a number, although photo 4 exists.
    EXPECT_EQ(test_commands::error_of(s, "album.setCover", R"({"id":1,"photo":"4"})"),
              R"(invalid parameters for `album.setCover`: `photo` must be a photo id, not "4")");
    EXPECT_EQ(s.catalog().album(AlbumId{1})->cover, PhotoId{1});
    run("album.setCover", R"({"id":1,"photo":2})");
    EXPECT_EQ(s.catalog().album(AlbumId{1})->cover, PhotoId{2});

    // The Quick Collection: made on first use, toggled, cleared.
    s.select(Selection{{PhotoId{3}, PhotoId{4}}, PhotoId{4}});
    // Neither photo is in the collection yet, so both are added. The reply carries the new album's
    // id, which the lines below use.
    const json::Value first = run("album.toggleTarget");
    const auto quick = first.find("album")->as_u64();
    EXPECT_EQ(first, parse(fmt::format(R"({{"added":true,"album":{},"count":2,"name":"Quick Collection"}})",
                                       quick)));
    // The newest step is last on the stack: the collection is made first and filled second.
    EXPECT_EQ(s.undo().back().label, "Add to Target Album");
    EXPECT_EQ(s.undo()[s.undo().size() - 2].label, "New Quick Collection");
    // Photo 3 is in the collection already, so the same command now takes it out and reports
    // `added` as false.
    EXPECT_EQ(run("album.toggleTarget", R"({"ids":[3]})").find("added")->as_bool(), false);
    EXPECT_EQ(s.undo().back().label, "Remove from Target Album");
    // With 3 gone, photo 4 is the one left and serves as the cover.
    EXPECT_EQ(s.catalog().album(AlbumId{quick})->cover, PhotoId{4});
    EXPECT_EQ(run("album.toggleTarget", R"({"ids":[]})").find("added")->as_bool(), true);
    EXPECT_EQ(run("album.setTarget", R"({"id":1})"), parse(R"({"target":1})"));
    EXPECT_EQ(run("album.toggleTarget", R"({"ids":[6]})").find("album")->as_u64(), 1u);
    run("album.delete", R"({"id":1})");
    // The chosen target no longer exists, so the command falls back to the existing Quick
    // Collection instead of making another.
    EXPECT_EQ(run("album.toggleTarget", R"({"ids":[6]})").find("album")->as_u64(), quick);
    // The first undo takes back the toggle on the collection, the second the deletion of album 1.
    ASSERT_TRUE(s.execute("edit.undo", {}));
    ASSERT_TRUE(s.execute("edit.undo", {}));  // the album is back: it is the target again
    EXPECT_EQ(run("album.toggleTarget", R"({"ids":[5]})").find("album")->as_u64(), 1u);
    EXPECT_EQ(run("album.setTarget", R"({"id":null})"), parse(R"({"target":null})"));
    const std::size_t depth = s.undo().size();
    run("album.clearQuick");
    EXPECT_EQ(s.undo().size(), depth + 1);
    // Clearing empties the collection and keeps the album itself.
    EXPECT_TRUE(s.catalog().album(AlbumId{quick})->photos.empty());
    // Deleting the album the browser shows falls back to all photos.
    run("library.source", R"({"kind":"album","id":1})");
    run("album.delete", R"({"id":1})");
    EXPECT_EQ(s.source().kind, LibrarySource::Kind::All);
}

TEST_F(Library, SmartAlbumsRulesAndViews) {
    // Without rules: the current view (picks under a text filter).
    run("library.source", R"({"kind":"picks"})");
    run("library.filter", R"({"text":"jpg"})");
    const json::Value made = run("album.createSmart", R"({"name":"  View "})");
    const AlbumId id{made.find("id")->as_u64()};
    EXPECT_EQ(made.find("count")->as_u64(), 2u);
    const catalog::Album* album = s.catalog().album(id);
    EXPECT_EQ(album->name, "View");
    // The source was turned into a rule: showing picks becomes a flag in the album's filter, next
    // to the text from the view.
    EXPECT_EQ(album->smart->flag, catalog::Flag::Pick);
    EXPECT_EQ(album->smart->text, "jpg");
    // While a smart album is shown, its rules with the view filter's keys laid over them.
    run("library.source", R"({"kind":"album","id":3})");
    run("library.filter", R"({"text":"","label":"red"})");
    // The rating comes from album 3 and the label from the view filter, so both have to be met.
    const catalog::Filter over = s.view_rules();
    EXPECT_EQ(over.rating, 3);
    EXPECT_EQ(over.label, catalog::ColorLabel::Red);
    const json::Value plain = run("album.createSmart");
    EXPECT_EQ(plain.find("count")->as_u64(), 1u);  // red and rated 3 or more: photo 2
    // A name is optional here and has a default, while a blank name that is given is refused in
    // the error table.
    EXPECT_EQ(s.catalog().album(AlbumId{plain.find("id")->as_u64()})->name, "Smart Album");

    // Rules given without `replace` are laid over the old ones. The minimum rating of 3 stays, so
    // a reject flag leaves photo 3 alone; dropping the flag again gives 2, 3 and 6; adding the
    // folder /a leaves 2 and 3.
    EXPECT_EQ(run("album.setRules", R"({"id":3,"rules":{"flag":"reject"}})"), parse(R"({"count":1})"));
    EXPECT_EQ(run("album.setRules", R"({"id":3,"rules":{"flag":null}})"), parse(R"({"count":3})"));
    EXPECT_EQ(run("album.setRules", R"({"id":3,"rules":{"libraryFolder":"/a"}})"), parse(R"({"count":2})"));
    // With `replace` the old rating goes, but the folder is kept: at least 1 within /a is photos 2
    // and 3, as photo 1 has no rating and photo 4 lies in /b.
    EXPECT_EQ(run("album.setRules", R"({"id":3,"replace":true,"rules":{"rating":1}})"),
              parse(R"({"count":2})"));
    EXPECT_EQ(s.catalog().album(AlbumId{3})->smart->library_folder, "/a");
    // `rules` absent keeps the rules (after `replace`, the empty filter with the folder); null is no filter.
    EXPECT_EQ(run("album.setRules", R"({"id":3})"), parse(R"({"count":2})"));
    // No rules remain apart from the folder, so the three photos under /a count.
    EXPECT_EQ(run("album.setRules", R"({"id":3,"replace":true})"), parse(R"({"count":3})"));
    EXPECT_EQ(s.catalog().album(AlbumId{3})->smart->rating, 0);
    // rfind with position 0 can match only at the start, so 0 means that the text begins with this
    // prefix. The rest of the wording is left open.
    EXPECT_EQ(error("album.setRules", R"({"id":3,"rules":null})")
                  .rfind("invalid parameters for `album.setRules`: ", 0),
              0u);
    EXPECT_EQ(error("album.createSmart", R"({"rules":null})")
                  .rfind("invalid parameters for `album.createSmart`: ", 0),
              0u);
    // `fromView` ignores `rules` and `replace`.
    run("library.source", R"({"kind":"recentlyDeleted"})");
    run("library.clearFilter");
    run("album.setRules", R"({"id":3,"fromView":true,"rules":{"rating":5},"replace":true})");
    // The view shows recently deleted photos, yet that part is not taken over into the album's
    // rules. The rating of 5 given in `rules` isn't either.
    EXPECT_FALSE(s.catalog().album(AlbumId{3})->smart->deleted);
    EXPECT_EQ(s.catalog().album(AlbumId{3})->smart->rating, 0);
}

TEST_F(Library, SmartAlbumsNamingThemselvesCountWithoutHanging) {
    // Album 3 names itself; a new album and album 3 name each other.
    run("album.setRules", R"({"id":3,"replace":true,"rules":{"ruleSet":{"match":"any",
        "rules":[{"field":"album","op":"is","value":3},{"field":"rating","op":"is","value":5}]}}})");
    // The rule is "in album 3 or rated exactly 5". Naming itself adds no photo, so photo 3 is the
    // single match.
    EXPECT_EQ(run("album.setRules", R"({"id":3,"rules":{}})"), parse(R"({"count":1})"));
    const json::Value made = run("album.createSmart", R"({"rules":{"ruleSet":{"match":"all",
        "rules":[{"field":"album","op":"is","value":3}]}}})");
    const auto other = made.find("id")->as_u64();
    // Closes the circle: the new album already names album 3, and now album 3 names it back.
    // Braces are doubled because the text goes through fmt.
    run("album.setRules",
        fmt::format(R"({{"id":3,"rules":{{"ruleSet":{{"match":"any","rules":[{{"field":"album","op":"is",
        "value":{}}},{{"field":"rating","op":"is","value":5}}]}}}}}})",
                    other));
    // Just the type is checked. What matters is that counting two albums that name each other
    // comes to an end at all; the same goes for the query below.
    const json::Value count = run("album.setRules", R"({"id":3,"rules":{}})");
    EXPECT_TRUE(count.find("count")->is_integer());
    run("library.source", fmt::format(R"({{"kind":"album","id":{}}})", other));
    EXPECT_TRUE(run("catalog.query").find("photos")->is_array());
}

TEST(LibraryRows, RuleFieldRows) {
    const json::Value rows = cmd::library::rule_field_rows();
    // Has to hold before rows are read by index. Adding or moving a rule field means updating this
    // count and the two positions, 1 and 28, used below.
    ASSERT_EQ(rows.as_array().size(), 30u);
    EXPECT_EQ(rows.as_array()[1],
              parse(R"({"choices":["pick","reject","none"],"field":"flag","kind":"choice","label":"Pick Flag",
                 "ops":[{"label":"is","op":"is"},{"label":"isn't","op":"isNot"}]})"));
    int choices = 0;
    for (const auto& r : rows.as_array()) {
        // find gives null for a missing key, so the comparison adds 1 for a row with choices and 0
        // for one without.
        choices += r.find("choices") != nullptr;
        if (*r.find("kind") == json::Value("bool")) {
            EXPECT_EQ(*r.find("ops"), parse(R"([{"label":"is","op":"is"}])"));
        }
    }
    EXPECT_EQ(choices, 4);
    // The raw string has the delimiter j because the label ends in a parenthesis followed by a
    // quote, which would close a plain raw string there.
    EXPECT_EQ(rows.as_array()[28],
              parse(R"j({"field":"sharpness","kind":"number","label":"Focus (assisted culling)",
        "ops":[{"label":"is","op":"is"},{"label":"isn't","op":"isNot"},{"label":"is ≥","op":"gte"},
        {"label":"is ≤","op":"lte"},{"label":"is >","op":"gt"},{"label":"is <","op":"lt"},
        {"label":"is between","op":"between"}]})j"));
}

// Recent keywords go to the library's preference file; a refused save leaves the edit standing.
TEST(LibraryKeywords, RecentKeywordsAreSavedAndCapped) {
    // The process id in the name keeps test runs at the same time apart. Clearing the folder first
    // removes what an earlier run that stopped halfway may have left.
    const fs::path dir = fs::temp_directory_path() / fmt::format("vm-libkw-{}", ::getpid());
    fs::remove_all(dir);
    {
        // Lives in its own block, so the session is destroyed before its library folder is
        // deleted.
        Session s;
        ASSERT_TRUE(s.open_library(dir));
        PhotoId id = s.new_photo_id();
        ASSERT_TRUE(s.apply_system(
            Op{Op::AddPhoto{catalog::Photo::make(id, catalog::Source::demo(1), "d", "demo", 10, 10, "t")}}));
        s.select(Selection::single(id));
        // Nine entries to start with, as many as the list holds after the edit, so new ones must
        // push old ones out.
        EXPECT_TRUE(s.edit_prefs([&](auto& edited) {
            edited.recent_keywords = {"a", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8"};
        }));
        ASSERT_TRUE(
            s.execute("photo.setMeta", parse(R"({"addKeywords":["b","A"," x | y "],"keywords":["  "]})")));
        // New keywords go in front in the order given, with the spaces round the bar removed. The
        // old "a" disappears because "A" is the same word in another case. Three new and six old
        // entries make nine, so k7 and k8 drop off. The blank keyword is not noted.
        EXPECT_EQ(s.prefs().recent_keywords,
                  (std::vector<std::string>{"b", "A", "x|y", "k1", "k2", "k3", "k4", "k5", "k6"}));
        // Reads the file itself, since the check above would pass even if the list were kept in
        // memory alone.
        std::ifstream in(dir / "prefs.json");
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("\"x|y\""), std::string::npos) << text.str();
        // No photo found: refused, and nothing is noted.
        ASSERT_FALSE(s.execute("photo.setMeta", parse(R"({"ids":[99],"addKeywords":["zz"]})")));
        EXPECT_EQ(s.prefs().recent_keywords.front(), "b");
        // From here on, saving the preferences is refused, which stands in for a damaged file
        // without having to write one.
        OpenLibrary{s}.mark_unreadable("prefs.json");
        // Preferences that cannot be saved: the photo changes, the recent list stays as the file keeps it,
        // and the reply names the failure.
        auto r = s.execute("photo.setMeta", parse(R"({"addKeywords":["c"]})"));
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(s.prefs().recent_keywords.front(), "b");
        const json::Value* warnings = r->find("warnings");
        // The order matters: the pointer and the type are tested before the array is read.
        ASSERT_TRUE(warnings != nullptr && warnings->is_array() && warnings->as_array().size() == 1u);
        EXPECT_TRUE(warnings->as_array()[0].as_string().starts_with("prefs: prefs.json couldn't be read"));
        // The photo keeps the keywords as they were typed, blank one and inner spaces included;
        // tidying applies to the recent list alone. "c" is there although the preferences weren't
        // saved.
        EXPECT_EQ(s.catalog().photo(id)->meta.keywords,
                  (std::vector<std::string>{"  ", "b", "A", " x | y ", "c"}));
    }
    // Reached only if no ASSERT above has returned early, so the clearing at the start of the test
    // is needed as well.
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vm::engine

// Capture-time edits and colour-label names through Session::execute: answers, exact refusals, labels
// and undo.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <engine/session/session.hpp>
#include <string>

#include "parse_json.hpp"

namespace vm::engine {
namespace {

using catalog::Op;
using catalog::PhotoId;
using test_json::parse;

// Adds one photo for each entry, with ids counting up from 1 in a new session. The text is stored
// unchecked, so a test can plant an unreadable date; an empty entry leaves just the import date,
// 2026-01-02T03:04:05.
void add_dated(Session& s, const std::vector<std::optional<std::string>>& captured) {
    for (const auto& c : captured) {
        const PhotoId id = s.new_photo_id();
        auto photo =
            catalog::Photo::make(id, catalog::Source::file(fmt::format("/m/{}.jpg", id.value)),
                                 fmt::format("{}.jpg", id.value), "jpeg", 60, 40, "2026-01-02T03:04:05");
        photo.captured = c;
        ASSERT_TRUE(s.apply_system(Op{Op::AddPhoto{std::move(photo)}}));
    }
}

// Gives the result or the error as one text, for comparison word for word. `params` must be valid
// JSON.
std::string mg_run(Session& s, std::string_view name, std::string_view params) {
    auto r = s.execute(name, parse(params));
    return r ? json::to_string(*r) : "error: " + r.error().to_string();
}

// The rows run in one session, and each starts from the times the rows before it left, so they
// can't be reordered or run alone.
TEST(CaptureTime, AnchorShiftEachAndRefusals) {
    Session s;
    add_dated(s, {"2026-09-30T10:00:00", "2026-09-30T10:01:00", "2026-09-30T10:05:00", std::nullopt,
                  "garbage", "9999-12-31T23:59:00"});
    // Makes photo 2 the active one. It is the anchor for `time` whenever it is among the ids;
    // otherwise the first id is.
    s.select(Selection::single(PhotoId(2)));
    const std::string before = s.catalog().to_snapshot();
    struct Row {
        const char* params;
        const char* answer;
    };
    // In the first row photo 2 goes from 10:01 to 14:05, a shift of 4 h 4 min, which takes 10:00
    // to 14:04 and 10:05 to 14:09. In the third, 5,370 s is 1 h 29 min 30 s, so 14:04:00 becomes
    // 12:34:30; photo 4 counts from its import date and photo 5 is left out of the answer. An
    // unreadable date is passed over in a shift but refused as the anchor, as in the row with ids
    // 5 and 1.
    const Row rows[] = {
        // The active photo 2 lands on the time; the others keep their distance.
        {R"({"ids": [1, 2, 3], "time": "2026-09-30T14:05:00"})",
         R"({"captured":["2026-09-30T14:04:00","2026-09-30T14:05:00","2026-09-30T14:09:00"],"changed":3})"},
        {R"({"ids": [1, 2, 3], "time": "2026-09-30T14:05:00"})",
         R"({"captured":["2026-09-30T14:04:00","2026-09-30T14:05:00","2026-09-30T14:09:00"],"changed":0})"},
        // -1.5 hours and 30 s: -5,370 s. Photo 4 has only an import date; photo 5 is unreadable.
        {R"({"ids": [1, 4, 5], "hours": -1.5, "shift": 30})",
         R"({"captured":["2026-09-30T12:34:30","2026-01-02T01:34:35"],"changed":2})"},
        {R"({"ids": [1, 3], "time": "2026-01-01T00:00:00", "each": true})",
         R"({"captured":["2026-01-01T00:00:00","2026-01-01T00:00:00"],"changed":2})"},
        // "each" as 1 is not true: the first target is the anchor.
        {R"({"ids": [1, 3], "time": "2026-01-01T00:00:00", "each": 1})",
         R"({"captured":["2026-01-01T00:00:00","2026-01-01T00:00:00"],"changed":0})"},
        // A year past 9999 could not be read back: the photo is left out like an unreadable date.
        {R"({"ids": [6, 1], "shift": 3600})", R"({"captured":["2026-01-01T01:00:00"],"changed":1})"},
        {R"({"ids": [1], "time": "2026-02-30T10:00:00"})",
         "error: invalid parameters for `photo.setCaptureTime`: `2026-02-30T10:00:00` is not a date "
         "(YYYY-MM-DDTHH:MM:SS)"},
        {R"({"ids": [5, 1], "time": "2026-02-03T10:00:00"})",
         "error: invalid parameters for `photo.setCaptureTime`: the photo's date doesn't parse"},
        {R"({"ids": [77]})", "error: no such photo PhotoId(77)"},
    };
    for (const Row& r : rows) EXPECT_EQ(mg_run(s, "photo.setCaptureTime", r.params), r.answer) << r.params;
    EXPECT_EQ(s.catalog().photo(PhotoId(6))->captured, "9999-12-31T23:59:00");
    EXPECT_EQ(s.undo().back().label, "Edit Capture Time");
    // Four rows changed something: the first, the third, the one with `each` true and the last
    // shift. Rows that changed nothing or were refused left no step.
    EXPECT_EQ(s.undo().size(), 4u);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(s.undo_step());
    // Undo also gives photo 4 back its missing capture time, and doesn't leave the import date in
    // its place.
    EXPECT_EQ(s.catalog().to_snapshot(), before);
}

TEST(LabelNames, SetApplySaveAndDelete) {
    Session s;
    EXPECT_EQ(
        mg_run(s, "label.sets", "{}"),
        R"({"current":"Colors","sets":[{"builtin":true,"name":"Colors","names":["","","","",""]},)"
        R"({"builtin":true,"name":"Review","names":["Reject","Needs Work","Approved","Retouch","Print"]}]})");
    // The label names are part of the catalog's snapshot, so the undo at the end can be checked
    // against it.
    const std::string plain = s.catalog().to_snapshot();
    // Counts labels, one for each of the five names. The set is found in any letter case, and the
    // undo label uses its own spelling.
    EXPECT_EQ(mg_run(s, "label.applySet", R"({"name": "review"})"), R"({"changed":5})");
    EXPECT_EQ(s.undo().back().label, "Label Set: Review");
    // The names are already in place, so nothing changes and no second step is added.
    EXPECT_EQ(mg_run(s, "label.applySet", R"({"name": "REVIEW"})"), R"({"changed":0})");
    EXPECT_EQ(s.undo().size(), 1u);
    EXPECT_NE(mg_run(s, "label.sets", "{}").find(R"("current":"Review")"), std::string::npos);
    EXPECT_TRUE(
        mg_run(s, "label.names", "{}").starts_with(R"([{"custom":"Reject","label":"red","name":"Reject"})"));

    // " red " clears red; null clears green; capitals name a label.
    EXPECT_EQ(mg_run(s, "label.setNames", R"({"names": {"RED": " red ", "green": null, "blue": " Sky "}})"),
              R"({"changed":3})");
    // After trimming, "red" is just the label's own name, so it is stored as no custom name at
    // all.
    EXPECT_EQ(s.catalog().custom_label_name(catalog::ColorLabel::Red), std::nullopt);
    EXPECT_EQ(s.catalog().custom_label_name(catalog::ColorLabel::Blue), "Sky");
    EXPECT_EQ(s.undo().back().label, "Edit Label Names");
    EXPECT_EQ(mg_run(s, "label.setNames", R"({"names": {"pink": "x", "yellow": "Y"}})"),
              "error: invalid parameters for `label.setNames`: unknown label `pink`");
    // One unknown label refuses the whole call: yellow, though valid, keeps its name from the
    // "Review" set.
    EXPECT_EQ(s.catalog().custom_label_name(catalog::ColorLabel::Yellow), "Needs Work");

    EXPECT_EQ(mg_run(s, "label.saveSet", R"({"name": "  Trip "})"), R"({"name":"Trip"})");
    // The same name in another letter case replaces the saved set and brings its new spelling, so
    // there is still one set.
    EXPECT_EQ(mg_run(s, "label.saveSet", R"({"name": "trip"})"), R"({"name":"trip"})");
    ASSERT_EQ(s.prefs().label_sets.size(), 1u);
    EXPECT_EQ(s.prefs().label_sets[0].name, "trip");
    // The names stand in label order, with red first and yellow second; blue is the fourth, so its
    // index is 3. The set holds the names in use at the time of saving.
    EXPECT_EQ(s.prefs().label_sets[0].names[3], "Sky");
    const std::pair<const char*, const char*> refusals[] = {
        {R"({"name": "COLORS"})",
         "error: invalid parameters for `label.saveSet`: `COLORS` is a built-in set"},
        {R"({"name": " "})", "error: invalid parameters for `label.saveSet`: missing `name`"},
    };
    for (const auto& [params, error] : refusals) EXPECT_EQ(mg_run(s, "label.saveSet", params), error);
    // Only the user's own sets can be deleted, so a built-in name is answered as if there were no
    // such set.
    EXPECT_EQ(mg_run(s, "label.deleteSet", R"({"name": "Review"})"),
              "error: invalid parameters for `label.deleteSet`: no user label set `Review`");
    // The name isn't trimmed here, though saveSet trims it.
    EXPECT_EQ(mg_run(s, "label.deleteSet", R"({"name": " trip"})"),
              "error: invalid parameters for `label.deleteSet`: no user label set ` trip`");
    EXPECT_EQ(mg_run(s, "label.applySet", R"({"name": "nope"})"),
              "error: invalid parameters for `label.applySet`: no label set `nope`");
    // Found in any letter case; the answer repeats the name as the caller wrote it.
    EXPECT_EQ(mg_run(s, "label.deleteSet", R"({"name": "TRIP"})"), R"({"deleted":"TRIP"})");
    EXPECT_TRUE(s.prefs().label_sets.empty());

    // Two steps are enough, one for the applied set and one for the edited names. Saving and
    // deleting sets touches the preferences, not the catalog, and adds no step.
    ASSERT_TRUE(s.undo_step());
    ASSERT_TRUE(s.undo_step());
    EXPECT_EQ(s.catalog().to_snapshot(), plain);
}

}  // namespace
}  // namespace vm::engine

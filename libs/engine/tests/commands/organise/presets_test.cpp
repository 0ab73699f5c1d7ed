// Metadata and filter presets through Session::execute, and apply_to as the import calls it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <engine/commands/organise/metadata.hpp>
#include <engine/session/session.hpp>
#include <engine/store/prefs.hpp>
#include <string>

#include "parse_json.hpp"
#include "session/browser_state.hpp"

namespace vm::engine {
namespace {

using catalog::Op;
using catalog::PhotoId;
using test_json::parse;

// Runs the preset commands by name on an in-memory Session and compares the answer or exact error
// as text, then looks at the preferences, catalog, filter or undo list behind it. One helper folds
// success and failure into a single string, the other fills the catalog with two photos whose
// ratings and blank fields the later checks count on. Two tests go round the commands: one calls
// apply_to on a bare Meta, the other sends preference text through prefs_from_text and to_text.
// Steps within a command test build on each other, since presets saved early are replaced, applied
// and deleted further down.
std::string pr_run(Session& s, std::string_view name, std::string_view params) {
    auto r = s.execute(name, parse(params));
    return r ? json::to_string(*r) : "error: " + r.error().to_string();
}

// The tests refer to these photos as ids 1 and 2. The ASSERT_TRUE inside ends this helper only, so
// a calling test goes on after a failed add.
void add_two(Session& s) {
    for (int i = 0; i < 2; ++i) {
        const PhotoId id = s.new_photo_id();
        auto photo =
            catalog::Photo::make(id, catalog::Source::file(fmt::format("/r/{}.jpg", id.value)),
                                 fmt::format("{}.jpg", id.value), "jpeg", 60, 40, "2024-02-01T00:00:00");
        photo.meta.keywords = {"B"};
        photo.meta.creator = "   ";
        photo.meta.city = "Oslo";
        // Photo 1 gets rating 0 and photo 2 rating 3, so a filter on rating 3 finds exactly one of
        // them.
        photo.rating = static_cast<std::uint8_t>(i * 3);
        ASSERT_TRUE(s.apply_system(Op{Op::AddPhoto{std::move(photo)}}));
    }
}

TEST(MetadataPresets, SaveCheckDeleteAndApply) {
    Session s;
    add_two(s);
    s.select(Selection::single(PhotoId(1)));
    // The import preference names the preset before it exists and in lower case; it is saved below
    // as "Studio", and deleting it has to clear this setting all the same.
    EXPECT_TRUE(s.edit_prefs([&](auto& edited) { edited.import.metadata_preset = "studio"; }));
    // Each message is the whole text after the common prefix. Where two keys are unknown, `rating`
    // and `zz`, the first is the one reported.
    const std::pair<const char*, const char*> refusals[] = {
        {R"({"name": "  "})", "missing `name`"},
        {R"({"name": "x", "fields": null})", "`fields` must be an object"},
        {R"({"name": "x", "fields": {"rating": 1, "zz": 2}})",
         "unknown field `rating` (title, caption, copyright, copyrightStatus, usageTerms, copyrightUrl, "
         "creator, "
         "location, city, state, country, keywords)"},
        {R"({"name": "x", "fields": {"copyrightStatus": 3}})",
         "copyrightStatus 3: unknown, copyrighted or publicDomain"},
        {R"({"name": "x", "fields": {"copyrightStatus": "maybe"}})",
         "copyrightStatus \"maybe\": unknown, copyrighted or publicDomain"},
    };
    for (const auto& [params, message] : refusals)
        EXPECT_EQ(pr_run(s, "metadata.savePreset", params),
                  fmt::format("error: invalid parameters for `metadata.savePreset`: {}", message));
    // A refused save stores nothing, not even a preset without its bad field.
    EXPECT_TRUE(s.prefs().metadata_presets.empty());

    // From the active photo: blank creator and unknown status are left out; "only" takes keywords.
    EXPECT_EQ(pr_run(s, "metadata.savePreset", R"({"name": " Place "})"),
              R"([{"fields":{"city":"Oslo"},"name":"Place"}])");
    // "place" replaces "Place" because names match without regard to case, and the new spelling is
    // kept. The unknown entry "nope" in "only" is passed over, unlike an unknown key in "fields".
    EXPECT_EQ(pr_run(s, "metadata.savePreset", R"({"name": "place", "only": ["keywords", "nope"]})"),
              R"([{"fields":{"keywords":["B"]},"name":"place"}])");
    // The save succeeds although the title is a number; the checks after applying show that it
    // sets no title. The empty city is a real value that clears the photo's own.
    ASSERT_TRUE(s.execute(
        "metadata.savePreset",
        parse(R"({"name": "Studio", "fields": {"title": 5, "city": "", "keywords": ["a", "A", "b"],)"
              R"( "copyrightStatus": "copyrighted"}})")));
    // Saving trims the name, applying does not: " Studio" with its leading blank finds nothing,
    // while "STUDIO" matches.
    EXPECT_EQ(pr_run(s, "metadata.applyPreset", R"({"name": " Studio", "ids": [1, 2]})"),
              "error: invalid parameters for `metadata.applyPreset`: no metadata preset ` Studio`");
    EXPECT_EQ(pr_run(s, "metadata.applyPreset", R"({"name": "STUDIO", "ids": [1, 2]})"), R"({"changed":2})");
    EXPECT_EQ(s.undo().back().label, "Edit Info");
    const auto& meta = s.catalog().photo(PhotoId(2))->meta;
    // Keywords are merged, not replaced: B stays, "a" is added, and "A" and "b" are dropped as
    // repeats that differ only in case.
    EXPECT_EQ(meta.keywords, (std::vector<std::string>{"B", "a"}));
    EXPECT_EQ(meta.city, "");
    EXPECT_EQ(meta.title, "");
    EXPECT_EQ(meta.copyright_status, catalog::CopyrightStatus::Copyrighted);

    EXPECT_EQ(pr_run(s, "metadata.deletePreset", R"({"name": "nope"})"),
              "error: invalid parameters for `metadata.deletePreset`: no metadata preset `nope`");
    // A delete that finds no preset leaves the import preference alone.
    EXPECT_EQ(s.prefs().import.metadata_preset, "studio");
    EXPECT_EQ(pr_run(s, "metadata.deletePreset", R"({"name": "studio"})"),
              R"([{"fields":{"keywords":["B"]},"name":"place"}])");
    // Deleting the preset the import uses also clears the preference, so it does not name a preset
    // that is gone.
    EXPECT_FALSE(s.prefs().import.metadata_preset);
}

TEST(MetadataPresets, ApplyToAsTheImportDoes) {
    catalog::Meta meta;
    meta.keywords = {"B"};
    meta.city = "Oslo";
    meta.state = "Viken";
    // Bad entries are skipped without an error: the number 3 among the keywords, the null state,
    // the empty status and the unknown key. An empty string does count for the city and clears it.
    cmd::metadata::apply_to(meta, parse(R"({"keywords": ["a", "A", "b", 3], "city": "", "state": null,
                                          "copyrightStatus": "", "creator": "Me", "other": "x"})"));
    EXPECT_EQ(meta.keywords, (std::vector<std::string>{"B", "a"}));
    EXPECT_EQ(meta.city, "");
    EXPECT_EQ(meta.state, "Viken");
    EXPECT_EQ(meta.creator, "Me");
    EXPECT_EQ(meta.copyright_status, catalog::CopyrightStatus::Unknown);
}

TEST(FilterPresets, SaveApplyDelete) {
    Session s;
    add_two(s);
    EXPECT_EQ(
        pr_run(s, "filter.savePreset", R"({"name": "Good"})"),
        "error: invalid parameters for `filter.savePreset`: the filter is empty: set some filters first");
    EXPECT_TRUE(s.prefs().filter_presets.empty());
    // Starts from the session's present filter, so the rating is the one thing that differs from
    // the empty filter just refused.
    catalog::Filter rated = s.filter();
    rated.rating = 3;
    BrowserState{s}.set_filter(std::move(rated));
    ASSERT_TRUE(s.execute("filter.savePreset", parse(R"({"name": " Good "})")));
    ASSERT_EQ(s.prefs().filter_presets.size(), 1u);
    EXPECT_EQ(s.prefs().filter_presets[0].name, "Good");
    // The same name in another case overwrites the preset, so the count stays at one.
    ASSERT_TRUE(s.execute("filter.savePreset", parse(R"({"name": "GOOD"})")));
    EXPECT_EQ(s.prefs().filter_presets.size(), 1u);

    // This filter sets a keyword and no rating, so the check after applying can tell a replaced
    // filter from a merged one.
    catalog::Filter tagged;
    tagged.keyword = "sky";
    BrowserState{s}.set_filter(std::move(tagged));
    const std::size_t steps = s.undo().size();
    // Photo 2 with rating 3 passes and photo 1 with rating 0 does not, hence one photo.
    EXPECT_EQ(pr_run(s, "filter.applyPreset", R"({"name": "good"})"), R"({"photos":1})");
    EXPECT_FALSE(s.filter().keyword);
    // Applying a filter preset changes the view and adds no undo step.
    EXPECT_EQ(s.undo().size(), steps);
    EXPECT_EQ(pr_run(s, "filter.applyPreset", R"({"name": " GOOD"})"),
              "error: invalid parameters for `filter.applyPreset`: no filter preset ` GOOD`");
    EXPECT_EQ(pr_run(s, "filter.deletePreset", R"({"name": "x"})"),
              "error: invalid parameters for `filter.deletePreset`: no filter preset `x`");
    EXPECT_EQ(pr_run(s, "filter.deletePreset", R"({"name": "good"})"), "[]");
}

// "prefs.json" holds each preset's filter as a library filter: read in both forms of the record and
// written back in the filter's own form; a filter that does not read makes the whole file unreadable.
TEST(FilterPresets, PreferenceFileHoldsLibraryFilters) {
    // The first preset is written as an object and the second as an array of name and filter. The
    // unknown keys "other" and "x" are ignored.
    const auto read = prefs_from_text(
        R"({"filterPresets": [{"name": "Good", "filter": {"rating": 3, "keyword": "sky", "other": 1}, "x": 1},)"
        R"( ["Text", {"text": "heron"}]]})");
    ASSERT_TRUE(read) << read.error().to_string();
    ASSERT_EQ(read->filter_presets.size(), 2u);
    catalog::Filter good;
    good.rating = 3;
    good.keyword = "sky";
    EXPECT_EQ(read->filter_presets[0], (FilterPreset{"Good", good}));
    catalog::Filter text;
    text.text = "heron";
    EXPECT_EQ(read->filter_presets[1], (FilterPreset{"Text", text}));
    // Writing and reading again must give equal presets, whichever form they were first read from.
    const auto again = prefs_from_text(to_text(*read));
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(again->filter_presets, read->filter_presets);

    struct Row {
        const char* presets;
        const char* error;
    };
    // Each row holds one fault. A key given twice is an error here, it does not let the last value
    // win.
    for (const Row& r : {
             Row{R"([{"name": "A", "filter": {"rating": "high"}}])",
                 "invalid type: string \"high\", expected u8"},
             Row{R"([{"name": "A", "filter": {"rating": 1, "rating": 2}}])", "duplicate field `rating`"},
             Row{R"([{"name": "A", "filter": 7}])", "invalid type: integer `7`, expected struct Filter"},
             Row{R"([{"name": "A"}])", "missing field `filter`"},
             Row{R"([{"name": "A", "filter": {}, "filter": {}}])", "duplicate field `filter`"},
             Row{R"([["A"]])", "invalid length 1, expected struct FilterPreset with 2 elements"},
         }) {
        // The doubled braces are fmt's escape for literal ones; the single pair takes the row's
        // presets.
        const auto bad = prefs_from_text(fmt::format(R"({{"filterPresets": {}}})", r.presets));
        ASSERT_FALSE(bad) << r.presets;
        // Looks for the message as a part of the error, so any words around it do not matter.
        EXPECT_NE(bad.error().to_string().find(r.error), std::string::npos) << bad.error().to_string();
    }
}

}  // namespace
}  // namespace vm::engine

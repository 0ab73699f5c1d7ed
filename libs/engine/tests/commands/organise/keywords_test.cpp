// Keyword commands and keyword sets through Session::execute: the catalog edits, the view filter that
// follows them, the exact refusals, and the sets with their current nine.
#include <fmt/format.h>
#include <gtest/gtest.h>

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

// Adds one photo for each inner list, and in a new session the first gets id 1, the second id 2.
// The keywords are stored as given, with `|` between the levels of a path.
void add_tagged(Session& s, const std::vector<std::vector<std::string>>& keywords) {
    for (const auto& list : keywords) {
        const PhotoId id = s.new_photo_id();
        auto photo =
            catalog::Photo::make(id, catalog::Source::file(fmt::format("/k/{}.jpg", id.value)),
                                 fmt::format("{}.jpg", id.value), "jpeg", 60, 40, "2024-02-01T00:00:00");
        photo.meta.keywords = list;
        // ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(s.apply_system(Op{Op::AddPhoto{std::move(photo)}}));
    }
}

// Puts result and refusal into one text, so a test can compare either of them word for word.
// `params` must be valid JSON.
std::string kw_run(Session& s, std::string_view name, std::string_view params) {
    auto r = s.execute(name, parse(params));
    return r ? json::to_string(*r) : "error: " + r.error().to_string();
}

// The view filter narrowed to `keyword`.
void filter_keyword(Session& s, std::string keyword) {
    // Starts from the session's present filter, so its other criteria survive and just the keyword
    // changes.
    catalog::Filter filter = s.filter();
    filter.keyword = std::move(keyword);
    BrowserState{s}.set_filter(std::move(filter));
}

// The photo must exist, because the lookup is dereferenced without a check.
std::vector<std::string> keywords_of(const Session& s, std::uint64_t id) {
    return s.catalog().photo(PhotoId(id))->meta.keywords;
}

// The steps build on each other: each expects the keywords that the one before left. Photo 1
// starts with a three-level path and "sky", photo 2 with the same child under two parents, and
// photo 3 with a lone capital "A".
TEST(KeywordCommands, RenameDeleteMergeAndTheFilterFollows) {
    Session s;
    add_tagged(s, {{"Places|France|Paris", "sky"}, {"a|x", "b|x"}, {"A"}});
    filter_keyword(s, "Places|France|Paris");
    // `from` is trimmed, and renaming a parent rewrites the paths below it, in the photos and in
    // the view filter. `changed` counts photos, not keywords.
    EXPECT_EQ(kw_run(s, "keyword.rename", R"({"from": " Places ", "to": "Travel"})"), R"({"changed":1})");
    EXPECT_EQ(keywords_of(s, 1), (std::vector<std::string>{"Travel|France|Paris", "sky"}));
    EXPECT_EQ(s.filter().keyword, "Travel|France|Paris");
    EXPECT_EQ(s.undo().back().label, "Rename Keyword");

    // Nobody carries "Travel|France": no step, yet the filter moves.
    const std::size_t steps = s.undo().size();
    filter_keyword(s, "Travel|France|Lyon");
    EXPECT_EQ(kw_run(s, "keyword.rename", R"({"from": "Travel|France|Lyon", "to": "Lyon"})"),
              R"({"changed":0})");
    EXPECT_EQ(s.undo().size(), steps);
    EXPECT_EQ(s.filter().keyword, "Lyon");

    // A rename in letter case alone is allowed; renaming onto an existing keyword merges.
    EXPECT_EQ(kw_run(s, "keyword.rename", R"({"from": "A", "to": "a"})"), R"({"changed":1})");
    // Photo 2's "a|x" already has the new spelling, so photo 3 alone was counted.
    EXPECT_EQ(keywords_of(s, 3), (std::vector<std::string>{"a"}));
    // Photo 3's "a" becomes "b". In photo 2 "a|x" becomes "b|x", which it already carries, and the
    // two fall together into one; both photos count as changed.
    EXPECT_EQ(kw_run(s, "keyword.rename", R"({"from": "a", "to": "b"})"), R"({"changed":2})");
    EXPECT_EQ(keywords_of(s, 2), (std::vector<std::string>{"b|x"}));

    // The filter is spelled in another letter case than the photos' keyword and is still
    // recognised as lying below the deleted "Travel". With its keyword gone the filter is cleared,
    // not moved.
    filter_keyword(s, "travel|France");
    EXPECT_EQ(kw_run(s, "keyword.delete", R"({"keyword": "Travel"})"), R"({"changed":1})");
    EXPECT_EQ(keywords_of(s, 1), (std::vector<std::string>{"sky"}));
    EXPECT_FALSE(s.filter().keyword);
    EXPECT_EQ(s.undo().back().label, "Delete Keyword");

    filter_keyword(s, "b|x");
    // Children move along with the merged keyword: photo 2's "b|x" turns into "sky|x", photo 3's
    // "b" into "sky", and the filter takes the same path as photo 2.
    EXPECT_EQ(kw_run(s, "keyword.merge", R"({"from": "b", "into": "sky"})"), R"({"changed":2})");
    EXPECT_EQ(keywords_of(s, 2), (std::vector<std::string>{"sky|x"}));
    EXPECT_EQ(s.filter().keyword, "sky|x");
    EXPECT_EQ(s.undo().back().label, "Merge Keywords");

    // Moving "a" to "a|b" would make the keyword its own ancestor.
    const std::pair<const char*, const char*> refusals[] = {
        {R"({"to": "b"})", "error: invalid parameters for `keyword.rename`: missing `from`"},
        {R"({"from": "b"})", "error: invalid parameters for `keyword.rename`: missing `to`"},
        {R"({"from": "a", "to": "a|b"})",
         "error: invalid parameters for `keyword.rename`: invalid: can't move a keyword below itself"},
        {R"({"from": "  ", "to": "b"})",
         "error: invalid parameters for `keyword.rename`: invalid: keyword names can't be empty"},
    };
    for (const auto& [params, error] : refusals) EXPECT_EQ(kw_run(s, "keyword.rename", params), error);
    EXPECT_EQ(kw_run(s, "keyword.delete", R"({"keyword": " "})"),
              "error: invalid parameters for `keyword.delete`: invalid: empty keyword");
    EXPECT_EQ(kw_run(s, "keyword.delete", "{}"),
              "error: invalid parameters for `keyword.delete`: missing `keyword`");
    // A missing `from` and a missing `into` are answered differently, so both texts are pinned.
    // `from` may be one keyword or an array of them.
    EXPECT_EQ(kw_run(s, "keyword.merge", R"({"into": "b"})"),
              "error: invalid parameters for `keyword.merge`: invalid: merge needs keywords and a target");
    // One bad source is enough for a refusal: "b|c" lies below "b", though not below "a".
    EXPECT_EQ(
        kw_run(s, "keyword.merge", R"({"from": ["a", "b"], "into": "b|c"})"),
        "error: invalid parameters for `keyword.merge`: invalid: can't merge a keyword into one below it");
    EXPECT_EQ(kw_run(s, "keyword.merge", R"({"from": "a"})"),
              "error: invalid parameters for `keyword.merge`: missing `into`");
}

TEST(KeywordCommands, ListAndSuggest) {
    Session s;
    // A catalog without keywords gives an empty array, not an error.
    EXPECT_EQ(kw_run(s, "keyword.list", "{}"), "[]");
    add_tagged(s, {{"Places|France", "sky"}, {"Places|Spain"}});
    // A parent is listed even if no photo carries it by itself, and its count takes in the photos
    // below it: "Places" has 2, one from France and one from Spain.
    EXPECT_EQ(kw_run(s, "keyword.list", "{}"),
              R"([{"children":[{"children":[],"count":1,"name":"France","path":"Places|France"},)"
              R"({"children":[],"count":1,"name":"Spain","path":"Places|Spain"}],"count":2,"name":"Places",)"
              R"("path":"Places"},{"children":[],"count":1,"name":"sky","path":"sky"}])");
    // A limit of 0 gives nothing, whereas a limit that isn't a number is passed over without an
    // error. The prefix "sp" finds "Places|Spain" by the start of its last level, in any letter
    // case.
    EXPECT_EQ(kw_run(s, "keyword.suggest", R"({"ids": [], "limit": 0})"), "[]");
    EXPECT_EQ(kw_run(s, "keyword.suggest", R"({"ids": [], "prefix": "sp", "limit": "x"})"),
              R"(["Places|Spain"])");
}

// "keywordSets" of the preference file: objects, or arrays of the name and the keywords; an error in
// any set makes the whole file unreadable.
TEST(KeywordSets, PreferenceFileReadsBothFormsOfASet) {
    // The unknown member "other" is ignored, and the members of a set may come in any order.
    const auto read = prefs_from_text(
        R"({"keywordSets": [{"keywords": ["x"], "name": "A", "other": 1}, ["B", ["y", "z"]]], "keywordSet": "B"})");
    ASSERT_TRUE(read) << read.error().to_string();
    ASSERT_EQ(read->keyword_sets.size(), 2u);
    EXPECT_EQ(read->keyword_sets[0], (KeywordSet{"A", {"x"}}));
    EXPECT_EQ(read->keyword_sets[1], (KeywordSet{"B", {"y", "z"}}));
    EXPECT_EQ(read->keyword_set, "B");
    // In turn: a set without keywords, an array with only the name, and an object with the same
    // member twice.
    for (const char* bad : {R"({"keywordSets": [{"name": "A"}]})", R"({"keywordSets": [["B"]]})",
                            R"({"keywordSets": [{"name": "A", "name": "B", "keywords": []}]})"})
        EXPECT_FALSE(prefs_from_text(bad)) << bad;
}

TEST(KeywordSets, SaveUseDeleteAndTheCurrentNine) {
    Session s;
    // "Recent Keywords" is built in: it is listed and current although the preferences hold no set
    // yet.
    EXPECT_EQ(
        kw_run(s, "keyword.sets", "{}"),
        R"({"current":"Recent Keywords","keywords":[],"sets":[{"keywords":[],"name":"Recent Keywords"}]})");
    // Twelve keywords, so that the cut to nine can be seen.
    EXPECT_TRUE(s.edit_prefs([&](auto& edited) {
        edited.recent_keywords = {"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12"};
    }));
    // No "keywords": the current nine; the name is trimmed.
    auto saved = s.execute("keyword.saveSet", parse(R"({"name": "  Travel "})"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(s.prefs().keyword_sets.at(0).name, "Travel");
    // r1 to r9 of the twelve; r10 to r12 are left out.
    EXPECT_EQ(s.prefs().keyword_sets.at(0).keywords.size(), 9u);
    EXPECT_EQ(s.prefs().keyword_set, "Travel");
    // Saving a set also makes it the current one. A blank level is dropped from a path, so "a| |b"
    // becomes "a|b", and a blank keyword is dropped altogether. The built-in set is still listed
    // with all twelve recent keywords.
    EXPECT_EQ(
        kw_run(s, "keyword.saveSet", R"({"name": "Other", "keywords": ["a| |b", "  ", "c"]})"),
        R"({"current":"Other","keywords":["a|b","c"],"sets":[{"keywords":["r1","r2","r3","r4","r5","r6",)"
        R"("r7","r8","r9","r10","r11","r12"],"name":"Recent Keywords"},{"keywords":["r1","r2","r3","r4",)"
        R"("r5","r6","r7","r8","r9"],"name":"Travel"},{"keywords":["a|b","c"],"name":"Other"}]})");
    // Replaced in place under the new spelling; null keywords give an empty set.
    ASSERT_TRUE(s.execute("keyword.saveSet", parse(R"({"name": "travel", "keywords": null})")));
    // "travel" matches "Travel" in spite of the letter case, so the set keeps its first place and
    // no third one is added.
    EXPECT_EQ(s.prefs().keyword_sets.at(0).name, "travel");
    EXPECT_TRUE(s.prefs().keyword_sets.at(0).keywords.empty());

    const std::pair<const char*, const char*> refusals[] = {
        {R"({"name": "recent KEYWORDS"})",
         "error: invalid parameters for `keyword.saveSet`: missing or reserved `name`"},
        {R"({"name": "  "})", "error: invalid parameters for `keyword.saveSet`: missing or reserved `name`"},
    };
    for (const auto& [params, error] : refusals) EXPECT_EQ(kw_run(s, "keyword.saveSet", params), error);
    EXPECT_EQ(kw_run(s, "keyword.useSet", R"({"name": "Nope"})"),
              "error: invalid parameters for `keyword.useSet`: no keyword set `Nope`");
    // The name is found in any letter case, but the preference stores the set's own spelling.
    ASSERT_TRUE(s.execute("keyword.useSet", parse(R"({"name": "OTHER"})")));
    EXPECT_EQ(s.prefs().keyword_set, "Other");
    // Unlike saveSet, deleteSet doesn't trim: " Other" with its space finds no set, and the
    // message repeats the name as given.
    EXPECT_EQ(kw_run(s, "keyword.deleteSet", R"({"name": " Other"})"),
              "error: invalid parameters for `keyword.deleteSet`: no keyword set ` Other`");
    EXPECT_EQ(kw_run(s, "keyword.deleteSet", "{}"),
              "error: invalid parameters for `keyword.deleteSet`: missing `name`");
    ASSERT_TRUE(s.execute("keyword.deleteSet", parse(R"({"name": "other"})")));
    // Deleting the set in use also clears the choice, so no preference names a set that is gone.
    EXPECT_FALSE(s.prefs().keyword_set);
    // A call without a name is accepted and leaves no set chosen.
    ASSERT_TRUE(s.execute("keyword.useSet", parse("{}")));
    EXPECT_FALSE(s.prefs().keyword_set);
}

TEST(KeywordSets, ToggleFromTheCurrentNine) {
    Session s;
    add_tagged(s, {{"paris"}, {"Paris", "x"}});
    s.select(Selection::single(PhotoId(1)));
    // The index must be a whole JSON number from 1 to 9; a fraction or a number in quotes gets the
    // same refusal as one out of range.
    for (const char* index : {"0", "10", "2.5", "-1", "\"1\""}) {
        EXPECT_EQ(kw_run(s, "keyword.toggleFromSet", fmt::format(R"({{"index": {}}})", index)),
                  "error: invalid parameters for `keyword.toggleFromSet`: `index` must be 1..9")
            << index;
    }
    EXPECT_TRUE(s.edit_prefs([&](auto& edited) { edited.recent_keywords = {"Paris", "Sea", "Sun"}; }));
    // Place 7 is a valid index, but the set has three keywords: nothing changes and no error is
    // given.
    EXPECT_EQ(kw_run(s, "keyword.toggleFromSet", R"({"index": 7})"), R"({"changed":0})");
    // Every target carries "paris" in some letter case: removed.
    auto r = kw_run(s, "keyword.toggleFromSet", R"({"index": 1, "ids": [1, 2]})");
    // Photo 1 has "paris" and photo 2 has "Paris". As both carry the keyword, the toggle takes it
    // off both; otherwise it would add it.
    EXPECT_NE(r.find(R"("added":false)"), std::string::npos) << r;
    EXPECT_EQ(keywords_of(s, 2), (std::vector<std::string>{"x"}));
    // An id without a photo is refused; with "Recent Keywords" current the order stays.
    EXPECT_EQ(kw_run(s, "keyword.toggleFromSet", R"({"index": 3, "ids": [1, 99]})"),
              "error: no such photo PhotoId(99)");
    // Photo 1 comes before the unknown id in the list and still got no "Sun": the ids are checked
    // before anything is changed.
    EXPECT_EQ(keywords_of(s, 1), (std::vector<std::string>{}));
    r = kw_run(s, "keyword.toggleFromSet", R"({"index": 3, "ids": [1]})");
    EXPECT_NE(r.find(R"("added":true)"), std::string::npos) << r;
    EXPECT_NE(r.find(R"("keyword":"Sun")"), std::string::npos) << r;
    EXPECT_EQ(keywords_of(s, 1), (std::vector<std::string>{"Sun"}));
    // "Sun" stays third after its use. If it moved to the front, the numbers of the current nine
    // would shift with each toggle.
    EXPECT_EQ(s.prefs().recent_keywords, (std::vector<std::string>{"Paris", "Sea", "Sun"}));
    // With a user set current, the added keyword moves to the front of the recent list.
    ASSERT_TRUE(s.execute("keyword.saveSet", parse(R"({"name": "Mine", "keywords": ["Sea"]})")));
    ASSERT_TRUE(s.execute("keyword.toggleFromSet", parse(R"({"index": 1, "ids": [2]})")));
    // "Sea" goes from second to first place, and the other two keep their order.
    EXPECT_EQ(s.prefs().recent_keywords, (std::vector<std::string>{"Sea", "Paris", "Sun"}));
}

}  // namespace
}  // namespace vm::engine

// The library filter record: defaults, its JSON form on every road, equality and debug text, and the
// smart album holding one.
#include <gtest/gtest.h>

#include <catalog/filter.hpp>
#include <catalog/json.hpp>
#include <json/value.hpp>
#include <string>
#include <vector>

#include "records_roads.hpp"

namespace vm::catalog {
namespace {

// The default filter in member order. The members only, labels and ruleSet are missing because
// they are left out when empty or absent, while other absent members are written as null.
constexpr const char* kDefaultCompact =
    R"({"text":"","rating":0,"ratingOp":"atLeast","flag":null,"label":null,"kind":null,"edited":null,)"
    R"("album":null,"deleted":false,"date":null,"libraryFolder":null,"keyword":null,"person":null,)"
    R"("camera":null,"lens":null,"dateFrom":null,"dateTo":null,"imported":null,"importedFrom":null,)"
    R"("merged":null,"folder":null,"subfolders":false})";

// Reads one input in three ways: straight from the text, from a buffered value and from a value
// tree. The lambdas pick the right overload of read_filter for the first two.
testing::Outcomes roads(const std::string& input) {
    return testing::read_on_roads<Filter>(
        input, [](json::Lexer& lx) { return read_filter(lx); },
        [](const json::Value& v) { return read_filter(v); },
        [](const json::Value& v) { return filter_from_value(v); });
}

// Reading: what each road gives (compact text of the filter read, or the error). An empty buffered
// or tree outcome means "as on the text road".
struct ReadCase {
    // Printed by SCOPED_TRACE when the case fails.
    const char* name;
    std::string input;
    std::string text;
    // Set where a buffered value gives another result than the text, as when its known length
    // reveals a surplus array element.
    std::string buffered = {};
    // Left empty, this takes the buffered outcome first, and the text outcome only if that is
    // empty too.
    std::string tree = {};
};

TEST(CatalogFilter, ReadsOnEveryRoad) {
    Filter pick3;
    pick3.rating = 3;
    pick3.rating_op = RatingOp::Exactly;
    pick3.flag = Flag::Pick;
    // An optional holding Flag::None differs from an empty one: "none" in the JSON sets it, null
    // leaves it empty.
    Filter unflagged;
    unflagged.flag = Flag::None;
    // The reader's limit is that of a u8, not five: 9 is kept and 256 fails.
    Filter nine;
    nine.rating = 9;
    Filter spaced;
    spaced.text = "  sunset ";
    spaced.camera = " Canon ";
    // In array form the members are read by position, text first and rating second, and those past
    // the end of the array keep their defaults.
    Filter array_form;
    array_form.text = "sunset";
    array_form.rating = 4;
    Filter at_most;
    at_most.rating_op = RatingOp::AtMost;
    Filter text_a;
    text_a.text = "a";

    const std::string def = kDefaultCompact;
    // One value for each of the 25 members in order, then a surplus 1. The text road finds it
    // where the closing bracket should be; the other two know the length and name it in their
    // errors.
    const std::string array26 = R"(["",0,"atLeast",null,null,[],[],null,null,null,false,null,null,null,)"
                                R"(null,null,null,null,null,null,null,null,null,false,null,1])";
    // Null is accepted for members that can be absent, but text, only and deleted refuse it.
    // Wanted filters are built with to_compact, so those rows also rest on the writer; the rows
    // that use def compare with a literal.
    const std::vector<ReadCase> cases = {
        {"empty object is the default", "{}", def},
        {"empty array is the default", "[]", def},
        {"unknown keys are skipped", R"({"Text":"x","sort":1,"future":[1,2]})", def},
        {"rating, op and flag", R"({"rating":3,"ratingOp":"exactly","flag":"pick"})", to_compact(pick3)},
        {"null flag is no flag", R"({"flag":null})", def},
        {"flag none is a flag", R"({"flag":"none"})", to_compact(unflagged)},
        {"null rule set is none", R"({"ruleSet":null})", def},
        {"rating above five is kept", R"({"rating":9})", to_compact(nine)},
        {"texts are kept as given", R"({"text":"  sunset ","camera":" Canon "})", to_compact(spaced)},
        {"array form ends early", R"(["sunset",4])", to_compact(array_form)},
        {"rating op from a one-key object", R"({"ratingOp":{"atMost":null}})", to_compact(at_most)},
        {"text null", R"({"text":null})", "invalid type: null, expected a string"},
        {"only null", R"({"only":null})", "invalid type: null, expected a sequence"},
        {"deleted null", R"({"deleted":null})", "invalid type: null, expected a boolean"},
        {"rating 256", R"({"rating":256})", "invalid value: integer `256`, expected u8"},
        {"rating 300", R"({"rating":300})", "invalid value: integer `300`, expected u8"},
        {"rating fraction", R"({"rating":2.5})", "invalid type: floating point `2.5`, expected u8"},
        {"rating boolean", R"({"rating":true})", "invalid type: boolean `true`, expected u8"},
        {"album negative", R"({"album":-1})", "invalid value: integer `-1`, expected u64"},
        {"album string", R"({"album":"3"})", R"(invalid type: string "3", expected u64)"},
        {"rating op case", R"({"ratingOp":"AtLeast"})",
         "unknown variant `AtLeast`, expected one of `atLeast`, `exactly`, `atMost`"},
        {"rating op with a value", R"({"ratingOp":{"atMost":1}})",
         "invalid type: integer `1`, expected unit"},
        {"rating op empty object", R"({"ratingOp":{}})", "expected value",
         "invalid value: map, expected map with a single key"},
        // A tree visits its keys in byte order, text in document order.
        {"two wrong keys", R"({"text":5,"album":true})", "invalid type: integer `5`, expected a string", "",
         "invalid type: boolean `true`, expected u64"},
        {"repeated key", R"({"text":"a","text":"a"})", "duplicate field `text`", "",
         to_compact(text_a)},  // a value tree holds a key once
        {"array of 26", array26, "trailing characters", "invalid length 26, expected 25 elements in sequence",
         "invalid length 26, expected fewer elements in array"},
        {"not a filter", "3", "invalid type: integer `3`, expected struct Filter"},
        {"filter null", "null", "invalid type: null, expected struct Filter"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::Outcomes got = roads(c.input);
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.buffered, c.buffered.empty() ? c.text : c.buffered);
        // For the repeated key the buffered outcome is empty and so expects the text's duplicate
        // error, while the tree has its own wanted text.
        EXPECT_EQ(got.tree, c.tree.empty() ? (c.buffered.empty() ? c.text : c.buffered) : c.tree);
    }
}

TEST(CatalogFilter, TextErrorsCarryTheirPosition) {
    json::Lexer lx(R"({"text":"a",
 "text":"a"})");
    auto r = read_filter(lx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "duplicate field `text` at line 2 column 7");
}

TEST(CatalogFilter, DefaultIsWrittenWith22Keys) {
    const Filter f;
    EXPECT_EQ(to_compact(f), kDefaultCompact);
    const json::Value tree = to_value(f);
    ASSERT_TRUE(tree.is_object());
    // The record has 25 members; the three tested below are the ones left out.
    EXPECT_EQ(tree.as_object().size(), 22U);
    for (const char* absent : {"only", "labels", "ruleSet"}) EXPECT_FALSE(tree.find(absent)) << absent;
    // A tree prints its keys sorted.
    EXPECT_EQ(json::to_string(tree),
              R"({"album":null,"camera":null,"date":null,"dateFrom":null,"dateTo":null,"deleted":false,)"
              R"("edited":null,"flag":null,"folder":null,"imported":null,"importedFrom":null,"keyword":null,)"
              R"("kind":null,"label":null,"lens":null,"libraryFolder":null,"merged":null,"person":null,)"
              R"("rating":0,"ratingOp":"atLeast","subfolders":false,"text":""})");
    // The indented form keeps the member order, one key a line.
    const std::string indented = to_indented(f);
    EXPECT_TRUE(
        indented.starts_with("{\n  \"text\": \"\",\n  \"rating\": 0,\n  \"ratingOp\": \"atLeast\",\n"))
        << indented;
    // One line break follows the opening brace and one follows each of the 22 keys, with none
    // after the closing brace.
    EXPECT_EQ(std::count(indented.begin(), indented.end(), '\n'), 23);
}

// Each of the three optional keys is judged by itself: filling one does not bring out the others.
TEST(CatalogFilter, OnlyWrittenWhenNotEmpty) {
    Filter f;
    f.only = {PhotoId{7}};
    const json::Value tree = to_value(f);
    ASSERT_TRUE(tree.find("only"));
    EXPECT_EQ(json::to_string(*tree.find("only")), "[7]");
    EXPECT_FALSE(tree.find("labels"));
    EXPECT_FALSE(tree.find("ruleSet"));
}

// Sets each of the 25 members to something other than its default, so a writer or reader that
// drops one breaks the comparisons built on this filter. A new member needs a line here to be
// covered by them.
Filter busy_filter() {
    Filter f;
    f.text = "heron  ";
    f.rating = 4;
    f.rating_op = RatingOp::AtMost;
    f.flag = Flag::Reject;
    f.label = ColorLabel::Purple;
    // Neither list is in ascending order, so sorting on the way out or in would show.
    f.only = {PhotoId{3}, PhotoId{1}};
    f.labels = {ColorLabel::Blue, ColorLabel::Red};
    f.kind = MediaKind::Raw;
    // False must stay apart from absent, which is written as null.
    f.edited = false;
    // The largest 64-bit value, which would come back changed if it passed through a double.
    f.album = AlbumId{18446744073709551615ULL};
    f.deleted = true;
    f.date = "2024-05";
    f.library_folder = "/photos";
    f.keyword = "Animals|Birds";
    f.person = "Ana";
    f.camera = "Canon EOS R5";
    // An empty text that is present, to be told apart from an absent lens.
    f.lens = "";
    f.date_from = "2024-01";
    f.date_to = "2024-06";
    f.imported = "2024";
    f.imported_from = "2023-12-31T00:00:00";
    f.merged = "any";
    f.folder = "/mnt/card";
    f.subfolders = true;
    // The values here cover an object with a fraction and an array with a negative number, both
    // inside a nested group.
    RuleSet inner{Match::None,
                  {Rule::field_test("captureDate", "inLast", *json::parse(R"({"n":2.5,"unit":"weeks"})")),
                   Rule::field_test("iso", "between", *json::parse("[100,-400]"))}};
    // Three shapes of rule side by side: a field test with a value, a group, and a field test
    // without a value.
    f.rule_set = RuleSet{Match::Any,
                         {Rule::field_test("rating", "gte", json::Value(3)), Rule::group_of(inner),
                          Rule::field_test("keywords", "isEmpty")}};
    return f;
}

// Every member set, a nested rule set included: back equal through every writer and reader.
TEST(CatalogFilter, RoundTripsThroughEveryForm) {
    const Filter f = busy_filter();
    // The tree is the one form here that sorts its keys, so reading it back must not depend on
    // member order.
    auto from_tree = filter_from_value(to_value(f));
    ASSERT_TRUE(from_tree) << from_tree.error().message;
    EXPECT_EQ(*from_tree, f);
    for (const std::string& text : {to_compact(f), to_indented(f)}) {
        json::Lexer lx(text);
        auto back = read_filter(lx);
        ASSERT_TRUE(back) << back.error().to_string();
        EXPECT_EQ(*back, f);
        // Comparing the text as well catches a difference that the equality operator might
        // overlook.
        EXPECT_EQ(to_compact(*back), to_compact(f));
        // The same text goes through the buffered road too, which has its own overload of
        // read_filter.
        auto buffered = read_filter(*json::parse(text, json::ParseMode::Buffered));
        ASSERT_TRUE(buffered) << buffered.error().message;
        EXPECT_EQ(*buffered, f);
    }
    // Empty lists come back empty and an absent rule set absent, though none of them is written.
    Filter plain;
    plain.text = "x";
    auto back = filter_from_value(to_value(plain));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, plain);
}

// The tree's text written without the tree is the tree's own, byte for byte, in both writer styles: keys
// sorted, absent members as null, empty lists and an absent rule set left out, texts escaped.
TEST(CatalogFilter, TreeFormWrittenWithoutTheTree) {
    Filter escaped;
    // Holds a quote, a backslash, a line break, a non-ASCII letter and a control byte, so both
    // writers must treat each kind alike.
    escaped.text = "\"quoted\" \\ line\nbreak \u00e9\x01";
    escaped.album = AlbumId{7};
    // Both branches use the same sink, writer and style, so a difference can come only from how
    // the filter is walked.
    const auto written = [](const Filter& f, json::Style style, bool tree) {
        std::string out;
        json::BufferSink sink(out);
        json::Writer<json::BufferSink> w(sink, style);
        if (tree)
            json::write_value(w, to_value(f));
        else
            write_as_tree(w, f);
        return out;
    };
    for (const Filter& f : {Filter{}, busy_filter(), escaped})
        for (const json::Style style : {json::Style::Compact, json::Style::Indented}) {
            const std::string want = written(f, style, true);
            EXPECT_EQ(written(f, style, false), want);
            // Makes sure the comparison above means something: the tree's text starts with "album"
            // and the record's with "text", so writing plain member order could not pass for the
            // tree form.
            EXPECT_NE(want, style == json::Style::Compact ? to_compact(f) : to_indented(f));  // order differs
        }
}

// Each member takes part in equality and in the debug text (the visible-list cache keys on it).
TEST(CatalogFilter, EveryMemberTellsFiltersApart) {
    const Filter base = busy_filter();
    // Each copy gets a single change. Changes 4 and 5 reach inside the rule set, so if copies
    // shared it, base would change along with them and the inequality below would fail.
    std::vector<Filter> changed(8, base);
    changed[0].labels = {ColorLabel::Red, ColorLabel::Blue};  // order of labels
    changed[1].only = {PhotoId{1}, PhotoId{3}};               // order of ids
    changed[2].lens.reset();                                  // absent against empty
    changed[3].edited = true;
    // Rule 0 is the rating test. Both values are the number three, but an integer and a floating
    // point value count as different.
    changed[4].rule_set->rules[0] = Rule::field_test("rating", "gte", json::Value(3.0));  // 3 against 3.0
    changed[5].rule_set->match = Match::All;
    changed[6].rule_set.reset();
    // One trailing space fewer than base, so neither equality nor the debug text may trim.
    changed[7].text = "heron ";
    for (std::size_t i = 0; i < changed.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(changed[i] == base);
        // Two unequal filters with one debug text would share a cache entry, and one would be
        // given the other's list.
        EXPECT_NE(debug_text(changed[i]), debug_text(base));
    }
    const Filter copy = base;  // a copy is deep and equal
    EXPECT_EQ(copy, base);
    EXPECT_EQ(debug_text(copy), debug_text(base));
}

TEST(CatalogFilter, DebugText) {
    EXPECT_EQ(
        debug_text(Filter{}),
        "Filter { text: \"\", rating: 0, rating_op: AtLeast, flag: None, label: None, only: [], labels: [], "
        "kind: None, edited: None, album: None, deleted: false, date: None, library_folder: None, "
        "keyword: None, person: None, camera: None, lens: None, date_from: None, date_to: None, "
        "imported: None, imported_from: None, merged: None, folder: None, subfolders: false, "
        "rule_set: None }");
    Filter f;
    // Printed as Some(None), unlike the plain None of an absent flag in the default text above.
    f.flag = Flag::None;
    f.only = {PhotoId{12}};
    f.labels = {ColorLabel::Red, ColorLabel::Blue};
    f.album = AlbumId{4};
    f.camera = "say \"hi\"";
    // The debug text calls the rule set's mode "mode" where the JSON key is "match", and it names
    // the kind of number, U64(4), which keeps 3 apart from 3.0.
    f.rule_set = RuleSet{Match::Any, {Rule::field_test("rating", "gte", json::Value(4))}};
    const std::string t = debug_text(f);
    // Looks for fragments instead of the full text, as the default filter above already fixes the
    // member order.
    for (
        const char* part :
        {"flag: Some(None)", "only: [PhotoId(12)]", "labels: [Red, Blue]", "album: Some(AlbumId(4))",
         R"(camera: Some("say \"hi\""))",
         R"(rule_set: Some(RuleSet { mode: Any, rules: [Field { field: "rating", op: "gte", value: U64(4) }] }))"})
        EXPECT_NE(t.find(part), std::string::npos) << part << " in " << t;
}

// An album's smart filter is the record: read in place, refused when malformed, written in member order.
TEST(CatalogFilter, SmartAlbumHoldsTheRecord) {
    // The keys are out of member order and "zzz" is unknown: the reader accepts both, and the
    // writer below puts rating before ratingOp again.
    const std::string text = R"({"id":4,"name":"Best","smart":{"ratingOp":"exactly","rating":5,"zzz":1}})";
    json::Lexer lx(text);
    auto album = read_album(lx);
    ASSERT_TRUE(album) << album.error().to_string();
    ASSERT_TRUE(album->smart);
    EXPECT_EQ(album->smart->rating, 5);
    EXPECT_EQ(album->smart->rating_op, RatingOp::Exactly);
    const std::string written = to_compact(*album);
    EXPECT_NE(written.find(R"("smart":{"text":"","rating":5,"ratingOp":"exactly","flag":null,)"),
              std::string::npos)
        << written;
    // Reads the album back from its own output, so the defaults written out for the smart filter
    // must equal the members that were absent from the input.
    auto buffered = read_album(*json::parse(written, json::ParseMode::Buffered));
    ASSERT_TRUE(buffered);
    EXPECT_EQ(*buffered, *album);

    // The filter's error comes out of read_album with its message unchanged, and no album is
    // returned with the smart part left empty.
    json::Lexer bad(R"({"id":4,"name":"Best","smart":{"rating":300}})");
    auto refused = read_album(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "invalid value: integer `300`, expected u8");
    // The wrong word sits two levels down, in the rule set of the smart filter, and still refuses
    // the whole album on the buffered road.
    auto refused_buffered = read_album(*json::parse(
        R"({"id":4,"name":"Best","smart":{"ruleSet":{"match":"some"}}})", json::ParseMode::Buffered));
    ASSERT_FALSE(refused_buffered);
    EXPECT_EQ(refused_buffered.error().message,
              "unknown variant `some`, expected one of `all`, `any`, `none`");
}

}  // namespace
}  // namespace vm::catalog

/*
 * Checks how a filter, written as JSON, turns into the chips shown for it: a label to read and a
 * JSON patch that clears the condition. Each text goes through the JSON parser and
 * catalog::filter_from_value, then view::filter_chips builds the chips against a catalog, which
 * supplies names for colour labels. One test runs a table of small filters through expect_chips;
 * the other sets nearly every condition at once to pin the order of the chips.
 */
#include <gtest/gtest.h>

#include <catalog/catalog.hpp>
#include <engine/session/filter_chips.hpp>

namespace vm::engine {
namespace {

// A text the catalog rejects fails the test with its error but yields a default filter, so the
// caller still gets a value to compare.
catalog::Filter filter(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    auto f = catalog::filter_from_value(*v);
    EXPECT_TRUE(f) << text << ": " << (f ? "" : f.error().to_string());
    return f ? *f : catalog::Filter{};
}

struct FilterChipsExpected {
    std::string label;
    // Compared as text, so key order counts: "label" has to come before "labels".
    std::string patch;  // compact JSON
};

void expect_chips(const catalog::Catalog& c, std::string_view text, std::vector<FilterChipsExpected> want) {
    auto chips = view::filter_chips(filter(text), c);
    // Stops before the loop on a mismatch, since want[i] would otherwise run past its end. It
    // leaves only this function, so the table's later rows still run.
    ASSERT_EQ(chips.size(), want.size()) << text;
    for (std::size_t i = 0; i < chips.size(); ++i) {
        EXPECT_EQ(chips[i].label, want[i].label) << text;
        EXPECT_EQ(json::to_string(chips[i].patch), want[i].patch) << text;
    }
}

TEST(FilterChips, OneConditionEach) {
    catalog::Catalog c;
    struct Row {
        const char* filter;
        std::vector<FilterChipsExpected> chips;
    };
    // Blank text, a rating of 0 and an empty rule set give no chip, while an empty camera name
    // does. A colour named in both "labels" and "label" appears once: red, blue plus red reads
    // "Red or Blue".
    const Row rows[] = {
        {"{}", {}},
        {R"({"text": "  \t "})", {}},
        {R"({"text": "  beach "})", {{"Search: \u201cbeach\u201d", R"({"text":""})"}}},
        {R"({"rating": 3, "ratingOp": "atLeast"})", {{"Rating \u2265 3\u2605", R"({"rating":0})"}}},
        {R"({"rating": 2, "ratingOp": "atMost"})", {{"Rating \u2264 2\u2605", R"({"rating":0})"}}},
        {R"({"rating": 0, "ratingOp": "exactly"})", {}},
        {R"({"flag": "none"})", {{"Flag: none", R"({"flag":null})"}}},
        {R"({"labels": ["red", "blue"], "label": "red"})",
         {{"Label: Red or Blue", R"({"label":null,"labels":[]})"}}},
        {R"({"labels": ["blue"], "label": "green"})",
         {{"Label: Blue or Green", R"({"label":null,"labels":[]})"}}},
        {R"({"kind": "raw", "merged": "panorama"})",
         {{"Type: Raw", R"({"kind":null})"}, {"Type: Panoramas", R"({"merged":null})"}}},
        {R"({"merged": "something"})", {{"Type: Merged", R"({"merged":null})"}}},
        {R"({"edited": false})", {{"Unedited", R"({"edited":null})"}}},
        {R"({"camera": ""})", {{"Camera: ", R"({"camera":null})"}}},
        {R"({"date": "2024-03"})", {{"Date: March 2024", R"({"date":null})"}}},
        {R"({"imported": "2024-03-05"})", {{"Imported: March 5, 2024", R"({"imported":null})"}}},
        {R"({"libraryFolder": "   "})", {}},
        {R"({"libraryFolder": "/Users/me/Pictures/2024"})",
         {{"Folder: Pictures/2024", R"({"libraryFolder":null})"}}},
        {R"({"dateTo": "2024-12-31"})", {{"Captured until 2024-12-31", R"({"dateTo":null})"}}},
        {R"({"dateFrom": "2024-01-01"})", {{"Captured from 2024-01-01", R"({"dateFrom":null})"}}},
        {R"({"ruleSet": {"match": "all", "rules": []}})", {}},
        {R"({"only": [1,2,3,4,5,6,7,8,9,10,11,12]})", {{"Only 12 photos", R"({"only":[]})"}}},
        {R"({"album": 3, "deleted": true, "folder": "/x", "subfolders": true, "importedFrom": "2024"})", {}},
    };
    for (const auto& r : rows) expect_chips(c, r.filter, r.chips);
}

TEST(FilterChips, CustomLabelNamesAndEveryConditionInOrder) {
    catalog::Catalog c;
    // Replaces the built-in name, so the chip at index 3 reads "Reject" instead of "Red".
    c.label_names[catalog::ColorLabel::Red] = "Reject";
    auto chips = view::filter_chips(
        filter(
            R"({"text": "x", "rating": 1, "flag": "pick", "labels": ["red"], "kind": "video", "merged": "hdr",
                   "edited": true, "camera": "X100", "lens": "23mm", "keyword": "birds", "person": "Ann",
                   "date": "2024", "libraryFolder": "a/b/c", "imported": "2024-13", "dateFrom": "2024-01-01",
                   "dateTo": "2024-02-01", "ruleSet": {"match": "any", "rules": [{"field": "rating", "op": "gte", "value": 4}]},
                   "only": [7]})"),
        c);
    std::vector<std::string> labels;
    for (const auto& chip : chips) labels.push_back(chip.label);
    // The filter has 18 keys but 17 chips, because dateFrom and dateTo share the one at index 14.
    // The assertion also guards the fixed indexes read below.
    ASSERT_EQ(labels.size(), 17u);
    EXPECT_EQ(labels[3], "Label: Reject");
    EXPECT_EQ(labels[4], "Type: Videos");
    EXPECT_EQ(labels[5], "Type: HDR");
    EXPECT_EQ(labels[6], "Edited");
    EXPECT_EQ(labels[11], "Date: 2024");
    EXPECT_EQ(labels[12], "Folder: b/c");
    // There is no month 13, so the value is shown as written.
    EXPECT_EQ(labels[13], "Imported: 2024-13");
    EXPECT_EQ(labels[14], "Captured 2024-01-01 \u2013 2024-02-01");
    EXPECT_EQ(json::to_string(chips[14].patch), R"({"dateFrom":null,"dateTo":null})");
    EXPECT_TRUE(labels[15].starts_with("Rules: ")) << labels[15];
    EXPECT_EQ(labels[16], "Only 1 photos");
}

}  // namespace
}  // namespace vm::engine

// The sort order record: its JSON form on every road, and its debug text.
#include <gtest/gtest.h>

#include <catalog/sort.hpp>
#include <json/value.hpp>
#include <string>
#include <vector>

#include "records_roads.hpp"

namespace vm::catalog {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace sort_test {
namespace {

constexpr const char* kDefault = R"({"key":"captureDate","ascending":false,"group":"auto","seed":0})";
constexpr const char* kKeys =
    "expected one of `captureDate`, `importDate`, `editDate`, `fileName`, `rating`, `fileSize`, `random`";

struct ReadCase {
    const char* name;
    const char* input;
    std::string text;
    std::string buffered = {};
    std::string tree = {};
};

TEST(CatalogSort, ReadsOnEveryRoad) {
    const std::vector<ReadCase> cases = {
        {"empty object", "{}", kDefault},
        {"empty array", "[]", kDefault},
        {"key only", R"(["rating"])", R"({"key":"rating","ascending":false,"group":"auto","seed":0})"},
        {"all four", R"(["rating",true,"day",7])",
         R"({"key":"rating","ascending":true,"group":"day","seed":7})"},
        {"unknown key skipped", R"({"key":"rating","page":3})",
         R"({"key":"rating","ascending":false,"group":"auto","seed":0})"},
        {"key as one-key object", R"({"key":{"random":null}})",
         R"({"key":"random","ascending":false,"group":"auto","seed":0})"},
        {"largest seed", R"({"seed":18446744073709551615})",
         R"({"key":"captureDate","ascending":false,"group":"auto","seed":18446744073709551615})"},
        {"five elements", R"(["rating",true,"day",7,0])", "trailing characters",
         "invalid length 5, expected 4 elements in sequence",
         "invalid length 5, expected fewer elements in array"},
        {"bad first of five", R"(["Rating",true,"day",7,0])",
         std::string("unknown variant `Rating`, ") + kKeys},
        {"key lower-case name", R"({"key":"filename"})", std::string("unknown variant `filename`, ") + kKeys},
        {"key two entries", R"({"key":{"rating":null,"random":null}})", "expected value",
         "invalid value: map, expected map with a single key"},
        {"key number", R"({"key":4})", "expected value", "invalid type: integer `4`, expected string or map"},
        {"wrong key and ascending", R"({"key":"size","ascending":1})",
         std::string("unknown variant `size`, ") + kKeys, "",
         "invalid type: integer `1`, expected a boolean"},
        {"ascending null", R"({"ascending":null})", "invalid type: null, expected a boolean"},
        {"seed fraction", R"({"seed":1.0})", "invalid type: floating point `1.0`, expected u64"},
        {"seed negative", R"({"seed":-1})", "invalid value: integer `-1`, expected u64"},
        {"group capitalised", R"({"group":"Day"})",
         "unknown variant `Day`, expected one of `auto`, `none`, `day`, `month`, `year`"},
        {"not a sort", "null", "invalid type: null, expected struct Sort"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::Outcomes got = testing::read_on_roads<Sort>(
            c.input, [](json::Lexer& lx) { return read_sort(lx); },
            [](const json::Value& v) { return read_sort(v); },
            [](const json::Value& v) { return sort_from_value(v); });
        EXPECT_EQ(got.text, c.text);
        const std::string& buffered = c.buffered.empty() ? c.text : c.buffered;
        EXPECT_EQ(got.buffered, buffered);
        EXPECT_EQ(got.tree, c.tree.empty() ? buffered : c.tree);
    }
}

TEST(CatalogSort, WrittenFormsAndDebugText) {
    EXPECT_EQ(json::to_string(to_value(Sort{})),
              R"({"ascending":false,"group":"auto","key":"captureDate","seed":0})");
    EXPECT_EQ(to_compact(Sort{}), kDefault);
    const Sort s{SortKey::FileSize, true, GroupBy::Year, 42};
    auto back = sort_from_value(to_value(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    EXPECT_EQ(debug_text(Sort{SortKey::CaptureDate, true, GroupBy::Auto, 0}),
              "Sort { key: CaptureDate, ascending: true, group: Auto, seed: 0 }");
    EXPECT_EQ(debug_text(s), "Sort { key: FileSize, ascending: true, group: Year, seed: 42 }");
    auto key = sort_key_from_value(json::Value("random"));
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, SortKey::Random);
    auto group = group_by_from_value(json::Value("Month"));
    ASSERT_FALSE(group);
    EXPECT_EQ(group.error().message,
              "unknown variant `Month`, expected one of `auto`, `none`, `day`, `month`, `year`");
}

}  // namespace
}  // namespace sort_test
}  // namespace vm::catalog

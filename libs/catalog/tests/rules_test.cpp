// The smart-album rule set record: its JSON form on every road (the untagged rule), equality and
// debug text.
#include <gtest/gtest.h>

#include <catalog/rules.hpp>
#include <json/value.hpp>
#include <string>
#include <vector>

#include "records_roads.hpp"

namespace vm::catalog {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace rules_test {
namespace {

constexpr const char* kUntagged = "data did not match any variant of untagged enum Rule";

testing::Outcomes roads(const std::string& input) {
    return testing::read_on_roads<RuleSet>(
        input, [](json::Lexer& lx) { return read_rule_set(lx); },
        [](const json::Value& v) { return read_rule_set(v); },
        [](const json::Value& v) { return rule_set_from_value(v); });
}

struct ReadCase {
    const char* name;
    const char* input;
    std::string text;           // compact text read back, or the error
    std::string buffered = {};  // empty: as on the text road
    std::string tree = {};      // empty: as on the buffered road
};

TEST(CatalogRules, ReadsOnEveryRoad) {
    const std::vector<ReadCase> cases = {
        {"empty object", "{}", R"({"match":"all","rules":[]})"},
        {"empty array", "[]", R"({"match":"all","rules":[]})"},
        {"array with the mode only", R"(["any"])", R"({"match":"any","rules":[]})"},
        {"unknown keys skipped", R"({"mode":"any","rules":[],"x":{"y":[1]}})",
         R"({"match":"all","rules":[]})"},
        {"rule without value", R"({"rules":[{"field":"rating","op":"gt"}]})",
         R"({"match":"all","rules":[{"field":"rating","op":"gt","value":null}]})"},
        {"group wins over field keys",
         R"({"rules":[{"group":{"rules":[]},"field":"rating","op":"is","value":1}]})",
         R"({"match":"all","rules":[{"group":{"match":"all","rules":[]}}]})"},
        {"group in array form", R"({"rules":[{"group":[]}]})",
         R"({"match":"all","rules":[{"group":{"match":"all","rules":[]}}]})"},
        {"unreadable group falls back to a field test",
         R"({"rules":[{"group":5,"field":"rating","op":"is","value":1}]})",
         R"({"match":"all","rules":[{"field":"rating","op":"is","value":1}]})"},
        {"mode from a one-key object", R"({"match":{"none":null}})", R"({"match":"none","rules":[]})"},
        {"value keeps its number forms",
         R"({"rules":[{"field":"x","op":"y","value":[3,3.0,-1,1e2,"t",true]}]})",
         R"({"match":"all","rules":[{"field":"x","op":"y","value":[3,3.0,-1,100.0,"t",true]}]})"},
        {"value objects sorted, last repeat wins",
         R"({"rules":[{"field":"captureDate","op":"inLast","value":{"unit":"days","n":1,"n":2}}]})",
         R"({"match":"all","rules":[{"field":"captureDate","op":"inLast","value":{"n":2,"unit":"days"}}]})"},
        {"group that is a number", R"({"rules":[{"group":5}]})", kUntagged},
        {"field without op", R"({"rules":[{"field":"rating"}]})", kUntagged},
        {"op not a string", R"({"rules":[{"field":"rating","op":3}]})", kUntagged},
        {"rule as an array", R"({"rules":[["rating","is",1]]})", kUntagged},
        {"bad mode inside a group", R"({"rules":[{"group":{"match":"sometimes"}}]})", kUntagged},
        {"repeated field key", R"({"rules":[{"field":"a","field":"b","op":"is"}]})", kUntagged, "",
         R"({"match":"all","rules":[{"field":"b","op":"is","value":null}]})"},
        {"mode All", R"({"match":"All"})", "unknown variant `All`, expected one of `all`, `any`, `none`"},
        {"mode every", R"({"match":"every"})",
         "unknown variant `every`, expected one of `all`, `any`, `none`"},
        {"mode null", R"({"match":null})", "expected value", "invalid type: null, expected string or map"},
        {"rules null", R"({"match":"none","rules":null})", "invalid type: null, expected a sequence"},
        {"array of three", R"(["all",[],1])", "trailing characters",
         "invalid length 3, expected 2 elements in sequence",
         "invalid length 3, expected fewer elements in array"},
        {"repeated match", R"({"match":"all","match":"any"})", "duplicate field `match`", "",
         R"({"match":"any","rules":[]})"},
        {"repeated rules", R"({"rules":[],"rules":[]})", "duplicate field `rules`", "",
         R"({"match":"all","rules":[]})"},
        {"not a rule set", R"("all")", R"(invalid type: string "all", expected struct RuleSet)"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::Outcomes got = roads(c.input);
        EXPECT_EQ(got.text, c.text);
        const std::string& buffered = c.buffered.empty() ? c.text : c.buffered;
        EXPECT_EQ(got.buffered, buffered);
        EXPECT_EQ(got.tree, c.tree.empty() ? buffered : c.tree);
    }
}

TEST(CatalogRules, WritesTheDocumentedExampleByteForByte) {
    const std::string example =
        R"({"match":"any","rules":[{"field":"rating","op":"gte","value":4},{"group":{"match":"all","rules":[)"
        R"({"field":"flag","op":"is","value":"pick"},{"field":"captureDate","op":"inLast","value":{"n":30,)"
        R"("unit":"days"}}]}}]})";
    json::Lexer lx(example);
    auto s = read_rule_set(lx);
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(to_compact(*s), example);
    ASSERT_EQ(s->rules.size(), 2U);
    EXPECT_EQ(s->rules[1].as_group()->group.rules[1].as_field()->op, "inLast");
    // A tree prints "match" before "rules" and "field", "op", "value" in order: the same text.
    EXPECT_EQ(json::to_string(to_value(*s)), example);
}

TEST(CatalogRules, UntaggedErrorCarriesAPositionOnTheTextRoad) {
    json::Lexer lx("{\"rules\":[\n  {\"field\":1,\"op\":\"is\"}]}");
    auto s = read_rule_set(lx);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, kUntagged);
    EXPECT_TRUE(s.error().has_position());
}

RuleSet nested(int depth) {
    RuleSet s{Match::Any, {Rule::field_test("rating", "is", json::Value(depth))}};
    for (int i = 0; i < depth; ++i) s = RuleSet{Match::All, {Rule::group_of(std::move(s))}};
    return s;
}

// Groups nest to the reader's depth limit, and a deeper text fails instead of exhausting the stack.
TEST(CatalogRules, DeepGroupsRoundTripAndDeeperTextFails) {
    const RuleSet deep = nested(40);  // 40 groups: two containers each, within the 127 open at once
    const std::string text = to_compact(deep);
    json::Lexer lx(text);
    auto back = read_rule_set(lx);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, deep);
    auto tree = rule_set_from_value(to_value(deep));
    ASSERT_TRUE(tree);
    EXPECT_EQ(*tree, deep);

    const std::string too_deep = to_compact(nested(200));
    json::Lexer lx2(too_deep);
    auto refused = read_rule_set(lx2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "recursion limit exceeded");
}

TEST(CatalogRules, EqualityAndDebugText) {
    const RuleSet a{Match::All, {Rule::field_test("rating", "is", json::Value(3))}};
    RuleSet b = a;
    EXPECT_EQ(a, b);
    b.rules[0] = Rule::field_test("rating", "is", json::Value(3.0));
    EXPECT_FALSE(a == b);
    EXPECT_NE(debug_text(a), debug_text(b));
    const RuleSet group_of_same{Match::All, {Rule::group_of(RuleSet{Match::All, {}})}};
    const RuleSet field_only{Match::All, {Rule::field_test("group", "is")}};
    EXPECT_FALSE(group_of_same == field_only);

    EXPECT_EQ(debug_text(a),
              R"(RuleSet { mode: All, rules: [Field { field: "rating", op: "is", value: U64(3) }] })");
    EXPECT_EQ(debug_text(group_of_same),
              "RuleSet { mode: All, rules: [Group { group: RuleSet { mode: All, rules: [] } }] }");
    EXPECT_EQ(debug_text(*json::parse(R"({"b":[null,-1,2.5,"x\"y"],"a":false})")),
              R"(Object({"a": Bool(false), "b": Array([Null, I64(-1), F64(2.5), String("x\"y")])}))");
}

}  // namespace
}  // namespace rules_test
}  // namespace vm::catalog

// Smart-album rule sets: a match mode and a list of rules, each rule either a test of one photo field
// (field name, operator name, JSON value, all stored exactly as read) or a nested rule set. A rule set
// is a tree owned as one value: copies are deep, nothing is shared.
//
// JSON: {"match":"any","rules":[{"field":"rating","op":"gte","value":4},{"group":{...}}]}. A rule
// set also reads from the array [match, rules]. A rule has no tag: an object with a "group" that
// reads as a rule set is a group, else one with string "field" and "op" (and any "value") is a field
// test, else it fails with "data did not match any variant of untagged enum Rule".
#pragma once

#include <array>
#include <cstdint>
#include <json/error.hpp>
#include <json/lexer.hpp>
#include <json/value.hpp>
#include <json/writer.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vm::catalog {

// How the results of a rule set's rules combine.
enum class Match : std::uint8_t { All, Any, None };
inline constexpr std::array<std::string_view, 3> kMatchWords{"all", "any", "none"};
inline constexpr std::array<std::string_view, 3> kMatchNames{"All", "Any", "None"};

constexpr std::string_view word(Match m) {
    return kMatchWords[static_cast<std::size_t>(m)];
}
constexpr std::string_view debug_name(Match m) {
    return kMatchNames[static_cast<std::size_t>(m)];
}

struct Rule;
struct Photo;
class Catalog;

struct RuleSet {
    Match match = Match::All;
    std::vector<Rule> rules;

    // Whether the photo passes the rules (catalog/rule_eval.hpp tells how each rule tests a photo).
    bool matches(const Photo& photo, const Catalog& catalog) const;
    // True when a field rule at any depth uses "inLast" or "notInLast": the answer moves with time.
    bool depends_on_now() const;
    // Validation messages in rule order: "unknown field `{}`", "`{}` has no operator `{}`".
    std::vector<std::string> problems() const;
    // One line of English: "rating is ≥ 3 and (flag is pick or ...)".
    std::string describe() const;
};

struct Rule {
    // A nested rule set, tested as one rule.
    struct Group {
        RuleSet group;
    };
    // A test of one photo field. The value is null when the rule was read without one; an object
    // value holds its keys sorted, each once.
    struct Field {
        std::string field;
        std::string op;
        json::Value value;
    };
    std::variant<Group, Field> form;

    static Rule field_test(std::string field, std::string op, json::Value value = {}) {
        return Rule{Field{std::move(field), std::move(op), std::move(value)}};
    }
    static Rule group_of(RuleSet set) { return Rule{Group{std::move(set)}}; }
    bool matches(const Photo& photo, const Catalog& catalog) const;
    const Field* as_field() const { return std::get_if<Field>(&form); }
    const Group* as_group() const { return std::get_if<Group>(&form); }
};

// Equal match modes and rule lists equal element by element: groups by their nested sets, field tests
// by field, operator and JSON value (3 and 3.0 differ).
bool operator==(const RuleSet& a, const RuleSet& b);
bool operator==(const Rule& a, const Rule& b);

// RuleSet { mode: Any, rules: [Field { field: "rating", op: "gte", value: U64(4) }] }
std::string debug_text(const RuleSet& s);
std::string debug_text(const Rule& r);
// The debug form of a JSON value, naming its kind: Null, Bool(true), U64(3), I64(-1), F64(3.0),
// String("x"), Array([...]), Object({"k": ...}).
std::string debug_text(const json::Value& v);

// ---- JSON ----

// Compact or indented, as the writer is set up.
void write(json::TokenWriter& w, const RuleSet& s);
void write(json::TokenWriter& w, Match m);
std::string to_compact(const RuleSet& s);
json::Value to_value(const RuleSet& s);
json::Value to_value(Match m);

// Readers: JSON text (the lexer at the value; errors with line and column), buffered content and
// value trees (errors without position).
json::Result<RuleSet> read_rule_set(json::Lexer& lx);
json::Result<RuleSet> read_rule_set(const json::Value& buffered);
json::Result<RuleSet> rule_set_from_value(const json::Value& tree);
json::Result<Rule> rule_from_value(const json::Value& tree);
json::Result<Match> match_from_value(const json::Value& tree);

}  // namespace vm::catalog

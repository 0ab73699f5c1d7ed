// The rule set's JSON form, equality and debug text.
#include <base/utf8.hpp>
#include <catalog/rules.hpp>
#include <json/schema.hpp>

#include "schema.hpp"

namespace vm::catalog {
namespace {

using json::fail;
using json::Road;
using json::Status;
using json::Value;

// Moves rules and rule sets between memory and JSON, compares them and renders them as debug text.
// A rule carries no tag saying which form it has, so reading tries the group form first and the
// field form second, and the first that fits wins. When reading from text, the whole element is
// buffered beforehand so both attempts can look at it. Writing, equality and debug text recurse
// between a set and its rules, following nested groups down. The entry points at the end hand over
// to the shared JSON helpers.
constexpr std::string_view kUntaggedRule = "data did not match any variant of untagged enum Rule";

// A buffered object keeps its members in document order with repeats; a rule's value holds its
// object keys sorted, each once (the last repeat wins), at every depth.
void to_tree(Value& v) {
    if (v.is_array()) {
        for (Value& e : v.as_array()) to_tree(e);
    } else if (v.is_object()) {
        json::Object& o = v.as_object();
        // Children are put in order before their parent. For example, unit "days", n 1, n 30 ends
        // as n 30, unit "days", so the order in which keys were written no longer matters.
        for (auto& m : o.members()) to_tree(m.second);
        if (!o.sorted()) o.sort_unique();
    }
}

// The one member with this key: none when absent, an error when repeated (only buffered objects
// hold repeats).
struct Member {
    Value* value = nullptr;
    bool repeated = false;
};
// The scan goes on after a match, because stopping at the first would hide a repeat. The pointer
// refers into the object and holds only while its members stay in place.
Member member(json::Object& o, std::string_view key) {
    Member m;
    for (auto& [k, v] : o.members()) {
        if (k != key) continue;
        if (m.value) m.repeated = true;
        m.value = &v;
    }
    return m;
}

// Changes the output only on success. A missing or repeated key, or a group that does not read as
// a rule set, returns false and drops the inner error, leaving the caller to try the field form.
bool read_group(json::Object& o, Road road, Rule& out) {
    const Member g = member(o, "group");
    if (!g.value || g.repeated) return false;
    Value copy = *g.value;  // a failed attempt must leave the element whole for the next one
    RuleSet set;
    if (!json::read(copy, road, set)) return false;
    out.form = Rule::Group{std::move(set)};
    return true;
}

bool read_field(json::Object& o, Rule& out) {
    const Member f = member(o, "field");
    const Member op = member(o, "op");
    const Member v = member(o, "value");
    // The value may be absent, but field and op must each appear exactly once. Other keys are
    // ignored.
    if (!f.value || !op.value || f.repeated || op.repeated || v.repeated) return false;
    if (!f.value->is_string() || !op.value->is_string()) return false;
    // Strings are moved out of the element, which is acceptable because all checks have passed and
    // no later attempt needs it.
    Rule::Field rule{std::move(f.value->as_string()), std::move(op.value->as_string()), Value()};
    if (v.value) {
        rule.value = std::move(*v.value);
        to_tree(rule.value);
    }
    out.form = std::move(rule);
    return true;
}

// Scalars are labelled with their stored kind, so an unsigned 3 and a floating 3 can be told
// apart. An array of unsigned 1 and null gives "Array([U64(1), Null])".
void debug_value(std::string& out, const Value& v) {
    switch (v.kind()) {
        case json::Kind::Null:
            out += "Null";
            return;
        case json::Kind::Bool:
            out += v.as_bool() ? "Bool(true)" : "Bool(false)";
            return;
        case json::Kind::U64:
            out += "U64(" + std::to_string(v.as_u64()) + ")";
            return;
        case json::Kind::I64:
            out += "I64(" + std::to_string(v.as_i64()) + ")";
            return;
        case json::Kind::F64:
            out += "F64(" + json::to_string(v) + ")";
            return;
        case json::Kind::String:
            out += "String(" + base::debug_quoted(v.as_string()) + ")";
            return;
        case json::Kind::Array: {
            out += "Array([";
            bool first = true;
            for (const Value& e : v.as_array()) {
                if (!first) out += ", ";
                first = false;
                debug_value(out, e);
            }
            out += "])";
            return;
        }
        case json::Kind::Object: {
            out += "Object({";
            bool first = true;
            for (const auto& [k, e] : v.as_object()) {
                if (!first) out += ", ";
                first = false;
                out += base::debug_quoted(k);
                out += ": ";
                debug_value(out, e);
            }
            out += "})";
            return;
        }
    }
}

// Declared ahead because rules and rule sets print each other through nested groups.
void debug_rule_set(std::string& out, const RuleSet& s);

void debug_rule(std::string& out, const Rule& r) {
    if (const Rule::Group* g = r.as_group()) {
        out += "Group { group: ";
        debug_rule_set(out, g->group);
        out += " }";
        return;
    }
    const Rule::Field& f = *r.as_field();
    out +=
        "Field { field: " + base::debug_quoted(f.field) + ", op: " + base::debug_quoted(f.op) + ", value: ";
    debug_value(out, f.value);
    out += " }";
}

void debug_rule_set(std::string& out, const RuleSet& s) {
    out += "RuleSet { mode: ";
    // The match member is printed under the name "mode".
    out += debug_name(s.match);
    out += ", rules: [";
    bool first = true;
    for (const Rule& r : s.rules) {
        if (!first) out += ", ";
        first = false;
        debug_rule(out, r);
    }
    out += "] }";
}

}  // namespace

// ---- the untagged rule ----

void RuleCodec::write(json::TokenWriter& w, const Rule& r) const {
    w.begin_object();
    if (const Rule::Group* g = r.as_group()) {
        w.key("group");
        json::write(w, g->group);
    } else {
        const Rule::Field& f = *r.as_field();
        w.key("field");
        w.string(f.field);
        w.key("op");
        w.string(f.op);
        // The value is written even when null, although reading also accepts a field rule without
        // it.
        w.key("value");
        json::write_value(w, f.value);
    }
    w.end_object();
}

// Builds the same shape as write, as a value instead of tokens; the rule itself is left unchanged.
Value RuleCodec::to_value(const Rule& r) const {
    Value out = Value::object();
    if (const Rule::Group* g = r.as_group()) {
        out.set("group", json::to_value(g->group));
    } else {
        const Rule::Field& f = *r.as_field();
        out.set("field", f.field);
        out.set("op", f.op);
        out.set("value", f.value);
    }
    return out;
}

Status RuleCodec::read(json::Lexer& lex, Rule& out) const {
    // Buffered mode keeps repeated keys, which the member lookup must see in order to refuse them.
    auto element = lex.read_value(json::ParseMode::Buffered);
    if (!element) return fail(std::move(element).error());
    // The value overload works without the text, so the position is added here, where the lexer is
    // at hand.
    if (auto st = read(*element, Road::Text, out); !st) return fail(lex.with_position(std::move(st).error()));
    return {};
}

Status RuleCodec::read(Value& v, Road road, Rule& out) const {
    if (v.is_object()) {
        json::Object& o = v.as_object();
        // Order decides when both forms fit: an object with a valid group as well as field and op
        // becomes a group, and the other keys are ignored.
        if (read_group(o, road, out) || read_field(o, out)) return {};
    }
    // One message covers every failure, including a value that is no object and a mistake deep
    // inside a nested group.
    return fail(std::string(kUntaggedRule));
}

// ---- equality ----

bool operator==(const Rule& a, const Rule& b) {
    // Equal indexes guarantee that both sides hold the same form, which the dereferences of b
    // below rely on.
    if (a.form.index() != b.form.index()) return false;
    if (const Rule::Group* g = a.as_group()) return g->group == b.as_group()->group;
    const Rule::Field& x = *a.as_field();
    const Rule::Field& y = *b.as_field();
    return x.field == y.field && x.op == y.op && x.value == y.value;
}

// Order counts: the same rules in another sequence compare unequal. Nested groups come back here
// through the rule comparison.
bool operator==(const RuleSet& a, const RuleSet& b) {
    return a.match == b.match && a.rules == b.rules;
}

// ---- debug text ----

std::string debug_text(const RuleSet& s) {
    std::string out;
    debug_rule_set(out, s);
    return out;
}
std::string debug_text(const Rule& r) {
    std::string out;
    debug_rule(out, r);
    return out;
}
std::string debug_text(const Value& v) {
    std::string out;
    debug_value(out, v);
    return out;
}

// ---- entry points ----

void write(json::TokenWriter& w, const RuleSet& s) {
    // The json:: qualifier matters, since an unqualified call would pick this same overload and
    // recurse without end.
    json::write(w, s);
}
void write(json::TokenWriter& w, Match m) {
    json::write(w, m);
}
std::string to_compact(const RuleSet& s) {
    return json::to_compact(s);
}
Value to_value(const RuleSet& s) {
    return json::to_value(s);
}
Value to_value(Match m) {
    return json::to_value(m);
}

json::Result<RuleSet> read_rule_set(json::Lexer& lx) {
    return from_lexer<RuleSet>(lx);
}
// Takes a value that may still hold repeated keys in document order, whereas rule_set_from_value
// reads along the Tree road.
json::Result<RuleSet> read_rule_set(const Value& buffered) {
    return from_road<RuleSet>(buffered, Road::Buffered);
}
json::Result<RuleSet> rule_set_from_value(const Value& tree) {
    return from_road<RuleSet>(tree, Road::Tree);
}
json::Result<Rule> rule_from_value(const Value& tree) {
    return from_road<Rule>(tree, Road::Tree);
}
json::Result<Match> match_from_value(const Value& tree) {
    return from_road<Match>(tree, Road::Tree);
}

}  // namespace vm::catalog

// Stands at global scope after the namespace has closed, so the type needs its full name.
VM_JSON_COMPILE_RECORD(vm::catalog::RuleSet)

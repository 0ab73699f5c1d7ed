// The sort order's JSON form and debug text.
#include <catalog/sort.hpp>
#include <json/schema.hpp>

#include "schema.hpp"

namespace vm::catalog {
namespace {

using json::Road;
using json::Value;

}  // namespace

// Key and group are spelled by debug_name and the seed in decimal, so an ascending sort with seed
// 7 ends in ", seed: 7 }".
std::string debug_text(const Sort& s) {
    std::string out = "Sort { key: ";
    out += debug_name(s.key);
    out += ", ascending: ";
    out += s.ascending ? "true" : "false";
    out += ", group: ";
    out += debug_name(s.group);
    out += ", seed: " + std::to_string(s.seed) + " }";
    return out;
}

void write(json::TokenWriter& w, const Sort& s) {
    // The json:: qualifier matters: an unqualified write(w, s) would choose this same overload and
    // recurse without end.
    json::write(w, s);
}
void write(json::TokenWriter& w, SortKey k) {
    json::write(w, k);
}
void write(json::TokenWriter& w, GroupBy g) {
    json::write(w, g);
}
std::string to_compact(const Sort& s) {
    return json::to_compact(s);
}
Value to_value(const Sort& s) {
    return json::to_value(s);
}
Value to_value(SortKey k) {
    return json::to_value(k);
}
Value to_value(GroupBy g) {
    return json::to_value(g);
}

json::Result<Sort> read_sort(json::Lexer& lx) {
    return from_lexer<Sort>(lx);
}
json::Result<Sort> read_sort(const Value& buffered) {
    // A buffered value and a tree both arrive as a Value, so the type can't tell them apart; the
    // road passed here does, and sort_from_value passes Road::Tree instead.
    return from_road<Sort>(buffered, Road::Buffered);
}
json::Result<Sort> sort_from_value(const Value& tree) {
    return from_road<Sort>(tree, Road::Tree);
}
json::Result<SortKey> sort_key_from_value(const Value& tree) {
    return from_road<SortKey>(tree, Road::Tree);
}
json::Result<GroupBy> group_by_from_value(const Value& tree) {
    return from_road<GroupBy>(tree, Road::Tree);
}

}  // namespace vm::catalog

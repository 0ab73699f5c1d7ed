// The JSON schemas of the library filter, the rule set and the sort order, shared by the catalog's
// compact form and the engine's value trees and indented text. Included through schema.hpp.
#pragma once

#include <catalog/filter.hpp>
#include <catalog/rules.hpp>
#include <catalog/sort.hpp>
#include <json/schema.hpp>

namespace vm::catalog {

constexpr auto json_enum(std::type_identity<Match>) {
    return json::EnumNames<Match, kMatchWords.size()>{kMatchWords};
}
constexpr auto json_enum(std::type_identity<RatingOp>) {
    return json::EnumNames<RatingOp, kRatingOpWords.size()>{kRatingOpWords};
}
constexpr auto json_enum(std::type_identity<SortKey>) {
    return json::EnumNames<SortKey, kSortKeyWords.size()>{kSortKeyWords};
}
constexpr auto json_enum(std::type_identity<GroupBy>) {
    return json::EnumNames<GroupBy, kGroupByWords.size()>{kGroupByWords};
}

// A rule has no tag: its element is taken whole and tried as a group, then as a field test.
struct RuleCodec {
    void write(json::TokenWriter& w, const Rule& r) const;
    json::Value to_value(const Rule& r) const;
    json::Status read(json::Lexer& lex, Rule& out) const;
    json::Status read(json::Value& v, json::Road road, Rule& out) const;
    bool equal(const Rule& a, const Rule& b) const { return a == b; }
};
constexpr RuleCodec json_codec(std::type_identity<Rule>) {
    return {};
}

constexpr auto json_schema(std::type_identity<RuleSet>) {
    using namespace json;
    return record<RuleSet>("RuleSet", field<&RuleSet::match>("match"), field<&RuleSet::rules>("rules"));
}

constexpr auto json_schema(std::type_identity<Filter>) {
    using namespace json;
    using F = Filter;
    return record<F>(
        "Filter", field<&F::text>("text"), field<&F::rating>("rating"), field<&F::rating_op>("ratingOp"),
        field<&F::flag>("flag"), field<&F::label>("label"), field<&F::only>("only").omit_if_empty(),
        field<&F::labels>("labels").omit_if_empty(), field<&F::kind>("kind"), field<&F::edited>("edited"),
        field<&F::album>("album"), field<&F::deleted>("deleted"), field<&F::date>("date"),
        field<&F::library_folder>("libraryFolder"), field<&F::keyword>("keyword"),
        field<&F::person>("person"), field<&F::camera>("camera"), field<&F::lens>("lens"),
        field<&F::date_from>("dateFrom"), field<&F::date_to>("dateTo"), field<&F::imported>("imported"),
        field<&F::imported_from>("importedFrom"), field<&F::merged>("merged"), field<&F::folder>("folder"),
        field<&F::subfolders>("subfolders"), field<&F::rule_set>("ruleSet").omit_if_none());
}

constexpr auto json_schema(std::type_identity<Sort>) {
    using namespace json;
    return record<Sort>("Sort", field<&Sort::key>("key"), field<&Sort::ascending>("ascending"),
                        field<&Sort::group>("group"), field<&Sort::seed>("seed"));
}

}  // namespace vm::catalog

VM_JSON_COMPILED_RECORD(vm::catalog::Filter)
VM_JSON_COMPILED_RECORD(vm::catalog::RuleSet)

// The order of a library query: a sort key, the direction, the date grouping of the views (the query
// itself ignores it) and the seed of the random order.
//
// JSON: {"key":"captureDate","ascending":false,"group":"auto","seed":0}; every key may be missing
// (its default), unknown keys are skipped, and the array [key, ascending, group, seed] reads too.
#pragma once

#include <array>
#include <catalog/dates.hpp>
#include <cstdint>
#include <json/error.hpp>
#include <json/lexer.hpp>
#include <json/value.hpp>
#include <json/writer.hpp>
#include <string>
#include <string_view>

namespace vm::catalog {

enum class SortKey : std::uint8_t { CaptureDate, ImportDate, EditDate, FileName, Rating, FileSize, Random };
inline constexpr std::array<std::string_view, 7> kSortKeyWords{
    "captureDate", "importDate", "editDate", "fileName", "rating", "fileSize", "random"};
inline constexpr std::array<std::string_view, 7> kSortKeyNames{
    "CaptureDate", "ImportDate", "EditDate", "FileName", "Rating", "FileSize", "Random"};

// GroupBy, how views group sorted photos by date, is the date texts' (catalog/dates.hpp).
inline constexpr std::array<std::string_view, 5> kGroupByNames{"Auto", "None", "Day", "Month", "Year"};

constexpr std::string_view word(SortKey k) {
    return kSortKeyWords[static_cast<std::size_t>(k)];
}
constexpr std::string_view debug_name(SortKey k) {
    return kSortKeyNames[static_cast<std::size_t>(k)];
}
constexpr std::string_view debug_name(GroupBy g) {
    return kGroupByNames[static_cast<std::size_t>(g)];
}

struct Sort {
    SortKey key = SortKey::CaptureDate;
    bool ascending = false;  // false: the whole order reversed, equal keys by falling id
    GroupBy group = GroupBy::Auto;
    std::uint64_t seed = 0;  // the shuffle seed of SortKey::Random
    friend bool operator==(const Sort&, const Sort&) = default;
};

// Sort { key: CaptureDate, ascending: false, group: Auto, seed: 0 }
std::string debug_text(const Sort& s);

// ---- JSON ----

void write(json::TokenWriter& w, const Sort& s);
void write(json::TokenWriter& w, SortKey k);
void write(json::TokenWriter& w, GroupBy g);
std::string to_compact(const Sort& s);
json::Value to_value(const Sort& s);
json::Value to_value(SortKey k);
json::Value to_value(GroupBy g);

json::Result<Sort> read_sort(json::Lexer& lx);
json::Result<Sort> read_sort(const json::Value& buffered);
json::Result<Sort> sort_from_value(const json::Value& tree);
json::Result<SortKey> sort_key_from_value(const json::Value& tree);
json::Result<GroupBy> group_by_from_value(const json::Value& tree);

}  // namespace vm::catalog

// XML property lists as Luminar writes them, read by a small tolerant reader of the property-list
// elements; binary property lists are refused.
#pragma once

#include <base/expected.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::formats::preset_luminar {

inline constexpr std::size_t kPlistMaxDepth = 64;

struct PlistEntry;

// One value: a dictionary (pairs in document order, repeated keys kept), an array, a text ("string"
// and "date"), a number ("real", "integer"), a flag, or data (its content is not kept).
struct Plist {
    enum class Kind : std::uint8_t { Dict, Array, Text, Number, Bool, Data };
    Kind kind = Kind::Dict;
    std::vector<PlistEntry> dict;
    std::vector<Plist> array;
    std::string text;
    double number = 0;
    bool flag = false;

    // The number of a Number; nothing for the other kinds.
    std::optional<double> num() const;
    // The first value of a dictionary under this key, or null.
    const Plist* get(std::string_view key) const;
};

struct PlistEntry {
    std::string key;
    Plist value;
};

// The top value, or "binary property lists are not supported", "property list: bad number \"{}\"" or
// "property list: {} at byte {}".
base::expected<Plist, std::string> parse_plist(std::span<const std::uint8_t> bytes);

}  // namespace vm::formats::preset_luminar

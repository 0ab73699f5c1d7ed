// Lua table text as Lightroom Classic writes it (".lrtemplate" presets, catalog develop rows), read
// into a value tree by a small reader of table constructors that never evaluates anything.
#pragma once

#include <base/expected.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vm::formats::preset_import {

inline constexpr std::size_t kLuaMaxBytes = std::size_t{16} << 20;
// The refusal of a text longer than kLuaMaxBytes.
inline constexpr std::string_view kLuaTooLarge = "Lua settings exceed 16 MiB";
// Values nested inside one another, the outermost counting as the first.
inline constexpr std::size_t kLuaMaxDepth = 64;

struct LuaField;

// One Lua value: nil, boolean, number, string (valid UTF-8) or table. A table keeps its positional
// items and its named fields in the order written; a name written twice gives two fields.
struct Lua {
    enum class Kind : std::uint8_t { Nil, Bool, Number, String, Table };
    Kind kind = Kind::Nil;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Lua> items;
    std::vector<LuaField> fields;

    static Lua make_bool(bool b);
    static Lua make_number(double n);
    static Lua make_string(std::string s);
    static Lua make_table();

    bool is_table() const noexcept { return kind == Kind::Table; }
    // The first named field of a table with this name, or null.
    const Lua* field(std::string_view name) const noexcept;

    friend bool operator==(const Lua&, const Lua&);
};

struct LuaField {
    std::string name;
    Lua value;
    friend bool operator==(const LuaField&, const LuaField&) = default;
};

// Reads one value: a table assigned to a name, a table after "return", or a bare value. Errors are
// short texts, most with the byte position: "unterminated table at byte 12".
base::expected<Lua, std::string> parse_lua(std::string_view text);

}  // namespace vm::formats::preset_import

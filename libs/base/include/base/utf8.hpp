#pragma once
// UTF-8 text helpers: validation, lossy repair, character boundaries, Unicode white space,
// full Unicode lower-casing and ASCII-only case folding.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vm::base {

// Byte offset of the first ill-formed sequence (overlong forms, surrogates, code points above
// U+10FFFF, stray continuation bytes and sequences cut short all count), or nullopt when the
// whole text is well-formed UTF-8.
std::optional<std::size_t> utf8_invalid_offset(std::string_view s) noexcept;

inline bool is_utf8(std::string_view s) noexcept {
    return !utf8_invalid_offset(s).has_value();
}

// The text with every ill-formed sequence replaced by U+FFFD, one replacement per maximal
// subpart of an ill-formed sequence (the Unicode "substitution of maximal subparts" practice).
std::string utf8_lossy(std::string_view s);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// True when byte index i starts a character (or is 0 or the end); false past the end.
bool is_char_boundary(std::string_view s, std::size_t i) noexcept;

// The largest character boundary not above i (i is first lowered to the text's size).
std::size_t floor_char_boundary(std::string_view s, std::size_t i) noexcept;

// The Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;

// Views without the White_Space characters at the start, the end, or both ends.
std::string_view trim_start(std::string_view s) noexcept;
std::string_view trim_end(std::string_view s) noexcept;
std::string_view trim(std::string_view s) noexcept;

// The white space of the C locale: space, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool is_ascii_space(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
// A view without ASCII white space at either end; every other byte (UTF-8 white space included) is kept.
constexpr std::string_view trim_ascii(std::string_view s) noexcept {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

// Full Unicode lower-case mapping, without language-specific rules: one character may become
// several ("İ" gives "i" followed by U+0307) and a capital sigma at the end of a word becomes
// the final sigma. Ill-formed sequences come out as U+FFFD.
std::string to_lower(std::string_view s);

// ASCII-only case folding: A..Z become a..z, every other byte is kept.
constexpr char ascii_lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
std::string to_ascii_lower(std::string_view s);

// Same length and equal bytes once A..Z are folded to a..z.
bool eq_ignore_ascii_case(std::string_view a, std::string_view b) noexcept;

// The text's debug form: between double quotes, with the quotation mark, the backslash, tab,
// carriage return, line feed and NUL written as \", \\, \t, \r, \n and \0, every other control,
// format, separator (the blank excepted), unassigned, private-use or Grapheme_Extend character as
// \u{hex}, and every byte of an ill-formed sequence as \x followed by two hex digits.
std::string debug_quoted(std::string_view s);

}  // namespace vm::base

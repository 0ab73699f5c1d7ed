// Small text helpers shared by the metadata readers: lossy UTF-8 decoding,
// Unicode white-space trimming and strict ASCII number readers.
#pragma once

#include <base/utf8.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vm::meta::detail {

inline std::string_view as_view(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

inline bool is_ascii(std::string_view s) {
    unsigned char any = 0;
    for (char c : s) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

// Bytes as UTF-8 text; every invalid sequence (maximal subpart) becomes U+FFFD.
inline std::string utf8_lossy(std::string_view bytes) {
    return is_ascii(bytes) ? std::string(bytes) : base::utf8_lossy(bytes);
}
inline std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    return utf8_lossy(as_view(bytes));
}
inline bool is_valid_utf8(std::string_view bytes) {
    return is_ascii(bytes) || base::is_utf8(bytes);
}

// An ASCII byte without the White_Space property (U+0009..U+000D and U+0020 have it).
inline bool is_ascii_non_space(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x80 && b != ' ' && (b < '\t' || b > '\r');
}

// Trims characters with the Unicode White_Space property at both ends. Text that starts and ends
// with other ASCII characters, the usual case, is returned without decoding.
inline std::string_view trim(std::string_view s) {
    if (!s.empty() && is_ascii_non_space(s.front()) && is_ascii_non_space(s.back())) return s;
    return base::trim(s);
}

// Decimal floating-point number: optional sign, digits with optional fraction, optional exponent.
// Nothing for any other text (no white space, no hex, no "inf"/"nan" words).
std::optional<double> parse_decimal(std::string_view s);

using base::append_utf8;

inline bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    return base::eq_ignore_ascii_case(a, b);
}

}  // namespace vm::meta::detail

/*
 * Checks, repairs, trims, lowercases, quotes and encodes UTF-8 text. The scanning functions share
 * one validator, sequence_length, and call decode just for sequences it has accepted. They differ
 * in how they treat ill-formed bytes: trimming stops there, lossy repair puts in a replacement
 * character, and quoting shows the bytes in hex. Nothing here keeps state between calls apart from
 * one constant category set.
 */
#include <fmt/format.h>
#include <unicase.h>
#include <unictype.h>

#include <base/utf8.hpp>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace vm::base {
namespace {

// Length of the well-formed sequence at s[i], or 0 when it is ill-formed. On failure `valid`
// tells how many bytes form the maximal subpart (at least 1), for lossy repair.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& valid) noexcept {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    valid = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        if (c == 0xE0) lo = 0xA0;  // overlong
        if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        if (c == 0xF0) lo = 0x90;  // overlong
        if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;  // continuation byte, C0, C1, F5..FF
    }
    // For E2 82 41 the second byte passes and sets valid to 2, then 41 is out of range and the
    // result is 0. Repair therefore replaces E2 82 as one unit and goes on at 41. Input that ends
    // inside a sequence is handled the same way.
    for (std::size_t k = 1; k < need; ++k) {
        if (i + k >= s.size()) return 0;
        const unsigned char x = b(i + k);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (x < l || x > h) return 0;
        valid = k + 1;
    }
    return need;
}

// Decodes the well-formed character of `len` bytes at s[i].
char32_t decode(std::string_view s, std::size_t i, std::size_t len) noexcept {
    const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
    switch (len) {
        case 1:
            return b(0);
        case 2:
            return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3:
            // E2 82 AC gives 0x2 << 12 | 0x02 << 6 | 0x2C, which is 0x20AC. The masks strip the
            // length marker and the continuation marker bits.
            return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default:
            return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

bool is_continuation(char c) noexcept {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool is_ascii(std::string_view s) noexcept {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

std::optional<std::size_t> utf8_invalid_offset(std::string_view s) noexcept {
    std::size_t i = 0, valid = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        // A zero length means ill-formed, so the offset reported is where the bad sequence starts,
        // not the byte inside it that broke the rule.
        const std::size_t n = sequence_length(s, i, valid);
        if (n == 0) return i;
        i += n;
    }
    return std::nullopt;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0, valid = 0;
    while (i < s.size()) {
        const std::size_t n = sequence_length(s, i, valid);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // valid is at least 1, so the loop moves on. A single bad byte grows to three, so the
            // result can outgrow the reserved size.
            i += valid;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

bool is_char_boundary(std::string_view s, std::size_t i) noexcept {
    if (i == 0 || i == s.size()) return true;
    if (i > s.size()) return false;
    return !is_continuation(s[i]);
}

// An index past the end is clamped to the size. For C3 A9 an index of 1 falls inside the character
// and moves back to 0.
std::size_t floor_char_boundary(std::string_view s, std::size_t i) noexcept {
    if (i >= s.size()) return s.size();
    while (i > 0 && !is_char_boundary(s, i)) --i;
    return i;
}

bool is_white_space(char32_t c) noexcept {
    return uc_is_property_white_space(static_cast<ucs4_t>(c));
}

std::string_view trim_start(std::string_view s) noexcept {
    std::size_t i = 0, valid = 0;
    while (i < s.size()) {
        const std::size_t n = sequence_length(s, i, valid);
        // Ill-formed bytes are not white space, so they stay in the result and end the trimming.
        if (n == 0 || !is_white_space(decode(s, i, n))) break;
        i += n;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) noexcept {
    std::size_t end = s.size(), valid = 0;
    while (end > 0) {
        // Start of the last character: step back over at most three continuation bytes.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && is_continuation(s[start])) --start;
        // The sequence must fill the tail exactly. For 20 80 the step back lands on the space,
        // whose length 1 differs from the 2 bytes left, so the stray 80 is kept and trimming ends.
        const std::size_t n = sequence_length(s, start, valid);
        if (n != end - start || !is_white_space(decode(s, start, n))) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) noexcept {
    return trim_end(trim_start(s));
}

std::string to_lower(std::string_view s) {
    if (is_ascii(s)) return to_ascii_lower(s);
    const std::string repaired = is_utf8(s) ? std::string() : utf8_lossy(s);
    // An empty repaired string can stand for "input was well formed", because repairing ill-formed
    // input puts out at least one replacement character.
    const std::string_view in = repaired.empty() ? s : std::string_view(repaired);
    std::size_t len = 0;
    // Full case mapping may change the byte length: U+0130 takes two bytes and becomes "i" plus
    // U+0307, three bytes. The library therefore allocates the result itself and reports its
    // length in len.
    uint8_t* mapped =
        u8_tolower(reinterpret_cast<const uint8_t*>(in.data()), in.size(), nullptr, nullptr, nullptr, &len);
    if (mapped == nullptr) throw std::bad_alloc();  // the only failure left for well-formed input
    // Takes ownership of the malloc'd buffer before the string is built, so it is freed even if
    // that construction throws.
    std::unique_ptr<uint8_t, decltype(&std::free)> owner(mapped, &std::free);
    return std::string(reinterpret_cast<const char*>(mapped), len);
}

std::string to_ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

namespace {
bool needs_escape(char32_t c) noexcept {
    // The plain space belongs to category Zs, which is in the hidden set below, so it has to be
    // let through first.
    if (c == U' ') return false;
    const ucs4_t u = static_cast<ucs4_t>(c);
    static const uc_general_category_t hidden =
        uc_general_category_or(uc_general_category_or(UC_CATEGORY_C, UC_CATEGORY_Zl),
                               uc_general_category_or(UC_CATEGORY_Zp, UC_CATEGORY_Zs));
    // Grapheme extenders such as U+0301 would combine with the character before them, even with
    // the opening quote, and so they are escaped too.
    return uc_is_general_category(u, hidden) || uc_is_property_grapheme_extend(u);
}
}  // namespace

std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    std::size_t i = 0, valid = 0;
    while (i < s.size()) {
        const std::size_t n = sequence_length(s, i, valid);
        if (n == 0) {
            // The original byte values stay visible: a lone FF is shown as \xff instead of as a
            // replacement character.
            for (std::size_t k = 0; k < valid; ++k)
                out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i + k]));
            i += valid;
            continue;
        }
        const char32_t c = decode(s, i, n);
        switch (c) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\0':
                out += "\\0";
                break;
            default:
                if (needs_escape(c))
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                else
                    out.append(s.substr(i, n));
        }
        i += n;
    }
    out += '"';
    return out;
}

// The caller must pass a valid code point outside the surrogate range, since only the size is
// looked at. U+00E9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace vm::base

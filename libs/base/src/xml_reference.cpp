/*
 * Turns the five named XML references and numeric ones into characters, and replaces them
 * throughout a text. The text is scanned once from left to right, and anything that is not a known
 * reference is kept as written.
 */
#include <base/utf8.hpp>
#include <base/xml_reference.hpp>
#include <cstdint>

namespace vm::base {

namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kSurrogateLo = 0xD800;
constexpr char32_t kSurrogateHi = 0xDFFF;
constexpr unsigned kDecimal = 10;
constexpr unsigned kHex = 16;

std::optional<unsigned> digit_value(char c, unsigned base) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (base != kHex) return std::nullopt;
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + kDecimal);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + kDecimal);
    return std::nullopt;
}

// The digits of a numeric reference in `base`, after an optional '+'.
std::optional<char32_t> numeric_reference(std::string_view digits, unsigned base) {
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // Comes after the sign is dropped, so "#", "#x" and "#+" are all refused.
    if (digits.empty()) return std::nullopt;
    std::uint32_t v = 0;
    for (const char c : digits) {
        const auto d = digit_value(c, base);
        if (!d) return std::nullopt;
        v = v * base + *d;  // at most 0x10FFFF * 16 + 15 before the check below
        // Testing after each digit keeps v far below 32-bit overflow however long the input is,
        // and leading zeros do no harm.
        if (v > kMaxCodePoint) return std::nullopt;
    }
    if (v >= kSurrogateLo && v <= kSurrogateHi) return std::nullopt;
    return static_cast<char32_t>(v);
}

}  // namespace

std::optional<char32_t> xml_reference(std::string_view name) {
    if (name == "lt") return U'<';
    if (name == "gt") return U'>';
    if (name == "amp") return U'&';
    if (name == "quot") return U'"';
    if (name == "apos") return U'\'';
    if (!name.starts_with('#')) return std::nullopt;
    name.remove_prefix(1);
    if (name.starts_with('x') || name.starts_with('X')) return numeric_reference(name.substr(1), kHex);
    return numeric_reference(name, kDecimal);
}

std::string resolve_xml_references(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto amp = text.find('&', i);
        // With no ampersand the search is skipped, because npos + 1 would wrap to 0 and search
        // from the start.
        const auto semi = amp == std::string_view::npos ? amp : text.find(';', amp + 1);
        if (semi == std::string_view::npos) break;
        out.append(text.substr(i, amp - i));
        if (const auto c = xml_reference(text.substr(amp + 1, semi - amp - 1))) {
            append_utf8(out, *c);
            i = semi + 1;
        } else {
            out.push_back('&');
            // Just the ampersand is passed over, so a reference inside the rejected span is still
            // found: in "a&b&lt;" the name "b&lt" fails, then "lt" matches, giving "a&b<". Output
            // is not scanned again, so "&amp;lt;" gives "&lt;".
            i = amp + 1;
        }
    }
    out.append(text.substr(i));
    return out;
}

}  // namespace vm::base

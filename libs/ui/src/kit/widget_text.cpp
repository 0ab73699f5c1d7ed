/*
 * Shortens slash-separated text until it fits a width, and turns hexadecimal colour text into an
 * `Rgba`. `elide_head` knows nothing of fonts: the caller's `measure` decides what fits, and the
 * two helpers count and cut by UTF-8 character so that no sequence is split. `hex` has no error
 * result; text it cannot read becomes mid grey.
 */
#include <base/utf8.hpp>
#include <cstdint>
#include <ui/kit/widget_text.hpp>

namespace vm::ui::kit::widgets {
namespace {

constexpr std::string_view kEllipsis = "\u2026";
constexpr Rgba kMidGrey{128, 128, 128};
constexpr int kHexBase = 16;
constexpr unsigned kRedShift = 16;
constexpr unsigned kGreenShift = 8;
constexpr std::uint32_t kChannel = 0xFF;

// The byte length of the first `count` characters of UTF-8 `text`.
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    // Steps over a lead byte and then its continuation bytes; a `count` beyond the end gives the
    // whole length.
    for (std::size_t n = 0; n < count && i < text.size(); ++n) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return i;
}

std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

std::string elide_head(std::string_view text, const std::function<float(std::string_view)>& measure,
                       float max_width) {
    if (measure(text) <= max_width) return std::string(text);
    std::string_view rest = text;
    // Drops one leading part per pass, so the first fit is the longest: "a/b/c.jpg" tries
    // "…/b/c.jpg", then "…/c.jpg".
    for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
        rest.remove_prefix(slash + 1);
        std::string candidate(kEllipsis);
        candidate += '/';
        candidate += rest;
        if (measure(candidate) <= max_width) return candidate;
    }
    // `rest` is now the part after the last slash, and is cut from its end. Four characters try 3,
    // 2, then 1; an empty `rest` skips the loop.
    for (std::size_t k = characters(rest); k-- > 1;) {
        std::string candidate(rest.substr(0, prefix_bytes(rest, k)));
        candidate += kEllipsis;
        if (measure(candidate) <= max_width) return candidate;
    }
    // Returned even when the ellipsis itself is wider than `max_width`.
    return std::string(kEllipsis);
}

Rgba hex(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return kMidGrey;
    std::uint64_t value = 0;
    for (const char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return kMidGrey;
        value = value * kHexBase + static_cast<std::uint64_t>(digit);
        // Checking after each digit keeps the 64-bit value from overflowing, however long the text
        // is.
        if (value > UINT32_MAX) return kMidGrey;
    }
    const auto channel = [&](unsigned shift) {
        return static_cast<std::uint8_t>((value >> shift) & kChannel);
    };
    // "#FF8000" gives 255, 128, 0; with eight digits the top byte is ignored.
    return Rgba{channel(kRedShift), channel(kGreenShift), channel(0)};
}

}  // namespace vm::ui::kit::widgets

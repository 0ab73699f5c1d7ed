#include <base/utf8.hpp>
#include <catalog/ids.hpp>
#include <cstddef>
#include <string>

namespace vm::catalog {
namespace {

// The position in the table becomes the enum value, so the words must stand in the enumerators'
// numeric order.
template <class E, std::size_t N>
std::optional<E> find_word(const std::array<std::string_view, N>& words, std::string_view w) {
    for (std::size_t i = 0; i < N; ++i) {
        if (words[i] == w) return static_cast<E>(i);
    }
    return std::nullopt;
}

}  // namespace

std::optional<MediaKind> media_kind_from_word(std::string_view w) {
    return find_word<MediaKind>(kMediaKindWords, w);
}
std::optional<Flag> flag_from_word(std::string_view w) {
    return find_word<Flag>(kFlagWords, w);
}
std::optional<ColorLabel> label_from_word(std::string_view w) {
    return find_word<ColorLabel>(kLabelWords, w);
}
std::optional<CopyrightStatus> copyright_from_word(std::string_view w) {
    return find_word<CopyrightStatus>(kCopyrightWords, w);
}

std::optional<ColorLabel> parse_color_label(std::string_view w) {
    for (const ColorLabel l : kAllLabels) {
        if (base::eq_ignore_ascii_case(debug_name(l), w)) return l;
    }
    return std::nullopt;
}

// An empty word means no flag. Spaces are not trimmed, so " pick" is refused.
std::optional<Flag> parse_flag(std::string_view w) {
    const std::string lower = base::to_ascii_lower(w);
    if (lower.empty() || lower == "none" || lower == "unflagged") return Flag::None;
    if (lower == "pick" || lower == "picked" || lower == "flagged") return Flag::Pick;
    if (lower == "reject" || lower == "rejected") return Flag::Reject;
    return std::nullopt;
}

std::optional<CopyrightStatus> parse_copyright_status(std::string_view w) {
    const std::string_view trimmed = base::trim(w);
    std::string key;
    key.reserve(trimmed.size());
    for (const char c : trimmed) {
        // Separators are dropped wherever they stand: "Public-Domain" and "public_domain" both
        // become "publicdomain", and a lone "-" counts as empty, hence Unknown.
        if (c == ' ' || c == '-' || c == '_') continue;
        key.push_back(base::ascii_lower(c));
    }
    if (key.empty() || key == "unknown") return CopyrightStatus::Unknown;
    if (key == "copyrighted") return CopyrightStatus::Copyrighted;
    if (key == "publicdomain") return CopyrightStatus::PublicDomain;
    return std::nullopt;
}

}  // namespace vm::catalog

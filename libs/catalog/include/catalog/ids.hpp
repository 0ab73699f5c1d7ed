// Identifiers of catalog records and the small enumerations every record, filter and rule uses.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vm::catalog {

// Three distinct identifier types, each one unsigned 64-bit number. The catalog hands them out from 1.
template <class Tag>
struct Id {
    std::uint64_t value = 0;
    constexpr Id() = default;
    constexpr explicit Id(std::uint64_t v) : value(v) {}
    friend constexpr auto operator<=>(Id, Id) = default;
    friend constexpr bool operator==(Id, Id) = default;
};

struct PhotoTag {
    static constexpr std::string_view name = "PhotoId";
};
struct AlbumTag {
    static constexpr std::string_view name = "AlbumId";
};
struct StackTag {
    static constexpr std::string_view name = "StackId";
};

using PhotoId = Id<PhotoTag>;
using AlbumId = Id<AlbumTag>;
using StackId = Id<StackTag>;

// Whether a table by id (as long as the largest id) suits `count` items whose largest id is `largest`:
// while the ids are at most eight times as many as the items, past a floor of 65,536; sparser ids are
// looked up by hash.
constexpr bool ids_dense_enough(std::uint64_t largest, std::uint64_t count) {
    constexpr std::uint64_t kIdsPerItem = 8;
    constexpr std::uint64_t kFloor = std::uint64_t{1} << 16;
    return largest <= kIdsPerItem * count + kFloor;
}

// "PhotoId(12)": the identifier's type name with its number in parentheses.
template <class Tag>
std::string debug_text(Id<Tag> id) {
    return std::string(Tag::name) + "(" + std::to_string(id.value) + ")";
}

// The kind of a photo's file.
enum class MediaKind : std::uint8_t { Image, Raw, Video };
// The pick flag.
enum class Flag : std::uint8_t { None, Pick, Reject };
// The colour label; declaration order is the order of labels wherever labels are sorted.
enum class ColorLabel : std::uint8_t { Red, Yellow, Green, Blue, Purple };
// The copyright status of a photo's rights metadata.
enum class CopyrightStatus : std::uint8_t { Unknown, Copyrighted, PublicDomain };

inline constexpr std::array<MediaKind, 3> kAllMediaKinds{MediaKind::Image, MediaKind::Raw, MediaKind::Video};
inline constexpr std::array<Flag, 3> kAllFlags{Flag::None, Flag::Pick, Flag::Reject};
inline constexpr std::array<ColorLabel, 5> kAllLabels{ColorLabel::Red, ColorLabel::Yellow, ColorLabel::Green,
                                                      ColorLabel::Blue, ColorLabel::Purple};
inline constexpr std::array<CopyrightStatus, 3> kAllCopyrightStatuses{
    CopyrightStatus::Unknown, CopyrightStatus::Copyrighted, CopyrightStatus::PublicDomain};

// JSON words, exactly as written and read (case-sensitive).
inline constexpr std::array<std::string_view, 3> kMediaKindWords{"image", "raw", "video"};
inline constexpr std::array<std::string_view, 3> kFlagWords{"none", "pick", "reject"};
inline constexpr std::array<std::string_view, 5> kLabelWords{"red", "yellow", "green", "blue", "purple"};
inline constexpr std::array<std::string_view, 3> kCopyrightWords{"unknown", "copyrighted", "publicDomain"};

// Display and debug names (the variant names).
inline constexpr std::array<std::string_view, 3> kMediaKindNames{"Image", "Raw", "Video"};
inline constexpr std::array<std::string_view, 3> kFlagNames{"None", "Pick", "Reject"};
inline constexpr std::array<std::string_view, 5> kLabelNames{"Red", "Yellow", "Green", "Blue", "Purple"};
inline constexpr std::array<std::string_view, 3> kCopyrightNames{"Unknown", "Copyrighted", "PublicDomain"};

constexpr std::string_view word(MediaKind v) {
    return kMediaKindWords[static_cast<std::size_t>(v)];
}
constexpr std::string_view word(Flag v) {
    return kFlagWords[static_cast<std::size_t>(v)];
}
constexpr std::string_view word(ColorLabel v) {
    return kLabelWords[static_cast<std::size_t>(v)];
}
constexpr std::string_view word(CopyrightStatus v) {
    return kCopyrightWords[static_cast<std::size_t>(v)];
}

constexpr std::string_view debug_name(MediaKind v) {
    return kMediaKindNames[static_cast<std::size_t>(v)];
}
constexpr std::string_view debug_name(Flag v) {
    return kFlagNames[static_cast<std::size_t>(v)];
}
constexpr std::string_view debug_name(ColorLabel v) {
    return kLabelNames[static_cast<std::size_t>(v)];
}
constexpr std::string_view debug_name(CopyrightStatus v) {
    return kCopyrightNames[static_cast<std::size_t>(v)];
}

// Exact JSON word lookups (no case folding, no aliases).
std::optional<MediaKind> media_kind_from_word(std::string_view w);
std::optional<Flag> flag_from_word(std::string_view w);
std::optional<ColorLabel> label_from_word(std::string_view w);
std::optional<CopyrightStatus> copyright_from_word(std::string_view w);

// User-word parsers. None means the word is not recognised; they never fail otherwise.
// Colour labels: the display name ignoring ASCII case, not trimmed.
std::optional<ColorLabel> parse_color_label(std::string_view word);
// Pick flags: ASCII lower-cased, not trimmed; "", "none", "unflagged", "pick", "picked", "flagged",
// "reject", "rejected".
std::optional<Flag> parse_flag(std::string_view word);
// Copyright status: Unicode white space trimmed, ASCII lower-cased, blanks, hyphens and underscores removed.
std::optional<CopyrightStatus> parse_copyright_status(std::string_view word);

}  // namespace vm::catalog

template <class Tag>
struct std::hash<vm::catalog::Id<Tag>> {
    std::size_t operator()(vm::catalog::Id<Tag> id) const noexcept {
        return std::hash<std::uint64_t>{}(id.value);
    }
};

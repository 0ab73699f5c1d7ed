// A marked area of a photo (a face, a pet, a focus area ...), as the metadata readers find it and as the
// catalog keeps it in its photos' metadata.
#pragma once

#include <array>
#include <cstdint>
#include <geom/types.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vm::meta {

// The kind of a region: four named kinds, and Other carrying a text.
struct RegionKind {
    enum class Tag : std::uint8_t { Face, Pet, Focus, BarCode, Other };
    Tag tag = Tag::Face;
    std::string other;  // the text of Other; empty for the named kinds

    static RegionKind named(Tag t) { return RegionKind{t, {}}; }
    static RegionKind face() { return named(Tag::Face); }
    static RegionKind pet() { return named(Tag::Pet); }
    static RegionKind focus() { return named(Tag::Focus); }
    static RegionKind bar_code() { return named(Tag::BarCode); }
    static RegionKind make_other(std::string text) { return RegionKind{Tag::Other, std::move(text)}; }
    friend bool operator==(const RegionKind&, const RegionKind&) = default;
};
// The words of the kinds, in tag order.
inline constexpr std::array<std::string_view, 5> kRegionKindWords{"Face", "Pet", "Focus", "BarCode", "Other"};

// One region of a photo. Equality is field by field, the rectangle's numbers by IEEE equality.
struct Region {
    geom::Rect rect{};
    RegionKind kind;
    std::optional<std::string> name;
    std::optional<std::string> description;
    friend bool operator==(const Region&, const Region&) = default;
};

}  // namespace vm::meta

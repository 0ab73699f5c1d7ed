#pragma once
// Camera makers as people name them. A maker's Make tag is often its company's name ("NIKON
// CORPORATION", "OLYMPUS IMAGING CORP.", "FUJIFILM"); its first word tells the maker, and the name
// here is the one camera names and the raw decoders' messages use.

#include <array>
#include <optional>
#include <string_view>

namespace vm::meta::makers {

struct Maker {
    std::string_view word;  // the first word of the Make tag, upper case (compared ignoring ASCII case)
    std::string_view name;  // the maker's common name
};

inline constexpr Maker kCanon{"CANON", "Canon"};
inline constexpr Maker kFujifilm{"FUJIFILM", "Fujifilm"};
inline constexpr Maker kNikon{"NIKON", "Nikon"};
inline constexpr Maker kOlympus{"OLYMPUS", "Olympus"};
inline constexpr Maker kPanasonic{"PANASONIC", "Panasonic"};
inline constexpr Maker kSony{"SONY", "Sony"};

inline constexpr std::array kMakers{kCanon, kFujifilm, kNikon, kOlympus, kPanasonic, kSony};

// The first word of a make: up to its first blank, after trimming.
std::string_view first_word(std::string_view make);
// The common name of the maker whose make this is, by its first word; none for a maker not listed.
std::optional<std::string_view> common_name(std::string_view make);

}  // namespace vm::meta::makers

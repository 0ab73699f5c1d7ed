#pragma once
// The photo metadata's text fields by parameter name, shared by the metadata commands and the
// metadata presets.

#include <array>
#include <catalog/model.hpp>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vm::engine::cmd {

struct MetaTextField {
    std::string_view key;
    catalog::SparseText catalog::Meta::*field;
};

// In the order they are applied; a metadata preset holds the first kPresetTextFields of them.
inline constexpr std::array<MetaTextField, 12> kMetaTextFields{{
    {"title", &catalog::Meta::title},
    {"caption", &catalog::Meta::caption},
    {"copyright", &catalog::Meta::copyright},
    {"usageTerms", &catalog::Meta::usage_terms},
    {"copyrightUrl", &catalog::Meta::copyright_url},
    {"creator", &catalog::Meta::creator},
    {"location", &catalog::Meta::location},
    {"city", &catalog::Meta::city},
    {"state", &catalog::Meta::state},
    {"country", &catalog::Meta::country},
    {"altText", &catalog::Meta::alt_text},
    {"extendedDescription", &catalog::Meta::extended_description},
}};
inline constexpr std::size_t kPresetTextFields = 10;

// The text fields a metadata preset holds.
inline constexpr std::span<const MetaTextField> preset_text_fields() {
    return std::span(kMetaTextFields).first<kPresetTextFields>();
}

}  // namespace vm::engine::cmd

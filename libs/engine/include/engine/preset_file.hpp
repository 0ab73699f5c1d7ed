// The program's own preset file (".vmpreset"): a JSON object {"format","version","presets"}, a list
// of presets or one preset; camera-raw XMP presets are read through the camera-raw translation.
#pragma once

#include <base/expected.hpp>
#include <cstdint>
#include <develop/presets.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine::presets {

inline constexpr std::string_view kPresetFormat = "velmora.preset";

// The presets of a file from its path (for the extension and the fallback name) and its content.
base::expected<std::vector<develop::Preset>, std::string> parse_preset_file(
    std::string_view path, std::span<const std::uint8_t> bytes);

}  // namespace vm::engine::presets

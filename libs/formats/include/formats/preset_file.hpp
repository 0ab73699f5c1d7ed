// The program's own preset file (".vmpreset"): a JSON object {"format","version","presets"}, a list
// of presets or one preset; camera-raw XMP presets are read through the camera-raw translation.
#pragma once

#include <base/expected.hpp>
#include <cstdint>
#include <develop/presets.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::formats::presets {

inline constexpr std::string_view kPresetFormat = "velmora.preset";

// The file's text for the presets, in their order, each with `favorite` and `builtin` false: two-space
// indentation, no final newline. Empty when writing fails.
std::string to_vmpreset(std::span<const develop::Preset> presets);

// The presets an export writes, copies in the library's order: those whose id is in `ids` when it is
// given (even empty; `group` is then not looked at), else those of exactly `group` (built-in ones
// included), else every preset that is not built in.
std::vector<develop::Preset> export_selection(std::span<const develop::Preset> library,
                                              const std::optional<std::vector<std::string>>& ids,
                                              const std::optional<std::string>& group);

// The presets of a file from its path (for the extension and the fallback name) and its content.
base::expected<std::vector<develop::Preset>, std::string> parse_preset_file(
    std::string_view path, std::span<const std::uint8_t> bytes);

}  // namespace vm::formats::presets

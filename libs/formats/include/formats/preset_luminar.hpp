// Luminar looks (".lmp" property lists of adjustment layers) and look collections (".mplumpack" ZIP
// archives) as presets: their layers are expressed as camera-raw properties and translated by the
// camera-raw translation, with report lines for what cannot be expressed.
#pragma once

#include <cstdint>
#include <formats/preset_import.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vm::formats::preset_luminar {

// One look; ids read "user.lmp." followed by the look's uuid or the slug of group and name.
base::expected<preset_import::Imported, std::string> read_lmp(std::string_view path,
                                                              std::span<const std::uint8_t> bytes,
                                                              std::optional<std::string> group);

// The looks of a collection, grouped by its "PresetsInfo.plist" or by its file name.
preset_import::ImportResult read_mplumpack(std::string_view path, std::span<const std::uint8_t> bytes);

}  // namespace vm::formats::preset_luminar

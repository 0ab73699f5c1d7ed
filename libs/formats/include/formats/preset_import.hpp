// Presets of other applications and of this program read from one file: camera-raw XMP presets, Lua
// templates, photos carrying camera-raw edits, ZIP archives of these, Luminar looks and the program's
// own preset files. Each preset carries the list of source settings without a counterpart. A file of each
// kind is held to one cap, whether it is read from disk or from an archive.
#pragma once

#include <base/expected.hpp>
#include <cstdint>
#include <develop/presets.hpp>
#include <meta/xmp.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::formats::preset_import {

struct Imported {
    develop::Preset preset;
    std::vector<std::string> unmapped;  // the camera-raw report's list, then a look's own lines
};

using ImportResult = base::expected<std::vector<Imported>, std::string>;

inline constexpr std::string_view kImportedGroup = "Imported Presets";

// The most bytes of one preset file of each kind, whether it is a file of its own or an archive's entry:
// photos carrying edits (dng, jpg, jpeg, tif, tiff), archives (zip, mplumpack) and every other preset file.
inline constexpr std::uint64_t kPresetFileMaxBytes = std::uint64_t{16} << 20;
inline constexpr std::uint64_t kPresetPhotoMaxBytes = std::uint64_t{512} << 20;
inline constexpr std::uint64_t kPresetArchiveMaxBytes = std::uint64_t{1} << 30;

// The cap of a preset file or entry by its name's extension, in any letter case.
std::uint64_t preset_file_limit(std::string_view name);

// The extensions of the entries an archive of presets is read for.
inline constexpr std::string_view kArchiveMembers[] = {"xmp",      "dng",       "lmp",
                                                       "vmpreset", "mplumpack", "lrtemplate"};

// The presets of one file. `path` is the file's path or an archive entry's name (only its stem and
// extension are used); `bytes` the whole content; `group` the caller's group, if any.
ImportResult read_presets(std::string_view path, std::span<const std::uint8_t> bytes,
                          std::optional<std::string> group);

// One preset from camera-raw properties and their correction groups; nothing when the translation
// leaves no member. A preset taken from a photo loses its crop, geometry and as-shot or custom white
// balance.
std::optional<Imported> build(const meta::XmpProps& props, const meta::XmpValues& values, std::string name,
                              std::optional<std::string> group, bool from_photo);

// The XMP packet inside a file's bytes: from "<x:xmpmeta" through the next "</x:xmpmeta>".
std::optional<std::string> embedded_xmp(std::span<const std::uint8_t> bytes);

}  // namespace vm::formats::preset_import

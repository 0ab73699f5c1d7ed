#pragma once
// Export presets: the four built-in presets, the listing (built-ins first, then the library's user
// presets in stored order) and lookup by name.

#include <engine/session/error.hpp>
#include <engine/store/prefs.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vm::engine::exports {

struct ListedPreset {
    ExportPreset preset;
    bool builtin = false;
};

// "JPEG (Small)", "JPEG (Large)", "Original + Settings", "DNG", built afresh on every call.
std::vector<ExportPreset> builtin_presets();

// The built-in presets (flagged builtin) followed by `user` in its order.
std::vector<ListedPreset> list_presets(std::span<const ExportPreset> user);

// The first listed preset whose name equals `name` with white space trimmed from both ends of the
// request, ASCII letter case ignored; nothing when none matches.
const ListedPreset* find_preset(std::span<const ListedPreset> listing, std::string_view name);

// The listing entry as the export commands show it: {name, builtin, params}.
json::Value listed_json(const ListedPreset& listed);

// "unknown export preset `{name}` (see export.presets)".
std::string unknown_preset(std::string_view name);

}  // namespace vm::engine::exports

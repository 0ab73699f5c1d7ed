#pragma once
// The library presets file "presets.json": the user's develop presets, the favourite marks of
// the built-in looks and the favourite and recent creative profiles.

#include <develop/presets.hpp>
#include <json/error.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine {

inline constexpr std::string_view kPresetsFileName = "presets.json";
// Recent profiles kept from the file.
inline constexpr std::size_t kProfileRecentMax = 5;

struct PresetsFile {
    std::vector<develop::Preset> user;           // presets not built in, in list order
    std::vector<std::string> favorites;          // ids of favourite built-in looks
    std::vector<std::string> profile_favorites;  // "profileFavorites"
    std::vector<std::string> profile_recent;     // "profileRecent"
};

std::string to_text(const PresetsFile& file);
json::Result<PresetsFile> presets_from_text(std::string_view text);

}  // namespace vm::engine

/*
 * Gets the settings folder from the base library and joins the settings file's name to it, unless
 * the environment switches preferences off.
 */
#include "settings_folder.hpp"

#include <base/settings_folder.hpp>
#include <cstdlib>

namespace vm::app {

std::optional<std::filesystem::path> settings_folder() {
    return base::settings_folder();
}

std::optional<std::filesystem::path> prefs_path() {
    if (std::getenv("VELMORA_NO_PREFS") != nullptr) return std::nullopt;
    const auto folder = settings_folder();
    if (!folder) return std::nullopt;
    return *folder / kSettingsFileName;
}

}  // namespace vm::app

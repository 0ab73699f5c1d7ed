#include "settings_folder.hpp"

#include <cstdlib>
#include <engine/denoise/config.hpp>

namespace vm::app {

std::optional<std::filesystem::path> settings_folder() {
    return engine::config::config_dir();
}

std::optional<std::filesystem::path> prefs_path() {
    if (std::getenv("VELMORA_NO_PREFS") != nullptr) return std::nullopt;
    const auto folder = settings_folder();
    if (!folder) return std::nullopt;
    return *folder / kSettingsFileName;
}

}  // namespace vm::app

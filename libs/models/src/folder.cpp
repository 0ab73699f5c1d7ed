/*
 * Finds the folder for a kind's models: one named in the environment wins over the default below
 * the settings folder.
 */
#include <base/settings_folder.hpp>
#include <cstdlib>
#include <models/folder.hpp>
#include <string>

namespace vm::models {

std::optional<std::filesystem::path> models_folder(
    const Kind& kind, const std::optional<std::filesystem::path>& settings_folder) {
    const char* given = std::getenv(std::string(kind.folder_env).c_str());
    // A variable set to nothing counts as unset, unless the kind accepts an empty name as a
    // folder.
    if (given != nullptr && (*given != '\0' || kind.empty_env_names_folder))
        return std::filesystem::path(given);
    if (!settings_folder) return std::nullopt;
    return *settings_folder / kind.default_folder;
}

std::optional<std::filesystem::path> user_models_folder(const Kind& kind) {
    return models_folder(kind, base::settings_folder());
}

}  // namespace vm::models

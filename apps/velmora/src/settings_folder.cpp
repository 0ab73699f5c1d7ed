#include "settings_folder.hpp"

#include <cstdlib>
#include <string>

namespace vm::app {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::filesystem::path(v);
}

}  // namespace

std::optional<std::filesystem::path> settings_folder() {
    auto data = env_path("XDG_DATA_HOME");
    if (data && data->is_absolute()) return *data / kAppName;
    const auto home = env_path("HOME");
    if (!home) return std::nullopt;
    return *home / ".local" / "share" / kAppName;
}

std::optional<std::filesystem::path> prefs_path() {
    if (std::getenv("VELMORA_NO_PREFS") != nullptr) return std::nullopt;
    const auto folder = settings_folder();
    if (!folder) return std::nullopt;
    return *folder / kSettingsFileName;
}

}  // namespace vm::app

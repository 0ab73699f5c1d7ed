/*
 * Finds the per-user data folder from the environment without creating it or checking that it
 * exists.
 */
#include <base/settings_folder.hpp>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vm::base {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppFolder = "Orvane Kestrane Ruzidav";

std::optional<fs::path> env_path(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    // A variable set to nothing counts as unset.
    if (v == nullptr || *v == '\0') return std::nullopt;
    return fs::path(v);
}

}  // namespace

std::optional<fs::path> settings_folder() {
    // A relative XDG_DATA_HOME is ignored, and HOME decides instead.
    if (auto data = env_path("XDG_DATA_HOME"); data && data->is_absolute()) return *data / kAppFolder;
    auto home = env_path("HOME");
    if (!home) return std::nullopt;
    return *home / ".local" / "share" / kAppFolder;
}

}  // namespace vm::base

#pragma once
// Where the program keeps its own files on Linux: the settings folder
// "${XDG_DATA_HOME:-$HOME/.local/share}/Orvane Kestrane Ruzidav" with "ui.json", "logs" and
// "gpu-init.marker".

#include <filesystem>
#include <optional>

namespace vm::app {

inline constexpr const char* kSettingsFileName = "ui.json";

// The one settings folder the engine also keeps its models in (`base::settings_folder`);
// none when neither XDG_DATA_HOME (absolute) nor HOME is set.
std::optional<std::filesystem::path> settings_folder();

// settings folder/"ui.json"; none when VELMORA_NO_PREFS is set (any value) or the folder is unknown.
std::optional<std::filesystem::path> prefs_path();

}  // namespace vm::app

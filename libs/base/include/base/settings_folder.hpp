#pragma once
// The per-user settings folder on Linux, where the program keeps its own files and the AI features'
// model folders.

#include <filesystem>
#include <optional>

namespace vm::base {

// "${XDG_DATA_HOME:-$HOME/.local/share}/Orvane Kestrane Ruzidav"; none when neither an absolute
// XDG_DATA_HOME nor HOME is set.
std::optional<std::filesystem::path> settings_folder();

}  // namespace vm::base

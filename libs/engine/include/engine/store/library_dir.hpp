#pragma once
// Where the library folder lives and how a folder is recognised as one. Plain functions over
// paths and the environment; they keep no state.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vm::engine::library {

inline constexpr std::string_view kDefaultFolderName = "Ma photothèque.vmlx";
inline constexpr std::string_view kFallbackProgramName = "Orvane Kestrane Ruzidav";

// The default library folder: $VELMORA_LIBRARY when set and not empty (used as given), else
// "Ma photothèque.vmlx" in the user's Pictures folder, else nothing (no HOME).
// The Pictures folder is XDG_PICTURES_DIR of ${XDG_CONFIG_HOME:-$HOME/.config}/user-dirs.dirs when
// that names one, else "Pictures" in HOME.
std::optional<std::filesystem::path> default_dir();

// Whether the final component's extension is "vmlx", ignoring ASCII case. No file-system access.
bool is_vmlx(const std::filesystem::path& path);

// The library folder to open for a folder the user chose.
std::filesystem::path vmlx_path(const std::filesystem::path& chosen);

// Whether both paths name the same folder: canonical forms when both exist, else the paths as
// given, ignoring repeated separators, a trailing separator and "." components.
bool same_dir(const std::filesystem::path& a, const std::filesystem::path& b);

// The running program's name for the library lock owner record.
std::string program_name();

// The same rule over a given executable path (empty when unknown).
std::string program_name_of(const std::filesystem::path& executable);

}  // namespace vm::engine::library

#pragma once
// Imported 3D-LUT creative profiles: ".cube" files, folders of them and ZIP archives become profiles
// "lut:…" kept with the library (a copy of each table in its "Profiles" folder), registered for
// rendering, listed in the profile menu and deletable.

#include <cstdint>
#include <engine/commands/command.hpp>
#include <filesystem>
#include <vector>

namespace vm::engine::cmd::lut_profiles {

// Tables and archives are read whole up to these sizes (the largest table, 256³ rows, fits).
inline constexpr std::uint64_t kCubeFileMaxBytes = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kZipFileMaxBytes = std::uint64_t{1} << 30;

std::vector<CommandSpec> specs();

// Registers every profile of the session's list whose kept copy reads and parses; the others stay
// listed, unregistered.
void register_all(const Session& s);

// The filter of folder walks: the extension "cube" in any letter case.
bool cube_files(const std::filesystem::path& path);

// The folder of kept copies for a session without a library on disk: a private folder (owner only)
// made once per process in the system's temporary folder.
base::expected<std::filesystem::path, std::string> private_copy_dir();

}  // namespace vm::engine::cmd::lut_profiles

#pragma once
// The folder walk: the files of a folder tree that a filter accepts, depth first in sorted order,
// each linked folder entered once, within a folder-level and a directory-entry limit.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace vm::engine::walk {

// The limits every caller passes.
inline constexpr std::uint64_t kDepthLimit = 32;
inline constexpr std::uint64_t kEntryLimit = 1'000'000;

struct Walked {
    std::vector<std::filesystem::path> files;  // accepted files, in walk order
    std::uint64_t entries = 0;                 // directory entries read
    bool truncated = false;                    // a limit stopped the walk short
};

using Filter = std::function<bool(const std::filesystem::path&)>;

// Never fails: folders that cannot be listed, entries that cannot be read and links that cannot be
// resolved are passed over. `skip` is never entered. Hidden entries (a name beginning with '.')
// are left out; children of a folder come in ascending byte order of their names, each folder's
// subtree before its next sibling.
Walked files_in(const std::filesystem::path& root, const std::optional<std::filesystem::path>& skip,
                std::uint64_t depth_limit, std::uint64_t entry_limit, const Filter& accept);

// A file whose extension is "cube" in any letter case.
bool is_cube_file(const std::filesystem::path& path);

}  // namespace vm::engine::walk

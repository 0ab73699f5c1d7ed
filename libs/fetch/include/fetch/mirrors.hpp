#pragma once
// The ordered list of download sources: a separated list first, then a mirrors file, then built-in
// addresses; trimmed, without trailing slashes, parsable, without duplicates, at most 16.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::fetch {

inline constexpr std::size_t kMaxSources = 16;
// A mirrors file of this size or larger is ignored.
inline constexpr std::uintmax_t kMirrorsFileLimit = 64 * 1024;

// Never fails: what cannot be read or used is skipped.
std::vector<std::string> mirrors(std::optional<std::string_view> separated,
                                 const std::optional<std::filesystem::path>& file,
                                 std::span<const std::string_view> builtin);

// The sources of a mirrors file's text (each line up to its first "#"), added to `list`.
void add_mirror_lines(std::vector<std::string>& list, std::string_view text);

}  // namespace vm::fetch

#pragma once
// File helpers of the caches: whole-file reads, and writes that create their file anew (O_EXCL,
// O_NOFOLLOW), so a planted file or symbolic link under the name is never written through.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vm::preview::io {

// The bytes of the regular file, at most `cap` of them, or the failure's text.
bool read_all(const std::filesystem::path& path, std::uint64_t cap, std::vector<std::uint8_t>& out,
              std::string& error);

// Creates the file (it must not exist; a symbolic link is not followed) and writes the bytes; on failure
// the file is removed and the system's message returned.
std::optional<std::string> write_new(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Writes the bytes to a new temporary file, `temp_base` followed by random hexadecimal digits (another
// name is tried when one exists), and renames it over `path`; the system's message on failure, with no
// temporary file left behind.
std::optional<std::string> write_replace(const std::filesystem::path& path,
                                         const std::filesystem::path& temp_base,
                                         std::span<const std::uint8_t> bytes);

// Eight random lowercase hexadecimal digits (never repeated within a process in practice).
std::string random_suffix();

}  // namespace vm::preview::io

#pragma once
// SHA-256 of a file, as used to verify downloaded files.

#include <base/expected.hpp>
#include <filesystem>
#include <string>

namespace vm::fetch {

// Bytes read per step when hashing a file: one buffer of this size serves the whole file.
inline constexpr std::size_t kHashReadBytes = std::size_t{1} << 20;

// The SHA-256 digest of the file at `path` as 64 lower-case hexadecimal characters. An open or read
// failure gives "{path}: {system error}".
base::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);

}  // namespace vm::fetch

#pragma once
// SHA-256 of a file, as used to verify downloaded files.

#include <base/expected.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace vm::fetch {

// Bytes read per step when hashing a file: one buffer of this size serves the whole file.
inline constexpr std::size_t kHashReadBytes = std::size_t{1} << 20;

// Told the number of bytes of each piece as it has been hashed.
using ReadFn = std::function<void(std::uint64_t)>;

// The SHA-256 digest of the file at `path` as 64 lower-case hexadecimal characters. An open or read
// failure gives "{path}: {system error}". `on_piece`, when given, hears of every piece hashed.
base::expected<std::string, std::string> sha256_file(const std::filesystem::path& path,
                                                     const ReadFn& on_piece = {});

}  // namespace vm::fetch

#pragma once
// Reading a whole file from outside with a cap on its size, checked before anything is allocated.

#include <base/expected.hpp>
#include <base/read_capped.hpp>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vm::engine {

// The largest photo file read whole (an original for a merge or a denoise, a photo for its embedded XMP).
inline constexpr std::uint64_t kMaxPhotoBytes = base::kMaxPhotoBytes;

// The bytes of the regular file at `path`; the error is the system's text, "not a regular file" or
// "larger than {max} bytes".
base::expected<std::string, std::string> read_capped(const std::filesystem::path& path, std::uint64_t max);

}  // namespace vm::engine

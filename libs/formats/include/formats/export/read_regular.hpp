#pragma once
// Reading a whole file that must be a regular file (a FIFO or device is refused rather than read).

#include <base/expected.hpp>
#include <string>

namespace vm::engine::exports {

// The bytes of a regular file, or "{path}: {message}".
base::expected<std::string, std::string> read_regular_file(const std::string& path);

}  // namespace vm::engine::exports

#pragma once
// Reading a whole file that must be a regular file (a FIFO or device is refused rather than read), at
// most a cap of bytes, checked before anything is allocated.

#include <base/expected.hpp>
#include <cstdint>
#include <string>

namespace vm::formats::exports {

// The bytes of a regular file of at most `cap` bytes, or "{path}: {message}" ("{path}: larger than
// {cap} bytes" for a larger one).
base::expected<std::string, std::string> read_regular_file(const std::string& path, std::uint64_t cap);

}  // namespace vm::formats::exports

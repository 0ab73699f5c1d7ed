#pragma once
// The digest that identifies a face-model file.

#include <base/expected.hpp>
#include <string>

namespace vm::faces::hash {

// The SHA-256 of the file as 64 lowercase hexadecimal characters, or the failure of its open or a read.
vm::expected<std::string, std::string> sha256_file(const std::string& path);

}  // namespace vm::faces::hash

#pragma once
// The files of a models folder (settings, manifests, install records) written whole and crash-safely
// (`base::write_atomic`).

#include <base/expected.hpp>
#include <filesystem>
#include <string>
#include <string_view>

namespace vm::models {

// Replaces `path` with `bytes`; the error reads "could not write {path}: {system error}".
base::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vm::models

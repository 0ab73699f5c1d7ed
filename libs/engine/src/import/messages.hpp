#pragma once
// What the import's messages share: their log target and paths written as text.

#include <base/utf8.hpp>
#include <filesystem>
#include <string>
#include <string_view>

namespace vm::engine::import {

// The log target of the import's messages.
inline constexpr std::string_view kLogTarget = "import";

// A path as text for messages: its bytes as UTF-8, invalid sequences replaced.
inline std::string path_text(const std::filesystem::path& path) {
    return base::utf8_lossy(path.native());
}

}  // namespace vm::engine::import

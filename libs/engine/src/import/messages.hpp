#pragma once
// What the import's sources share: their messages' log target and words, paths written as text, and
// paths compared in normal form.

#include <base/utf8.hpp>
#include <filesystem>
#include <string>
#include <string_view>

namespace vm::engine::import {

// The log target of the import's messages.
inline constexpr std::string_view kLogTarget = "import";

// The reason given for a file that was not probed.
inline constexpr std::string_view kNotProbed = "not probed";

// A path as text for messages: its bytes as UTF-8, invalid sequences replaced.
inline std::string path_text(const std::filesystem::path& path) {
    return base::utf8_lossy(path.native());
}

// The path in normal form without a trailing separator, so that paths compare component by component:
// "a/b/", "a//b" and "a/b" are equal.
inline std::filesystem::path normal(const std::filesystem::path& path) {
    auto n = path.lexically_normal();
    if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
    return n;
}

}  // namespace vm::engine::import

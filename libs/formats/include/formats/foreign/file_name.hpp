// The name parts of a preset file's path or archive entry name, as the preset readers use them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vm::formats::foreign {

// The file name without its extension, invalid UTF-8 replaced; nothing for a path without one.
std::optional<std::string> file_stem(std::string_view path);
// The extension without its point, ASCII letters lower-cased; empty when there is none.
std::string extension_lower(std::string_view path);
// Bytes as text: invalid UTF-8 replaced by U+FFFD, leading U+FEFF characters removed.
std::string text_without_boms(std::span<const unsigned char> bytes);

}  // namespace vm::formats::foreign

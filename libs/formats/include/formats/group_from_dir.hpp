#pragma once
// The preset group named by a folder path: the deepest folder name that says more than the usual
// words of preset packages ("Presets", "Lightroom", "2024", ...).

#include <optional>
#include <string>
#include <string_view>

namespace vm::formats::preset_import {

// The pieces of `path` (split at '/' and '\') are tried from the last to the first; empty ones
// are passed over. A piece is generic when each of its words (runs of Unicode letters and digits,
// compared with ASCII letters lower-cased) is a generic folder word or made of ASCII digits only, or
// when it has no word; a piece whose lower-cased text ends in ".lmp" is passed over too. The first
// other piece is the group, as written; none when every piece is passed over.
std::optional<std::string> group_from_dir(std::string_view path);

}  // namespace vm::formats::preset_import

// A structural scan of JSON text: where an object ends, found by matching braces and brackets
// outside strings, without reading anything else. It checks no syntax: a reader must still read
// what it cuts out.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vm::catalog::detail {

// The index just past the object whose opening brace is at `begin` of `text` (a string ends at the
// first quote not escaped by a backslash); nothing when the text ends first or the brackets and
// braces nest deeper than `depth_limit`.
std::optional<std::size_t> object_end(std::string_view text, std::size_t begin, int depth_limit);

}  // namespace vm::catalog::detail

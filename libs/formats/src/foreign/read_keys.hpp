// The calling thread's read-key set: the camera-raw property names the translation asked for while
// a report has the set open.
#pragma once

#include <optional>
#include <set>
#include <string>

namespace vm::formats::crs::detail {

using ReadKeys = std::set<std::string, std::less<>>;

// This thread's cell: nothing while no report is open.
std::optional<ReadKeys>& read_keys();

}  // namespace vm::formats::crs::detail

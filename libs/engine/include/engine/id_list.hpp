#pragma once
// Lists of photo ids read from command parameters: each photo at most once, at its first place, so
// that no repeat multiplies a command's work.

#include <catalog/ids.hpp>
#include <vector>

namespace vm::engine {

// Removes the repeats of `ids`, keeping each id at its first place.
void drop_repeats(std::vector<catalog::PhotoId>& ids);

}  // namespace vm::engine

// From this many photos the catalog's hand-off pieces are made when the library opens, and what the
// opening gathers from every photo is gathered from the pieces side by side.
#pragma once

#include <cstddef>

namespace vm::engine {

inline constexpr std::size_t kHandoffPiecesAtOpen = 10'000;

}  // namespace vm::engine

#pragma once
// Where the tiles of a denoise run start along one axis of the packed plane.

#include <cstdint>
#include <vector>

namespace vm::denoise_core::tiles {

inline constexpr std::uint64_t kMaxSteps = 999'999;

// Starts spread evenly from 0 to length − tile, neighbours overlapping by at least `overlap`; the
// single start 0 when the axis holds one tile; empty when the axis needs more than 1,000,000 tiles.
std::vector<std::uint64_t> starts(std::uint64_t length, std::uint64_t tile, std::uint64_t overlap);

}  // namespace vm::denoise_core::tiles

#pragma once
// Gain compensation: per-frame gains that best equalise the mean luminance of overlapping tiles while
// staying close to the starting gains.

#include <merge/frame.hpp>
#include <merge/tile.hpp>
#include <optional>
#include <span>
#include <vector>

namespace vm::merge::pano {

// The overlap statistics of n frames: counts[i·n + j] usable samples of frame i's tile over its overlap
// with frame j's, means[i·n + j] the mean luminance of frame i there (both 0 for 50 samples or fewer).
struct OverlapStats {
    std::size_t n = 0;
    std::vector<double> counts;
    std::vector<double> means;
};

// Samples every second row and column of each overlap, leaving out positions where either tile has no
// weight or a channel at or above 95 % of its frame's white level.
OverlapStats overlap_stats(std::span<const std::optional<Tile>> tiles, std::span<const Frame> frames);

// The gains of the statistics: `gains` (the starting gains on entry) is replaced only by a solution whose
// every entry is finite and positive; a frame without a tile or an overlap keeps its starting gain.
void solve_gains(const OverlapStats& stats, const std::vector<bool>& present, std::vector<double>& gains);

// overlap_stats, then solve_gains.
void compensate_gains(std::span<const std::optional<Tile>> tiles, std::vector<double>& gains,
                      std::span<const Frame> frames);

}  // namespace vm::merge::pano

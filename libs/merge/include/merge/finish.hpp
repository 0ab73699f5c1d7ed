#pragma once
// The optional finishing steps of a blended panorama canvas: the boundary warp that stretches the
// covered area toward the borders, the largest fully covered rectangle, and filling the uncovered edges.

#include <array>
#include <cstdint>
#include <optional>
#include <raster/image.hpp>
#include <utility>
#include <vector>

namespace vm::merge::pano::finish {

using Colour = raster::Image<raster::RgbF>;
using Alpha = raster::Image<raster::GrayF>;

enum class Direction : std::uint8_t { Columns, Rows };

// Per line, the smoothed start and end of its covered span (alpha ≥ 0.5); nothing when fewer than two
// lines are covered. Lines without a span take them from their neighbours.
std::optional<std::vector<std::pair<double, double>>> edges(const Alpha& alpha, Direction d);

// Each line's covered span stretched over the whole line, blended with the identity by `strength`.
std::pair<Colour, Alpha> stretch(const Colour& colour, const Alpha& alpha, Direction d, double strength);

// Stretch along columns, then along rows; the strength is clamped to 1, and 0 or less changes nothing.
std::pair<Colour, Alpha> boundary_warp(const Colour& colour, const Alpha& alpha, double strength);

// (left, top, width, height) in pixels of the largest rectangle of fully covered cells (alpha ≥ 0.999)
// on a grid of at most 1500 cells a side; the first found among equal areas.
std::optional<std::array<std::uint64_t, 4>> auto_crop(const Alpha& alpha);

// The uncovered parts painted from the covered ones (push-pull in the logarithmic domain), blended by
// coverage with the pixel's own un-premultiplied colour.
Colour fill_edges(const Colour& colour, const Alpha& alpha);

}  // namespace vm::merge::pano::finish

#pragma once
// The lateral chromatic aberration of an image measured from its radial edges: the red and blue scales
// about the centre relative to green, cached per image content.

#include <cstdint>
#include <raster/image.hpp>
#include <utility>

namespace vm::pipeline::optics {

// Results kept for the most recently measured images.
inline constexpr std::size_t kCaCacheEntries = 16;

// (red, blue): each channel's scale about the image centre relative to green, minus 1. Images without
// pixels, or under 32 pixels on a side, give (0, 0).
std::pair<double, double> estimate_lateral_ca(const raster::Image<raster::RgbF>& image);
// The content fingerprint the estimate is cached under (every pixel and the size).
std::uint64_t ca_fingerprint(const raster::Image<raster::RgbF>& image);
// Whether an estimate for this fingerprint is cached.
bool ca_cached(std::uint64_t fingerprint);

}  // namespace vm::pipeline::optics

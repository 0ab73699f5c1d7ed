#pragma once
// One frame resampled onto its block-aligned part of a panorama canvas.

#include <cstdint>
#include <raster/pixel.hpp>
#include <vector>

namespace vm::merge::pano {

struct Tile {
    std::vector<raster::RgbF> rgb;  // width × height, row-major; (0, 0, 0) where the frame does not reach
    std::vector<float> weight;      // 0 where the frame does not reach, at least 1e-6 where it does
    std::uint64_t x = 0;            // on the padded canvas
    std::uint64_t y = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

}  // namespace vm::merge::pano

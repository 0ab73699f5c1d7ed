// Highlight reconstruction: clipped channels of a developed raw image are raised so that the pixel
// takes the chromaticity of its unclipped surroundings (a push-pull pyramid fills large clipped areas).
#pragma once

#include <array>
#include <cstdint>
#include <raster/image.hpp>
#include <span>
#include <vector>

namespace vm::raw::highlight {

using Chroma = std::array<float, 3>;

// Repairs the clipped pixels (any channel ≥ threshold) in place; returns how many there were.
std::size_t reconstruct(raster::Image<raster::RgbF>& image, const std::array<float, 3>& multipliers,
                        float threshold);

// A step run on each row once reconstruction is done with it: fn(context, y, row).
struct RowStep {
    void* context = nullptr;
    void (*fn)(void* context, std::size_t y, std::span<raster::RgbF> row) = nullptr;
};

// reconstruct, then `then` on every row (whether or not anything was clipped), in the same pass over the
// image as the repair, on the data-parallel pool. With `none_clipped` the caller knows that no pixel has
// a channel at or above the threshold: nothing is counted or repaired and 0 is returned.
std::size_t reconstruct(raster::Image<raster::RgbF>& image, const std::array<float, 3>& multipliers,
                        float threshold, RowStep then, bool none_clipped = false);
// Fills the invalid pixels of a level from coarser levels (push-pull).
void fill_invalid(std::size_t w, std::size_t h, std::vector<Chroma>& pixels,
                  std::vector<std::uint8_t>& valid);
// Bilinear sample of a coarse level at the position of pixel (x, y) of the level below.
Chroma upsample(const std::vector<Chroma>& coarse, std::size_t cw, std::size_t ch, std::size_t x,
                std::size_t y);

}  // namespace vm::raw::highlight

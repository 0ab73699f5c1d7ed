#pragma once
// Ghost maps of an exposure bracket: per frame, 0 where it agrees with the radiance estimated from the
// best-exposed frames, rising to 1 where it does not. Computed on a grid reduced to at most 1024
// pixels on the long side, dilated and blurred.

#include <cstdint>
#include <merge/align.hpp>
#include <merge/frame.hpp>
#include <optional>
#include <raster/image.hpp>
#include <span>
#include <vector>

namespace vm::merge::hdr {

enum class Deghost : std::uint8_t { None, Low, Medium, High };

// The dilation radius in reduced pixels and the natural-log threshold of a level other than None.
struct DeghostLevel {
    std::uint64_t radius = 0;
    float threshold = 0.0f;
};
DeghostLevel deghost_level(Deghost d);

struct Shrunk {
    raster::Image<raster::RgbF> image;      // block means of the valid pixels
    raster::Image<raster::GrayF> coverage;  // fraction of valid pixels per block
};

// Blocks of factor × factor pixels (cut at the right and bottom edges).
Shrunk shrink(const raster::Image<raster::RgbF>& image, const align::Mask* mask, std::uint64_t factor);

struct GhostMaps {
    std::vector<raster::Image<raster::GrayF>> maps;  // one per frame, in input order
    std::uint64_t factor = 1;
};

// `masks` holds one entry per frame (empty when every pixel is valid); `order` lists the frames darkest
// first; `gains` says how much brighter each frame is than the reference.
GhostMaps deghost_maps(std::span<const Frame> frames, std::span<const align::Mask> masks,
                       std::span<const float> gains, std::span<const std::size_t> order,
                       std::size_t reference, std::uint64_t radius, float threshold);

}  // namespace vm::merge::hdr

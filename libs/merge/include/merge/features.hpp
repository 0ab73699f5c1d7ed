#pragma once
// Corner keypoints of a single-plane working image, each described by 64 samples on a grid turned to
// its own orientation, and the mutual nearest-neighbour matching of two sets of them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <raster/image.hpp>
#include <span>
#include <utility>
#include <vector>

namespace vm::merge::features {

inline constexpr std::size_t kDescriptorSize = 64;
using Descriptor = std::array<float, kDescriptorSize>;

// Continuous coordinates of the full working image: pixel column i covers [i, i + 1).
struct Keypoint {
    float x = 0.0f;
    float y = 0.0f;
    float angle = 0.0f;     // radians
    float response = 0.0f;  // at the detection level
    std::uint8_t level = 0;
    friend bool operator==(const Keypoint&, const Keypoint&) = default;
};

struct Features {
    std::vector<Keypoint> keypoints;
    std::vector<Descriptor> descriptors;  // descriptor k belongs to keypoint k
};

// A corner of one pyramid level, in that level's coordinates.
struct Corner {
    float x = 0.0f;
    float y = 0.0f;
    float response = 0.0f;
};

// At most max_features keypoints of the image, strongest first or in suppression order. Deterministic
// whatever the number of threads; an image without corners gives empty lists.
Features detect(const raster::Image<raster::GrayF>& image, std::size_t max_features);

// Central differences with the edge pixels repeated: (gx, gy).
std::pair<raster::Image<raster::GrayF>, raster::Image<raster::GrayF>> gradients(
    const raster::Image<raster::GrayF>& image);

// The corners of one level (determinant over trace of the structure tensor, non-maximum suppression,
// sub-pixel refinement), row by row from the top.
std::vector<Corner> harris(const raster::Image<raster::GrayF>& image);

// Adaptive non-maximal suppression over keypoints sorted by falling response: the indices of the
// `count` keypoints with the largest suppression radii, largest first.
std::vector<std::size_t> anms(std::span<const Keypoint> keypoints, std::size_t count);

}  // namespace vm::merge::features

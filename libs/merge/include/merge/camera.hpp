#pragma once
// The camera of a registered panorama frame and the two rules that map between its pixels and world
// directions; the record of an accepted pair of frames.

#include <cstdint>
#include <geom/homography.hpp>
#include <geom/types.hpp>
#include <merge/linalg.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace vm::merge::pano {

struct Camera {
    double focal = 1.0;     // pixels of the full-resolution frame
    linalg::Mat3 rotation;  // world direction → camera coordinates (x right, y down, z forward)
    geom::Point center;     // (width / 2, height / 2)

    // rotationᵀ · ((p.x − cx) / f, (p.y − cy) / f, 1).
    linalg::Vec3 direction(geom::Point pixel) const;
    // The pixel of a world direction; nothing when its depth in the camera is 1e-9 or less.
    std::optional<geom::Point> pixel(const linalg::Vec3& direction) const;
};

// One slot per input frame; empty for a frame that was not registered.
using Cameras = std::vector<std::optional<Camera>>;

struct PairMatch {
    std::size_t i = 0, j = 0;  // i < j
    geom::Homography h;        // frame i pixels → frame j pixels
    std::vector<std::pair<geom::Point, geom::Point>> points;
    std::vector<std::uint8_t> levels;  // per correspondence, the coarser of its two keypoints' levels
};

}  // namespace vm::merge::pano

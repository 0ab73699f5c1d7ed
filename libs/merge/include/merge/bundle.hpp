#pragma once
// Refining the cameras of a panorama together (Levenberg–Marquardt on a Huber cost of the pairs'
// reprojection errors, numeric derivatives) and turning the set so that its vertical axis and mean
// viewing direction line up with the world axes.

#include <array>
#include <cstdint>
#include <merge/camera.hpp>
#include <span>

namespace vm::merge::pano::camera {

// (a → camera j → back into camera i) − a and (b → i → j) − b; 1000 for a point behind the camera.
std::array<double, 4> residual(const Camera& ci, const Camera& cj, geom::Point a, geom::Point b);

struct Adjusted {
    Cameras cameras;
    double rms_before = 0.0;
    double rms_after = 0.0;
    std::uint32_t iterations = 0;
};

// Rotations (all but the reference frame's) and focal lengths refined together over at most `samples`
// (about) correspondences per pair, preferring those of the two finest pyramid levels.
Adjusted bundle_adjust(const Cameras& cameras, std::span<const PairMatch> pairs, std::size_t reference,
                       std::size_t samples);

// Turns every camera so that the set's vertical axis is the world y axis and its mean viewing direction
// the world z axis.
void straighten(Cameras& cameras);

// The Huber cost of one residual component (δ = 2 pixels).
double huber(double r);

}  // namespace vm::merge::pano::camera

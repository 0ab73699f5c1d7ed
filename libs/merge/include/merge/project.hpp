#pragma once
// The three projections of the sphere of viewing directions onto a flat canvas, both ways; the angular
// extent of registered frames, the canvas rectangle they cover and the automatic choice of projection.

#include <array>
#include <merge/camera.hpp>
#include <merge/frame.hpp>
#include <merge/projection.hpp>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vm::merge::pano {

// (u, v) of a world direction at canvas scale s; nothing when it cannot be projected. Auto is spherical.
std::optional<std::pair<double, double>> forward(Projection p, const linalg::Vec3& d, double s);
// The world direction of a canvas-plane point (of unit length only for the spherical kind).
linalg::Vec3 inverse(Projection p, double u, double v, double s);

// (horizontal, vertical) extent in degrees of the registered frames' borders.
std::pair<double, double> fov(std::span<const Frame> frames, const Cameras& cameras);

// (x0, y0, x1, y1) of the canvas plane covered by the registered frames' borders; nothing when a border
// point cannot be projected or the area is empty.
std::optional<std::array<double, 4>> bounds(std::span<const Frame> frames, const Cameras& cameras,
                                            Projection p, double s);

// Perspective while the frames span less than 110° both ways and its canvas stays below 2.5 times their
// pixels; else cylindrical below 90° vertically; else spherical.
Projection choose_projection(std::span<const Frame> frames, const Cameras& cameras);

// The element at ⌊n / 2⌋ in IEEE total order (the upper middle); 1.0 for an empty list.
double median(std::vector<double> values);

}  // namespace vm::merge::pano

#pragma once
// One frame resampled onto its block-aligned part of a panorama canvas.

#include <cstdint>
#include <merge/camera.hpp>
#include <merge/frame.hpp>
#include <merge/projection.hpp>
#include <optional>
#include <raster/pixel.hpp>
#include <span>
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

// Where the canvas lies: the projection (Auto counts as spherical), its scale (canvas pixels per radian,
// or per unit of the image plane for perspective), the plane point of the canvas's top-left corner,
// the block size and the padded canvas size (multiples of the block).
struct Canvas {
    Projection projection = Projection::Spherical;
    double scale = 1.0;
    double ox = 0.0, oy = 0.0;
    std::uint64_t block = 1;
    std::uint64_t width = 0, height = 0;
};

// The tile of frame k: the block-aligned bounding box of its projected outline plus two blocks each
// side, each pixel the frame's colour through the projection and a tent weight (1 at the centre, at
// least 1e-6 inside the frame). Nothing without a camera, when an outline point cannot be projected,
// or when the box is empty.
std::optional<Tile> build_tile(std::size_t k, std::span<const Frame> frames, const Cameras& cameras,
                               const Canvas& canvas);

}  // namespace vm::merge::pano

/*
 * Projects one frame onto the panorama canvas as a tile of colours and weights. The frame's
 * outline is mapped forward to find the tile's rectangle, which is widened by a margin and aligned
 * to canvas blocks. Each tile pixel is then mapped back into the frame and sampled there, so the
 * tile has no holes between samples. A weight of 0 means that the frame does not cover the pixel.
 */
#include <algorithm>
#include <cmath>
#include <merge/project.hpp>
#include <merge/tile.hpp>
#include <raster/par_rows.hpp>

namespace vm::merge::pano {

namespace {

// A projected edge can be curved, so each one is sampled at 33 points; the corners alone could
// miss its furthest extent.
constexpr int kOutlineSteps = 32;
constexpr std::uint64_t kMarginBlocks = 2;
constexpr double kMinDepth = 1e-9;
constexpr double kMinWeight = 1e-6;

// A non-negative value converted to an unsigned integer with saturation (NaN gives 0).
std::uint64_t saturate(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(v);
}

}  // namespace

// Gives no tile when the frame has no camera, when an outline point cannot be projected, or when
// the rectangle is empty on the canvas.
std::optional<Tile> build_tile(std::size_t k, std::span<const Frame> frames, const Cameras& cameras,
                               const Canvas& canvas) {
    if (k >= cameras.size() || !cameras[k]) return std::nullopt;
    const Camera& cam = *cameras[k];
    const raster::Image<raster::RgbF>& image = frames[k].image;
    const double w = static_cast<double>(image.width), h = static_cast<double>(image.height);
    double umin = INFINITY, umax = -INFINITY, vmin = INFINITY, vmax = -INFINITY;
    for (int j = 0; j <= kOutlineSteps; ++j) {
        const double t = static_cast<double>(j) / kOutlineSteps;
        for (const geom::Point p : {geom::Point{t * w, 0.0}, geom::Point{t * w, h}, geom::Point{0.0, t * h},
                                    geom::Point{w, t * h}}) {
            const auto uv = forward(canvas.projection, cam.direction(p), canvas.scale);
            if (!uv) return std::nullopt;
            const double u = uv->first - canvas.ox, v = uv->second - canvas.oy;
            if (!std::isnan(u)) umin = std::min(umin, u), umax = std::max(umax, u);
            if (!std::isnan(v)) vmin = std::min(vmin, v), vmax = std::max(vmax, v);
        }
    }
    const std::uint64_t b = canvas.block, margin = kMarginBlocks * b;
    const double m = static_cast<double>(margin);
    // Rounded down to a block: with blocks of 64 and umin = 300, 300 - 128 = 172 becomes 128.
    const std::uint64_t left = saturate(std::max(umin - m, 0.0)) / b * b;
    const std::uint64_t top = saturate(std::max(vmin - m, 0.0)) / b * b;
    const auto round_up = [b](std::uint64_t v, std::uint64_t limit) {
        // Rounded up, but never past the canvas: with umax = 1000, 1000 + 128 = 1128 becomes 1152.
        const std::uint64_t up = v % b == 0 ? v : (v / b + 1) * b;
        return std::min(up, limit);
    };
    const std::uint64_t right =
        round_up(std::min(canvas.width, saturate(std::max(umax + m, 0.0))), canvas.width);
    const std::uint64_t bottom =
        round_up(std::min(canvas.height, saturate(std::max(vmax + m, 0.0))), canvas.height);
    if (right <= left || bottom <= top) return std::nullopt;

    Tile t;
    t.x = left;
    t.y = top;
    t.width = right - left;
    t.height = bottom - top;
    t.rgb.assign(t.width * t.height, raster::RgbF{});
    t.weight.assign(t.width * t.height, 0.0f);
    float* weights = t.weight.data();
    raster::par_rows(
        std::span<raster::RgbF>(t.rgb), t.width, [&](std::size_t j, std::span<raster::RgbF> row) {
            // The half addresses the pixel centre. Dividing by the scale here is why inverse is
            // called with a scale of 1.
            const double V = (static_cast<double>(t.y + j) + 0.5 + canvas.oy) / canvas.scale;
            for (std::size_t i = 0; i < row.size(); ++i) {
                const double U = (static_cast<double>(t.x + i) + 0.5 + canvas.ox) / canvas.scale;
                const linalg::Vec3 d = inverse(canvas.projection, U, V, 1.0);
                const linalg::Vec3 q = linalg::apply3(cam.rotation, d);
                // Rays at or behind the camera plane would divide by zero or land mirrored in the
                // frame.
                if (!(q[2] > kMinDepth)) continue;
                const double px = cam.center.x + cam.focal * q[0] / q[2];
                const double py = cam.center.y + cam.focal * q[1] / q[2];
                if (!(px >= 0.0 && px <= w && py >= 0.0 && py <= h)) continue;
                row[i] = image.sample_bilinear(static_cast<float>(px), static_cast<float>(py));
                // Falls from 1 at the frame's centre to 0 at its edges: a quarter of the way
                // across at mid height gives 1 × 0.5 = 0.5.
                const double tent =
                    (1.0 - std::fabs(2.0 * py / h - 1.0)) * (1.0 - std::fabs(2.0 * px / w - 1.0));
                // The floor keeps covered edge pixels above 0, so they still count as covered.
                // Each row writes only its own part of the array, so rows can run in parallel.
                weights[j * t.width + i] = static_cast<float>(std::max(tent, kMinWeight));
            }
        });
    return t;
}

}  // namespace vm::merge::pano

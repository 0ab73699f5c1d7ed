#pragma once
// The whole panorama: registration, projection and canvas, projected tiles, gain compensation, seam
// labels, multi-band blending in the logarithmic domain and the finishing steps.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <merge/camera.hpp>
#include <merge/frame.hpp>
#include <merge/progress.hpp>
#include <merge/projection.hpp>
#include <merge/register.hpp>
#include <optional>
#include <raster/image.hpp>
#include <span>
#include <utility>
#include <vector>

namespace vm::merge::pano {

struct StitchOptions {
    double boundary_warp = 0.0;  // 0 … 100
    double max_megapixels = 40.0;
    Projection projection = Projection::Auto;
    bool auto_crop = false;
    bool fill_edges = false;
    // The memory the stitch may use; a canvas whose estimate exceeds it is refused. 0: no limit.
    std::uint64_t memory_budget = 0;
    // Called once with the estimate before the canvas is built; what it returns is held until the
    // stitch ends (a permit of a shared memory gate, for instance).
    std::function<std::shared_ptr<void>(std::uint64_t bytes)> reserve;
};

struct PanoResult {
    std::optional<std::array<double, 4>> crop;  // fractions of the output (left, top, width, height)
    FrameColor color;
    meta::Metadata metadata;
    raster::Image<raster::RgbF> image;
    raster::Image<raster::GrayF> alpha;
    std::vector<std::size_t> used;
    Cameras cameras;
    std::vector<double> gains;
    double rms_before = 0.0, rms_after = 0.0;
    std::pair<double, double> fov;  // degrees
    double focal = 0.0;             // canvas pixels per radian (perspective: canvas focal length)
    std::pair<double, double> origin;
    double baseline_exposure = 0.0;
    bool raw = false;
    Projection projection = Projection::Spherical;
};

// The canvas scale for a plane area (in projection units) and a pixel budget: the budget is clamped to
// 0.1 … 400 megapixels and the canvas is never enlarged.
double output_scale(double area, double max_megapixels);

// Pyramid levels 1 … 7 for an output of (w, h) pixels.
std::uint32_t pyramid_levels(std::uint64_t w, std::uint64_t h);

// Bytes the stitch holds at its peak for a padded canvas of pw × ph and tiles of `tile_pixels` in all.
std::uint64_t stitch_memory(std::uint64_t pw, std::uint64_t ph, std::uint64_t tile_pixels);

// Registers the frames ("Finding features" 0.01, then `register_frames`) and stitches them; each
// frame's pixels are let go once it is projected, so they are not held through the blending.
Result<PanoResult> stitch(std::vector<Frame> frames, const StitchOptions& options, const Progress& progress);

// The stitch of frames already registered by `register_frames` (reports 0.45 … 0.92); with the
// registration of the same frames it gives what `stitch` gives.
Result<PanoResult> stitch_registered(std::span<const Frame> frames, Registration registration,
                                     const StitchOptions& options, const Progress& progress);

}  // namespace vm::merge::pano

#pragma once
// Bringing the frames of an exposure bracket onto the reference frame's pixel grid: working images for
// the keypoints, one alignment per frame (the simplest plausible model nearly as good as the best) and
// the resampling of a frame through it.

#include <cstdint>
#include <geom/homography.hpp>
#include <merge/features.hpp>
#include <raster/image.hpp>
#include <string>
#include <vector>

namespace vm::merge::align {

struct Alignment {
    std::string model = "identity";  // "identity", "translation", "similarity" or "homography"
    geom::Homography homography;     // full-resolution reference pixels → frame pixels
    std::uint64_t inliers = 0;
    double rms = 0.0;  // full-resolution pixels
};

struct WorkImage {
    raster::Image<raster::GrayF> image;  // gamma-encoded luminance in 0 … 1
    double scale = 1.0;                  // working width / full width
};

// One entry per pixel, row-major: 1 where a warped frame had data, 0 elsewhere.
using Mask = std::vector<std::uint8_t>;

struct Warped {
    raster::Image<raster::RgbF> image;
    Mask mask;
};

// The frame reduced to at most max_edge pixels on its long side (box filter, never enlarged), its
// luminance times `gain`, clipped to 0 … 1 and raised to 1/2.2.
WorkImage work_image(const raster::Image<raster::RgbF>& frame, std::uint64_t max_edge, float gain);

// The median luminance of about 100,000 pixels that are not clipped (largest channel below 98 % of
// `clip`); `clip` itself when every visited pixel is clipped.
float median_luma(const raster::Image<raster::RgbF>& frame, float clip);

// The alignment of a frame against the reference from the keypoints of their working images; `width`
// and `height` are the full-resolution size, `scale` the working scale, `seed` that of the fits.
Alignment align_pair(const features::Features& reference, const features::Features& frame,
                     std::uint64_t width, std::uint64_t height, std::uint64_t seed, double scale);

// Whether the corners move by at most tolerance × the diagonal and the area changes by a ratio in
// [0.8, 1.25).
bool plausible(const geom::Homography& h, double width, double height, double tolerance);

// The frame resampled so that output pixel p shows frame point h(p); black and false where h(p) falls
// outside the frame.
Warped warp(const raster::Image<raster::RgbF>& frame, const geom::Homography& h);

}  // namespace vm::merge::align

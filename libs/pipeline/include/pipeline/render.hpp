#pragma once
// The processor render: plan, sample, lin stages (white balance, noise reduction), local planes and the
// per-pixel finish, with or without a view slot's stage cache.

#include <array>
#include <optional>
#include <pipeline/output.hpp>
#include <pipeline/plan.hpp>
#include <pipeline/stage_cache.hpp>
#include <raster/histogram.hpp>
#include <raster/image.hpp>

namespace vm::pipeline {

struct Rendered {
    raster::Image<raster::Rgba8> image;  // alpha 255; the 8-bit rendition of a deep render
    std::optional<DeepImage> deep;
    raster::Histogram histogram;  // of `image`, before any overlay
};

// Renders without a cache.
Rendered render(const raster::Image<raster::RgbF>& source, const SourceInfo& info,
                const develop::DevelopSettings& settings, const RenderOptions& options);
// The same, with the source given up: when the output samples it pixel for pixel, the lin stages run on it
// in place instead of on a copy (one full-frame image less).
Rendered render(raster::Image<raster::RgbF>&& source, const SourceInfo& info,
                const develop::DevelopSettings& settings, const RenderOptions& options);
// Renders reusing and refreshing the slot's cache; the source is matched by identity.
Rendered render_cached(const RgbPtr& source, const SourceInfo& info, const develop::DevelopSettings& settings,
                       const RenderOptions& options, StageCache& cache);

// Whether the lin stages must run on the processor before a GPU render (defringe or spots).
bool lin_needs_cpu(const develop::DevelopSettings& settings);
// White balance, defringe, spots and red-eye on the image in place, with the plan's settings; no noise
// reduction.
void lin_cpu(RgbImage& image, const SourceInfo& info, const Plan& plan);
// The mean OkLab colour of the 3 × 3 block at normalised position (x, y) after the lin stages, with the
// exposure gain and a soft roll-off; none outside the output.
std::optional<std::array<double, 3>> color_range_sample(const raster::Image<raster::RgbF>& source,
                                                        const SourceInfo& info,
                                                        const develop::DevelopSettings& settings,
                                                        const RenderOptions& options, double x, double y);

}  // namespace vm::pipeline

#pragma once
// Cheap comparable measures of a photo for culling: sharpness, clipped fraction and an 8 × 8 layout
// signature with its similarity. Inputs are images of three floats per pixel (scene-linear Rec.2020).

#include <array>
#include <raster/image.hpp>

namespace vm::pipeline::cull {

inline constexpr std::size_t kSignatureCells = 64;
using Signature = std::array<float, kSignatureCells>;

// sRGB-encoded luminance in 0..1, long side at most 512, each side at least 8.
raster::Image<raster::GrayF> luma(const raster::Image<raster::RgbF>& image);
// 0..100: the 90th percentile of the 16 × 16 tiles' mean squared Laplacian.
float sharpness(const raster::Image<raster::RgbF>& image);
// The fraction of pixels with a channel ≥ 0.985 or all channels ≤ 0.002.
float clipped(const raster::Image<raster::RgbF>& image);
// 8 × 8 cell means of the luma image, row-major, with mean 0 and length 1 (all 0 when flat).
Signature signature(const raster::Image<raster::RgbF>& image);
// The dot product of two signatures, limited to −1..1.
float similarity(const Signature& a, const Signature& b);

}  // namespace vm::pipeline::cull

#pragma once
// The bytes of a merge's result: a linear DNG of three samples per pixel with the reference frame's
// colour data, scaled so that its brightest value is 0.95 and the scale carried as baseline exposure.

#include <cstdint>
#include <geom/orientation.hpp>
#include <merge/frame.hpp>
#include <merge/progress.hpp>
#include <raster/image.hpp>
#include <raw/raw_image.hpp>
#include <vector>

namespace vm::merge::output {

enum class DngSampleFormat : std::uint8_t { Float16, Float32, Uint16 };

// Fails with Write ("empty image", or the writer's message).
Result<std::vector<std::uint8_t>> write_linear_dng(const raster::Image<raster::RgbF>& image,
                                                   const FrameColor& color, geom::Orientation orientation,
                                                   const meta::Metadata& metadata, DngSampleFormat samples,
                                                   double baseline_exposure);

// The raw file's colour data without its gain table map, or for an ordinary image's matrix M (RGB to
// XYZ, D50) the inverse of the D65-adapted matrix as colour matrix 1 (D65) and M as forward matrix.
raw::ColorData color_data(const FrameColor& color);

}  // namespace vm::merge::output

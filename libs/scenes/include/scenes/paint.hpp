#pragma once
// The scene painter frame: paints one scene kind and seed into a new scene-linear Rec.2020 image.

#include <cstddef>
#include <cstdint>
#include <raster/image.hpp>

namespace vm::scenes::paint {

// Images of fewer pixels than this get 2 × 2 samples per pixel, larger ones one.
inline constexpr std::uint64_t kSupersampleLimit = 300001;

// Samples per axis for an image of width × height pixels.
int samples_per_axis(std::size_t width, std::size_t height) noexcept;

// Paints kind (0 … 9) with seed at width × height (each at least 1): a regular grid of samples per
// pixel, rows in parallel on the shared data-parallel pool, the average converted from linear sRGB
// to linear Rec.2020 and every channel clamped at 0 (NaN becomes 0). Depends only on its arguments.
raster::Image<raster::RgbF> render(std::uint8_t kind, std::uint32_t seed, std::size_t width,
                                   std::size_t height);

}  // namespace vm::scenes::paint

#pragma once
// Output sharpening: an unsharp mask over a small separable box blur, by target medium and strength.

#include <cstdint>
#include <formats/export/options.hpp>
#include <optional>
#include <span>
#include <vector>

namespace vm::raster {
struct Rgba8;
template <class P>
struct Image;
}  // namespace vm::raster

namespace vm::pipeline {
struct DeepImage;
}

namespace vm::formats::exports {

// `samples` holds three values per pixel in row order. The sharpened samples, or nothing when no
// sharpening applies (target none, or a side under 3 pixels).
std::optional<std::vector<float>> unsharp(std::uint64_t width, std::uint64_t height,
                                          std::span<const float> samples, SharpenFor sharpen,
                                          SharpenAmount amount);

// Sharpens the red, green and blue bytes in place; alpha is kept.
void output_sharpen(raster::Image<raster::Rgba8>& image, SharpenFor sharpen, SharpenAmount amount);
// Sharpens 16-bit samples (rounded, clamped to 0 … 65535) or float samples (negatives raised to 0).
void output_sharpen_deep(pipeline::DeepImage& image, SharpenFor sharpen, SharpenAmount amount);

}  // namespace vm::formats::exports

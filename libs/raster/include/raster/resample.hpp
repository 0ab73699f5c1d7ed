#pragma once
// Changing the size of images: exact-size resizing with four reconstruction filters, shrinking to fit
// a box, and the half-size level of an image pyramid.

#include <cstdint>
#include <raster/image.hpp>
#include <vector>

namespace vm::raster::resample {

// Reconstruction filters; the order indexes their supports (0.5, 1, 2 and 3 source samples).
enum class ResampleFilter : std::uint8_t { Box, Triangle, Cubic, Lanczos3 };

// The source samples that make one output sample: weight k applies to source index first + k.
struct TapEntry {
    std::uint64_t first = 0;
    std::vector<float> weights;
    friend bool operator==(const TapEntry&, const TapEntry&) = default;
};

// One entry per output index, in output order. Within an entry the weights sum to 1 (up to rounding)
// unless there are none; first + the number of weights never exceeds the source length.
std::vector<TapEntry> weights(std::uint64_t source_length, std::uint64_t output_length,
                              ResampleFilter filter);

// The image resampled to exactly width × height (0 counts as 1): horizontal pass first, then vertical.
// A request for the source size returns a copy.
template <FloatPixel P>
Image<P> resize(const Image<P>& image, std::uint64_t width, std::uint64_t height, ResampleFilter filter);

// The image shrunk to fit max_width × max_height keeping its aspect ratio; never enlarged.
template <FloatPixel P>
Image<P> fit(const Image<P>& image, std::uint64_t max_width, std::uint64_t max_height, ResampleFilter filter);

// Half the size, rounded up: each result pixel is the mean of a 2 × 2 block, edge pixels repeated.
// The image must have pixels.
Image<GrayF> half(const Image<GrayF>& image);

extern template Image<GrayF> resize(const Image<GrayF>&, std::uint64_t, std::uint64_t, ResampleFilter);
extern template Image<RgbF> resize(const Image<RgbF>&, std::uint64_t, std::uint64_t, ResampleFilter);
extern template Image<RgbaF> resize(const Image<RgbaF>&, std::uint64_t, std::uint64_t, ResampleFilter);
extern template Image<GrayF> fit(const Image<GrayF>&, std::uint64_t, std::uint64_t, ResampleFilter);
extern template Image<RgbF> fit(const Image<RgbF>&, std::uint64_t, std::uint64_t, ResampleFilter);
extern template Image<RgbaF> fit(const Image<RgbaF>&, std::uint64_t, std::uint64_t, ResampleFilter);

}  // namespace vm::raster::resample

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

// A grid of cells of `cell` samples laid from index 0 (the last cell keeps what is left):
// `cell_mean_weights` has ceil(length / cell) entries, entry i the mean of source samples
// i·cell … min((i + 1)·cell, length) − 1; `cell_spread_weights` has `length` entries, entry x the
// triangle interpolation of the `cells` cell values at cell coordinate (x + 0.5) / cell − 0.5, the
// nearest cell beyond either end. Any run of whole cells of a longer grid maps the same way, so a part
// that starts on a cell boundary is reduced and spread back as the whole is there. With `cell` 0
// counted as 1.
std::vector<TapEntry> cell_mean_weights(std::uint64_t length, std::uint64_t cell);
std::vector<TapEntry> cell_spread_weights(std::uint64_t cells, std::uint64_t cell, std::uint64_t length);

// The image resampled to exactly width × height (0 counts as 1): horizontal pass first, then vertical.
// A request for the source size returns a copy.
template <FloatPixel P>
Image<P> resize(const Image<P>& image, std::uint64_t width, std::uint64_t height, ResampleFilter filter);

// The image resampled by the given taps: `across` for the horizontal pass (one entry per output
// column), then `down` (one per output row); the same passes as `resize`. Each entry reads within the
// image's width or height; neither list is empty.
template <FloatPixel P>
Image<P> resample(const Image<P>& image, const std::vector<TapEntry>& across,
                  const std::vector<TapEntry>& down);

// The image shrunk to fit max_width × max_height keeping its aspect ratio; never enlarged.
template <FloatPixel P>
Image<P> fit(const Image<P>& image, std::uint64_t max_width, std::uint64_t max_height, ResampleFilter filter);

// Half the size, rounded up: each result pixel is the mean of a 2 × 2 block, edge pixels repeated.
// The image must have pixels.
Image<GrayF> half(const Image<GrayF>& image);

extern template Image<GrayF> resize(const Image<GrayF>&, std::uint64_t, std::uint64_t, ResampleFilter);
extern template Image<RgbF> resize(const Image<RgbF>&, std::uint64_t, std::uint64_t, ResampleFilter);
extern template Image<RgbaF> resize(const Image<RgbaF>&, std::uint64_t, std::uint64_t, ResampleFilter);
extern template Image<GrayF> resample(const Image<GrayF>&, const std::vector<TapEntry>&,
                                      const std::vector<TapEntry>&);
extern template Image<GrayF> fit(const Image<GrayF>&, std::uint64_t, std::uint64_t, ResampleFilter);
extern template Image<RgbF> fit(const Image<RgbF>&, std::uint64_t, std::uint64_t, ResampleFilter);
extern template Image<RgbaF> fit(const Image<RgbaF>&, std::uint64_t, std::uint64_t, ResampleFilter);

}  // namespace vm::raster::resample

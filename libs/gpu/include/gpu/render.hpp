#pragma once
// Host drivers that chain several kernel dispatches: the separable resample and the Gaussian blur
// by box passes. Images are buffers of w·h·nc floats, channels interleaved.

#include <cstdint>
#include <raster/resample.hpp>
#include <vector>

#include "gpu/ctx.hpp"

namespace vm::gpu::render {

// Resample filters by index: 0 box, 1 triangle, 2 cubic, 3 Lanczos.
enum class Filter : std::uint32_t { Box = 0, Triangle = 1, Cubic = 2, Lanczos3 = 3 };

// The grid of an element-wise dispatch over n elements: 256-wide workgroups, at most 32,768 in x.
ctx::Groups map(std::uint64_t n);

// The resample table of n_in → n_out: per output index j the words lo_j, the weight count and the
// index of its first weight; then every weight as float bits, in output order.
std::vector<std::uint32_t> taps(std::uint64_t n_in, std::uint64_t n_out, Filter filter);
// The same table of any list of taps.
std::vector<std::uint32_t> tap_words(const std::vector<raster::resample::TapEntry>& entries);

// src (w × h × nc) resampled to max(nw, 1) × max(nh, 1); the source size gives a copy.
ctx::Buf resize(Gpu& gpu, ctx::Encoder& enc, const ctx::Buf& src, std::uint32_t w, std::uint32_t h,
                std::uint32_t nw, std::uint32_t nh, std::uint32_t nc, Filter filter);
// src (w × h × nc) resampled by the given taps (raster::resample::resample): `across` for the
// horizontal pass, then `down`; neither list is empty.
ctx::Buf resample(Gpu& gpu, ctx::Encoder& enc, const ctx::Buf& src, std::uint32_t w, std::uint32_t h,
                  std::uint32_t nc, const std::vector<raster::resample::TapEntry>& across,
                  const std::vector<raster::resample::TapEntry>& down);

// src blurred by three box passes per direction approximating a Gaussian of sigma (nc ≤ 3);
// sigma ≤ 0.3, an empty image or radii of 0 give a copy. The passes add in the processor's order
// (whole rows, then strips of 32 rows): while every box window is narrower than the image, the result
// is raster::blur::gaussian's bit for bit.
ctx::Buf gaussian(Gpu& gpu, ctx::Encoder& enc, const ctx::Buf& src, std::uint32_t w, std::uint32_t h,
                  std::uint32_t nc, float sigma);

}  // namespace vm::gpu::render

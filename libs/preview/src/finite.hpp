#pragma once
// Every sample that leaves a decoder is a finite number: a file may hold infinities and not-a-numbers
// (float TIFF, float DNG) that would otherwise pass every clamp downstream.
#include <cmath>
#include <raster/image.hpp>
#include <raster/par_rows.hpp>
#include <span>

namespace vm::preview::files {

inline float finite_or_zero(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

inline void make_finite(raster::Image<raster::RgbF>& picture) {
    raster::par_rows(std::span(picture.pixels), picture.width, [](std::size_t, std::span<raster::RgbF> row) {
        for (raster::RgbF& p : row) p = {finite_or_zero(p.r), finite_or_zero(p.g), finite_or_zero(p.b)};
    });
}

}  // namespace vm::preview::files

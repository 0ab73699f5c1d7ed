#pragma once
// 256-bin counts of red, green, blue and luma of an 8-bit RGBA image.

#include <cstdint>
#include <raster/image.hpp>
#include <utility>
#include <vector>

namespace vm::raster {

struct Histogram {
    std::vector<std::uint32_t> r;  // bin v: sampled pixels whose red byte is v
    std::vector<std::uint32_t> g;  // the same for green
    std::vector<std::uint32_t> b;  // the same for blue
    std::vector<std::uint32_t>
        luma;                 // bin v: sampled pixels whose integer luma (54R + 183G + 19B) / 256 is v
    std::uint32_t total = 0;  // number of sampled pixels

    // Counts every pixel of images up to one million pixels; larger ones are sampled on a square grid so
    // that about one million are counted. Alpha is ignored.
    static Histogram of_srgb8(const Image<Rgba8>& image);

    // (shadows, highlights): the share of sampled pixels in bin 0, and in bin 255, of the worst of the
    // red, green and blue channels; (0, 0) when nothing was sampled.
    std::pair<float, float> clipping() const;

    friend bool operator==(const Histogram&, const Histogram&) = default;
};

}  // namespace vm::raster

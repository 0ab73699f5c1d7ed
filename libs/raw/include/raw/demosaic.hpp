// Demosaicing: bilinear (any pattern), PPG and AHD (2×2 Bayer) and a directional interpolation for
// other patterns such as X-Trans. Every method writes every pixel and keeps each site's own sample in
// its own channel; rows (AHD: tiles) run on the data-parallel pool and the result does not depend on
// the number of threads.
#pragma once

#include <cstdint>
#include <optional>
#include <raster/image.hpp>
#include <raw/raw_image.hpp>
#include <span>

namespace vm::raw::demosaic {

using RgbImage = raster::Image<raster::RgbF>;

// A view of one-channel mosaic samples with mirrored addressing: a coordinate outside 0..n-1 is
// reflected without repeating the edge (-1 reads 1, n reads n - 2; with n = 1 everything reads 0).
struct Mosaic {
    std::span<const float> data;
    const Cfa* cfa = nullptr;
    std::size_t width = 0, height = 0;

    static std::size_t mirror(std::int64_t c, std::size_t n) {
        if (c >= 0 && static_cast<std::size_t>(c) < n) return static_cast<std::size_t>(c);
        if (n == 1) return 0;
        const std::int64_t p = 2 * static_cast<std::int64_t>(n) - 2;
        std::int64_t r = c % p;
        if (r < 0) r += p;
        return static_cast<std::size_t>(r < static_cast<std::int64_t>(n) ? r : p - r);
    }
    std::uint8_t color(std::int64_t x, std::int64_t y) const {
        return cfa->color(mirror(y, height), mirror(x, width));
    }
    float at(std::int64_t x, std::int64_t y) const {
        return data[mirror(y, height) * width + mirror(x, width)];
    }
};

// Rows of mosaic samples made as they are read (for instance scaled from the sensor data) instead of a
// held array. fill writes samples x0..x1-1 of row y to out; calls from several threads at once are safe.
struct MosaicRows {
    virtual ~MosaicRows() = default;
    virtual void fill(std::size_t y, std::size_t x0, std::size_t x1, float* out) const = 0;
};

// Method 0 bilinear, 1 PPG, anything else AHD (other patterns than 2×2 Bayer take the directional
// path for methods other than 0).
RgbImage demosaic(const Normalized& n, std::uint8_t method);

namespace bilinear {
RgbImage bilinear(const Mosaic& m);
}
namespace ppg {
RgbImage ppg(const Mosaic& m);
}
namespace ahd {
inline constexpr std::size_t kTile = 128;
inline constexpr std::size_t kMargin = 6;
RgbImage ahd(const Mosaic& m);
// The same interpolation of a width × height mosaic read through `rows`. With `clip`, `*any_clipped`
// tells whether any pixel has a channel at or above it (noted as the pixels are written).
RgbImage ahd(const MosaicRows& rows, const Cfa& cfa, std::size_t width, std::size_t height,
             std::optional<float> clip = std::nullopt, bool* any_clipped = nullptr);
}  // namespace ahd
namespace xtrans {
RgbImage directional(const Mosaic& m);
}

}  // namespace vm::raw::demosaic

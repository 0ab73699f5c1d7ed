#pragma once
// Test and benchmark input made from a real raw file: its active sensor data repeated over a larger
// mosaic, so that large pictures carry real sensor noise and colour.

#include <cstddef>
#include <cstdint>
#include <raw/raw_image.hpp>
#include <variant>

namespace vm::raw::testing {

// `src`'s active area, cut to an even number of rows and columns so that the mosaic's phase holds
// across repeats, repeated over width × height photosites, all of them active (active area and
// default crop the whole mosaic). The sensor data must be 16-bit.
inline RawImage tiled(const RawImage& src, std::size_t width, std::size_t height) {
    using U16 = raster::PixelBuffer<std::uint16_t>;
    RawImage big = src;
    big.width = width;
    big.height = height;
    const Rect a = src.active_area;
    const std::size_t aw = a.width & ~std::size_t{1}, ah = a.height & ~std::size_t{1};
    U16 data(width * height);
    const auto& s = std::get<U16>(src.data);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            data[y * width + x] = s[(a.y + y % ah) * src.width + a.x + x % aw];
    big.data = std::move(data);
    big.active_area = {0, 0, width, height};
    big.default_crop = big.active_area;
    return big;
}

}  // namespace vm::raw::testing

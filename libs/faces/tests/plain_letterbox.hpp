#pragma once
// The detector's letterbox computed the plain way, one value at a time: every value of the horizontal
// pass summed from zero over its column's taps in order, then every output value summed from zero over
// its row's taps in order. Fast letterboxes must give exactly these values.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <faces/taps.hpp>
#include <span>
#include <vector>

namespace vm::faces::yunet::plain {

inline std::uint32_t fitted(std::uint32_t length, float scale, std::uint32_t side) {
    const float r = std::round(static_cast<float>(length) * scale);
    return r >= 1.0F ? static_cast<std::uint32_t>(std::min(r, static_cast<float>(side))) : 1;
}

// The resized picture's width and height and the taps of both axes.
struct Fit {
    std::uint32_t w = 0, h = 0;
    std::vector<Tap> across, down;
};

inline Fit fit(std::uint32_t width, std::uint32_t height, std::uint32_t side) {
    const auto n = static_cast<float>(side);
    const float scale = std::min(n / static_cast<float>(width), n / static_cast<float>(height));
    Fit f;
    f.w = fitted(width, scale, side);
    f.h = fitted(height, scale, side);
    f.across = taps(static_cast<float>(width) / static_cast<float>(f.w), width, f.w);
    f.down = taps(static_cast<float>(height) / static_cast<float>(f.h), height, f.h);
    return f;
}

// Planes blue, green, red of side × side values; the picture in the top-left corner, the rest 0.
inline std::vector<float> letterbox(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                    std::uint32_t height, std::uint32_t side) {
    const auto [w, h, across, down] = fit(width, height, side);
    std::vector<float> middle(std::size_t{height} * w * 3);
    for (std::size_t r = 0; r < height; ++r)
        for (std::size_t x = 0; x < w; ++x)
            for (std::size_t c = 0; c < 3; ++c) {
                float sum = 0.0F;
                for (std::size_t k = 0; k < across[x].weights.size(); ++k) {
                    const std::size_t col = across[x].first + k;
                    if (col < width) sum += across[x].weights[k] * pixels[(r * width + col) * 3 + c];
                }
                middle[(r * w + x) * 3 + c] = sum;
            }
    const std::size_t plane = std::size_t{side} * side;
    std::vector<float> out(3 * plane, 0.0F);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            for (std::size_t c = 0; c < 3; ++c) {
                float sum = 0.0F;
                for (std::size_t k = 0; k < down[y].weights.size(); ++k) {
                    const std::size_t row = down[y].first + k;
                    if (row < height) sum += down[y].weights[k] * middle[(row * w + x) * 3 + c];
                }
                out[(2 - c) * plane + y * side + x] = sum;
            }
    return out;
}

}  // namespace vm::faces::yunet::plain

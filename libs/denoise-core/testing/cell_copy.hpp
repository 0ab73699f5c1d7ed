#pragma once
// The output of a stand-in denoise network for tests: each packed 2 × 2 cell of a tile copied back to
// RGB at twice the size, so that a "denoised" picture is the mosaic demosaiced by repetition.

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace vm::denoise_core::testing {

// `in`: the four packed planes of a square tile; the three RGB planes at twice its side.
inline std::vector<float> cell_copy(std::span<const float> in) {
    const std::size_t t = static_cast<std::size_t>(std::lround(std::sqrt(in.size() / 4.0))), s = 2 * t;
    std::vector<float> out(3 * s * s);
    for (std::size_t y = 0; y < s; ++y)
        for (std::size_t x = 0; x < s; ++x)
            for (std::size_t c = 0; c < 3; ++c)
                out[(c * s + y) * s + x] = in[((c + c / 2) * t + y / 2) * t + x / 2];
    return out;
}

}  // namespace vm::denoise_core::testing

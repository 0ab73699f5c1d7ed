// A face-coloured PNG picture with two red pupils, as a flash leaves them: the white of each eye, its
// iris and its red pupil painted as discs. Shared by the engine tests and the program tests of red-eye
// correction.
#pragma once

#include <cmath>
#include <codecs/encode.hpp>
#include <cstdint>
#include <geom/types.hpp>
#include <raster/image.hpp>
#include <vector>

namespace vm::engine::test_files {

struct PaintedEyes {
    static constexpr std::uint32_t kWidth = 600;
    static constexpr std::uint32_t kHeight = 400;
    static constexpr double kPupilRadius = 10.0;  // pixels
    static constexpr geom::Point kLeft{200.0, 200.0};
    static constexpr geom::Point kRight{400.0, 200.0};
};

inline std::vector<std::uint8_t> red_eyed_png() {
    raster::Image<raster::Rgba8> im(PaintedEyes::kWidth, PaintedEyes::kHeight);
    for (std::uint64_t y = 0; y < PaintedEyes::kHeight; ++y)
        for (std::uint64_t x = 0; x < PaintedEyes::kWidth; ++x) {
            raster::Rgba8 px{205, 160, 140, 255};
            for (const auto& eye : {PaintedEyes::kLeft, PaintedEyes::kRight}) {
                const double d = std::hypot(static_cast<double>(x) - eye.x, static_cast<double>(y) - eye.y);
                if (d < 2.5 * PaintedEyes::kPupilRadius) px = {235, 235, 230, 255};  // the white of the eye
                if (d < 1.6 * PaintedEyes::kPupilRadius) px = {90, 70, 50, 255};     // the iris
                if (d < PaintedEyes::kPupilRadius) px = {225, 35, 40, 255};          // the red pupil
            }
            im.pixels[y * PaintedEyes::kWidth + x] = px;
        }
    return codecs::encode_png(codecs::EncodeImage::rgba8(im), {}).value();
}

}  // namespace vm::engine::test_files

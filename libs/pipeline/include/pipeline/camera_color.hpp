#pragma once
// A raw source's camera colour data and the white its picture was rendered for. With it the render
// re-renders the camera data for another white instead of scaling the working-space channels, and the
// automatic white balance finds the white whose camera neutral is the picture's grey.
#include <array>
#include <raw/raw_image.hpp>

namespace vm::pipeline {

struct CameraColor {
    raw::ColorData color;
    std::array<double, 2> as_shot_white_xy{};
};

}  // namespace vm::pipeline

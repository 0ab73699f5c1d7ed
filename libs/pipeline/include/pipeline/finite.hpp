#pragma once
// Non-finite values of a picture handed to the render.

#include <pipeline/local.hpp>

namespace vm::pipeline {

// The image with every NaN or infinite channel value made 0, or null when every value is finite (the
// image is then used as it is).
RgbPtr finite_copy(const RgbImage& image);

}  // namespace vm::pipeline

#pragma once
// The colour operations of the finish (mixer, point colours, vibrance, saturation, black and white,
// grading). This build applies none of them: apply returns its input.

#include <array>
#include <develop/settings.hpp>

namespace vm::pipeline {

struct ColorOps {
    static ColorOps make(const develop::DevelopSettings&) { return {}; }
    std::array<float, 3> apply(const std::array<float, 3>& d, float /*local_sat*/,
                               float /*local_hue*/) const {
        return d;
    }
};

}  // namespace vm::pipeline

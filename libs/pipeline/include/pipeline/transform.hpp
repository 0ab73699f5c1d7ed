#pragma once
// The manual transform sliders of the geometry section as one homography on centred coordinates.

#include <array>
#include <develop/settings.hpp>
#include <geom/homography.hpp>

namespace vm::pipeline::transform {

// M: corrected position → transformed position, built from vertical, horizontal, rotate, aspect,
// scale and the offsets; exactly the identity at neutral sliders.
geom::Homography manual(const develop::DevelopSettings& settings);
// K · R · K⁻¹ with K = diag(f, f, 1): the perspective of rotation R (row-major) seen at focal length f.
geom::Homography rotation_homography(const std::array<double, 9>& r, double f);

}  // namespace vm::pipeline::transform

#pragma once
// Composition and inversion of 2×3 affine maps.

#include <cmath>
#include <geom/types.hpp>

namespace vm::pipeline {

// a ∘ b: applies b first, then a.
inline geom::Affine affine_mul(const geom::Affine& a, const geom::Affine& b) {
    const auto& p = a.m;
    const auto& q = b.m;
    return {{p[0] * q[0] + p[2] * q[1], p[1] * q[0] + p[3] * q[1], p[0] * q[2] + p[2] * q[3],
             p[1] * q[2] + p[3] * q[3], p[0] * q[4] + p[2] * q[5] + p[4], p[1] * q[4] + p[3] * q[5] + p[5]}};
}
inline geom::Affine affine_scale(double sx, double sy) {
    return {{sx, 0.0, 0.0, sy, 0.0, 0.0}};
}
// The inverse; the identity when the determinant of the 2×2 part is below 1e-300 in magnitude.
inline geom::Affine affine_inverse(const geom::Affine& a) {
    const auto& m = a.m;
    const double det = m[0] * m[3] - m[2] * m[1];
    if (!(std::fabs(det) >= 1e-300)) return {};
    const double i0 = m[3] / det, i1 = -m[1] / det, i2 = -m[2] / det, i3 = m[0] / det;
    return {{i0, i1, i2, i3, -(i0 * m[4] + i2 * m[5]), -(i1 * m[4] + i3 * m[5])}};
}

}  // namespace vm::pipeline

// 3x3 colour matrices of 64-bit floats, applied to column vectors (RGB or XYZ).
#pragma once

#include <array>

namespace vm::color {

struct Mat3 {
    // Row-major: m[r][c]. out[r] = sum over c of m[r][c] * in[c].
    std::array<std::array<double, 3>, 3> m{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};

    static Mat3 identity() { return {}; }

    // a x b: applying the product applies b first, then a.
    static Mat3 mul(const Mat3& a, const Mat3& b);

    // The nine entries rounded to 32-bit, row-major.
    static std::array<float, 9> to_f32(const Mat3& m);

    // Each output is the 64-bit dot product of a row with the widened input, rounded once.
    static std::array<float, 3> apply_f32(const Mat3& m, const std::array<float, 3>& rgb);

    // The 64-bit product with a vector.
    std::array<double, 3> apply(const std::array<double, 3>& v) const;

    double det() const;
    // The inverse by cofactors; the identity when |det| < 1e-300.
    Mat3 inverse() const;

    friend bool operator==(const Mat3&, const Mat3&) = default;
};

}  // namespace vm::color

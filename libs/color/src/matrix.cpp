/*
 * Derives the matrices between linear RGB spaces and XYZ from the chromaticities of their
 * primaries and white. to_xyz is the base: its inverse leads back to RGB, its middle row is the
 * luma, and to_space joins two spaces with a Bradford adaptation between their whites. Chains go
 * through Mat3::mul, whose right operand acts first, so products read from right to left. The
 * matrix work is in double and is rounded to float in to_f32 and apply_f32.
 */
#include <cmath>
#include <color/mat3.hpp>
#include <color/space.hpp>

namespace vm::color {

Mat3 Mat3::mul(const Mat3& a, const Mat3& b) {
    Mat3 out;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out.m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c];
        }
    }
    return out;
}

std::array<float, 9> Mat3::to_f32(const Mat3& m) {
    std::array<float, 9> out{};
    for (int r = 0; r < 3; ++r) {
        // Row-major: row 1, column 2 lands at index 5.
        for (int c = 0; c < 3; ++c) out[3 * r + c] = static_cast<float>(m.m[r][c]);
    }
    return out;
}

std::array<float, 3> Mat3::apply_f32(const Mat3& m, const std::array<float, 3>& rgb) {
    const std::array<double, 3> out = m.apply({rgb[0], rgb[1], rgb[2]});
    return {static_cast<float>(out[0]), static_cast<float>(out[1]), static_cast<float>(out[2])};
}

std::array<double, 3> Mat3::apply(const std::array<double, 3>& v) const {
    std::array<double, 3> out{};
    for (int r = 0; r < 3; ++r) out[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2];
    return out;
}

double Mat3::det() const {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

Mat3 Mat3::inverse() const {
    const double d = det();
    // Written as a negated >= so that a NaN determinant also returns the identity.
    if (!(std::fabs(d) >= 1e-300)) return identity();
    Mat3 out;
    // Adjugate over determinant: entry [r][c] uses the cofactor of [c][r], hence the swapped
    // indices.
    out.m[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / d;
    out.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / d;
    out.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / d;
    out.m[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / d;
    out.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / d;
    out.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / d;
    out.m[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / d;
    out.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / d;
    out.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / d;
    return out;
}

// ---- RGB spaces ------------------------------------------------------------------------------

namespace {

// XYZ of a chromaticity with Y = 1.
std::array<double, 3> xyz_of(Xy c) {
    return {c.x / c.y, 1.0, (1.0 - c.x - c.y) / c.y};
}

}  // namespace

Mat3 RgbSpace::to_xyz(const RgbSpace& space) {
    const auto r = xyz_of(space.red);
    const auto g = xyz_of(space.green);
    const auto b = xyz_of(space.blue);
    const auto w = xyz_of(space.white);
    Mat3 p;
    // The primaries form the columns, so an RGB vector weights them.
    for (int i = 0; i < 3; ++i) p.m[i] = {r[i], g[i], b[i]};

    // Scales that solve p * s = w, so that RGB (1, 1, 1) gives the white with Y = 1. They stay at
    // 1 when the primaries are collinear and p has no inverse.
    std::array<double, 3> s{1.0, 1.0, 1.0};
    const double d = p.det();
    if (std::fabs(d) >= 1e-300) {
        // Cramer's rule: column k replaced by the white.
        for (int k = 0; k < 3; ++k) {
            Mat3 q = p;
            for (int i = 0; i < 3; ++i) q.m[i][k] = w[i];
            s[k] = q.det() / d;
        }
    }
    Mat3 out;
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) out.m[i][k] = p.m[i][k] * s[k];
    }
    return out;
}

Mat3 RgbSpace::from_xyz(const RgbSpace& space) {
    // For collinear primaries inverse() falls back to the identity, so this is then not an inverse
    // of to_xyz.
    return to_xyz(space).inverse();
}

std::array<double, 3> RgbSpace::luma(const RgbSpace& space) {
    // Row 1 gives Y, the contribution of the three channels to luminance; the entries sum to 1 for
    // a regular space because white has Y = 1.
    return to_xyz(space).m[1];
}

Mat3 RgbSpace::to_space(const RgbSpace& src, const RgbSpace& dst) {
    const Mat3 adapt = bradford(src.white.x, src.white.y, dst.white.x, dst.white.y);
    return Mat3::mul(Mat3::mul(from_xyz(dst), adapt), to_xyz(src));
}

Mat3 bradford(double from_x, double from_y, double to_x, double to_y) {
    // Equal whites give the exact identity; the rounded kConeInv times kCone would only come
    // close.
    if (from_x == to_x && from_y == to_y) return Mat3::identity();
    static constexpr Mat3 kCone{
        {{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}}};
    // Inverse of kCone, written out; the two tables must change together.
    static constexpr Mat3 kConeInv{{{{0.9869929054667123, -0.14705425642099013, 0.15996265166373125},
                                     {0.43230526972339456, 0.5183602715367776, 0.0492912282128556},
                                     {-0.008528664575177328, 0.04004282165408487, 0.9684866957875502}}}};
    const auto from = kCone.apply(xyz_of({from_x, from_y}));
    const auto to = kCone.apply(xyz_of({to_x, to_y}));
    Mat3 scaled = kCone;  // diag(to / from) * cone
    for (int r = 0; r < 3; ++r) {
        // Scaling the cone responses by to / from sends the source white exactly onto the target
        // white, up to rounding.
        const double k = to[r] / from[r];
        for (int c = 0; c < 3; ++c) scaled.m[r][c] = k * kCone.m[r][c];
    }
    return Mat3::mul(kConeInv, scaled);
}

float luminance_2020(const std::array<float, 3>& rgb) {
    // The weights sum to 1, so a grey keeps its value.
    return 0.2627f * rgb[0] + 0.678f * rgb[1] + 0.0593f * rgb[2];
}

}  // namespace vm::color

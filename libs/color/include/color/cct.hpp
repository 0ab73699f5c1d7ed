// Colour temperature and tint <-> CIE 1931 chromaticity, and white-balance matrices.
//
// Temperatures follow an analytic approximation of the Planckian locus in CIE 1960 (u, v); one
// unit of tint is 1/3000 of a (u, v) distance along the locus normal, positive toward larger v
// (the green side).
#pragma once

#include <color/mat3.hpp>
#include <color/space.hpp>

namespace vm::color::cct {

struct Uv {
    double u = 0.0;
    double v = 0.0;
};

struct TempTint {
    double temp = 0.0;  // kelvin
    double tint = 0.0;
};

Uv xy_to_uv(Xy c);
Xy uv_to_xy(Uv c);

// The locus point at temperature T (held at 1000 K and above; NaN counts as 1000 K).
Uv locus_uv(double temp);

Xy temp_tint_to_xy(double temp, double tint);

// The inverse of temp_tint_to_xy, found by a search over 20 to 1000 mired: the temperature always
// lies in [1000, 50000] K.
TempTint xy_to_temp_tint(double x, double y);

// Maps linear RGB of `space` so that a neutral surface lit by the illuminant (x, y) becomes the
// space's white.
Mat3 wb_matrix(const RgbSpace& space, double x, double y);

}  // namespace vm::color::cct

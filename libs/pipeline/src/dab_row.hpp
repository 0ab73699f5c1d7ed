#pragma once
// A brush stroke's work along one row: where the plane it is added to reaches a level, and one dab's
// weight at a pixel and the coverage it adds there; pixel by pixel or, on processors with AVX2, several
// pixels at a time with the same arithmetic.

#include <cmath>
#include <cstddef>
#include <optional>
#include <pipeline/smoothstep.hpp>

namespace vm::pipeline::masks::detail {

// A square root of d2 = dx² + dy² lies within this relative distance of hypot(dx, dy) whenever d2 is a
// normal number: both are within a few units in the last place of the true length.
inline constexpr double kRootSlack = 1e-12;
// Below this d2 the squares may have lost their precision, and hypot is taken.
inline constexpr double kTinySquare = 1e-280;

// A dab as one row sees it.
struct DabRow {
    double cx = 0.0;  // the centre's column
    double dy = 0.0;  // from the centre to the row's pixel centres
    double dy2 = 0.0;
    double radius = 0.0;
    // Squared distances above this are outside the disc whatever the rounding of hypot; below core2 they
    // are inside the hard core whatever the rounding.
    double outside2 = 0.0;
    double core2 = 0.0;
    float rim = 0.0f;   // the radius as a float
    float hard = 0.0f;  // the hard radius as a float
    float flow = 1.0f;
    float density = 1.0f;
};

// The dab's weight at a pixel dx columns from its centre, d2 = dx² + dy²: 1 up to the hard radius, a
// smooth fall to the rim by the distance's nearest float (that of hypot), none outside the disc.
inline std::optional<float> dab_weight(const DabRow& d, double dx, double d2) {
    if (d2 > d.outside2) return std::nullopt;
    if (d2 < d.core2) return 1.0f;  // a hard radius that is not a number passes on
    // The square root stands in for hypot where both surely give the same answers: on which side of the
    // radius the distance lies, and its nearest float.
    const double q = std::sqrt(d2);
    const double lo = q * (1.0 - kRootSlack), hi = q * (1.0 + kRootSlack);
    const bool normal = d2 >= kTinySquare && std::isfinite(q);
    float df;
    if (normal && lo > d.radius) {
        return std::nullopt;
    } else if (normal && hi <= d.radius && static_cast<float>(lo) == static_cast<float>(hi)) {
        df = static_cast<float>(q);
    } else {
        const double dd = std::hypot(dx, d.dy);
        if (dd > d.radius) return std::nullopt;
        df = static_cast<float>(dd);
    }
    return df <= d.hard ? 1.0f : 1.0f - smoothstep(d.hard, d.rim, df);
}

// Lays the dab over the pixels x0 … x1 − 1 of its row: cover[i] is the coverage of pixel x0 + i, and
// becomes min(c + (1 − c) × weight × flow, density). A pixel already at the density is passed over, and
// with `above` (above[i] the value of pixel x0 + i in the plane the stroke is added to) so is a pixel
// whose value there is at the density.
void paint_dab_row(const DabRow& d, std::size_t x0, std::size_t x1, float* cover, const float* above);

// The first column from x up to x1 whose value in `row` is at `level` or above, x1 when there is none;
// and the first whose value is not (below it or not a number).
std::size_t first_at(const float* row, std::size_t x, std::size_t x1, float level);
std::size_t first_below(const float* row, std::size_t x, std::size_t x1, float level);

// Whether this processor runs the wide copy.
bool wide_dabs_available() noexcept;
// Chooses the wide copy (when available) or the pixel-by-pixel one for the whole process; returns the
// choice before.
bool use_wide_dabs(bool wide) noexcept;

}  // namespace vm::pipeline::masks::detail

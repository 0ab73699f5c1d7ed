// 3x3 projective maps of the plane.
#pragma once

#include <array>
#include <geom/real.hpp>
#include <geom/types.hpp>
#include <optional>
#include <utility>

namespace vm::geom {

// h[0..8]: the matrix in row-major order. (x, y) maps to
// ((h0*x + h1*y + h2) / w, (h3*x + h4*y + h5) / w) with w = h6*x + h7*y + h8.
struct Homography {
    std::array<double, 9> h{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};

    static Homography identity() { return {}; }

    // The map taking src[i] onto dst[i] (h8 = 1), or nothing when the points are degenerate
    // (three collinear, two coinciding, or a nearly singular system).
    static std::optional<Homography> from_quads(const std::array<Point, 4>& src,
                                                const std::array<Point, 4>& dst);

    // The product self x other: applying it applies `other` first, then `self`.
    Homography mul(const Homography& other) const;

    // |w| below 1e-300 is replaced by +1e-300, so finite input never divides by zero.
    Point apply(Point p) const;

    // Bounds on where any point of the box x * y lands. R is an interval-like number type with
    // members lo and hi, a static invalid(), and +, -, *, / with R and with double on the right.
    // When the denominator may touch zero both results are invalid.
    template <class R>
    std::pair<R, R> apply_real(R x, R y) const {
        R w = x * h[6] + y * h[7] + h[8];
        if (!(w.hi <= -1e-300 || w.lo >= 1e-300)) w = R::invalid();
        R num_x = x * h[0] + y * h[1] + h[2];
        R num_y = x * h[3] + y * h[4] + h[5];
        return {num_x / w, num_y / w};
    }

    friend bool operator==(const Homography&, const Homography&) = default;
};

}  // namespace vm::geom

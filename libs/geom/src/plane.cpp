/*
 * Computes the plane arithmetic: affine and projective point maps, photo orientations and
 * outward-rounded intervals. The orientation queries read one table indexed by enumerator value,
 * while the point mapping spells out the same mirror and turn counts as formulas, so the two must
 * be changed together. Interval operations refuse invalid operands and pass successful bounds
 * through one widening step, which also catches overflow.
 */
#include <cmath>
#include <geom/homography.hpp>
#include <geom/orientation.hpp>
#include <geom/real.hpp>
#include <geom/types.hpp>
#include <limits>

namespace vm::geom {

// ---- Point, Affine ---------------------------------------------------------------------------

double Point::dist(Point a, Point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

Affine Affine::rotate_about(double angle, Point centre) {
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double cx = centre.x;
    const double cy = centre.y;
    // The translation is the centre minus its turned position, which keeps the centre fixed. A
    // quarter turn about (1, 0) has translation (1, -1) and takes (2, 0) to (1, 1).
    return Affine{{c, s, -s, c, cx - c * cx + s * cy, cy - s * cx - c * cy}};
}

Point Affine::apply(Point p) const {
    return {m[0] * p.x + m[2] * p.y + m[4], m[1] * p.x + m[3] * p.y + m[5]};
}

// ---- Orientation -----------------------------------------------------------------------------

namespace {

struct OrientationRow {
    std::string_view name;
    bool mirror;
    int turns;
};

// Row order must match the enumerators, since the index is cast to and from Orientation. Each pair
// of mirror flag and turn count 0 to 3 occurs once, so a lookup by pair has one answer.
constexpr OrientationRow kOrientations[kOrientationCount] = {
    {"Normal", false, 0},   {"FlipH", true, 0},     {"Rotate180", false, 2}, {"FlipV", true, 2},
    {"Transpose", true, 3}, {"Rotate90", false, 1}, {"Transverse", true, 1}, {"Rotate270", false, 3},
};

const OrientationRow& row_of(Orientation o) {
    // The mask keeps the index inside the eight rows whatever value was cast to the enum.
    return kOrientations[static_cast<int>(o) & 7];
}

}  // namespace

std::string_view orientation_name(Orientation o) {
    return row_of(o).name;
}

std::optional<Orientation> orientation_from_name(std::string_view name) {
    for (int i = 0; i < kOrientationCount; ++i) {
        if (kOrientations[i].name == name) return static_cast<Orientation>(i);
    }
    return std::nullopt;
}

int exif_code(Orientation o) {
    return static_cast<int>(o) + 1;
}

std::optional<Orientation> orientation_from_exif(int code) {
    if (code < 1 || code > kOrientationCount) return std::nullopt;
    return static_cast<Orientation>(code - 1);
}

bool mirrors(Orientation o) {
    return row_of(o).mirror;
}
int quarter_turns(Orientation o) {
    return row_of(o).turns;
}

Orientation orientation_from(bool mirror, int turns) {
    // The remainder of a negative number is negative or zero in C++, hence the second step: -1
    // becomes 3, and 5 becomes 1.
    const int t = ((turns % 4) + 4) % 4;
    for (int i = 0; i < kOrientationCount; ++i) {
        if (kOrientations[i].mirror == mirror && kOrientations[i].turns == t) {
            return static_cast<Orientation>(i);
        }
    }
    return Orientation::Normal;  // unreachable: the table covers all eight combinations
}

bool swaps_axes(Orientation o) {
    return row_of(o).turns % 2 == 1;
}

Point map_norm_point(Orientation o, Point p) {
    const double x = p.x;
    const double y = p.y;
    // Closed forms of "mirror first, then clockwise quarter turns", so that no coordinate is
    // complemented twice (1 - (1 - x) is not always x in floating point).
    switch (o) {
        case Orientation::Normal:
            return {x, y};
        case Orientation::FlipH:
            return {1.0 - x, y};
        case Orientation::Rotate180:
            return {1.0 - x, 1.0 - y};
        case Orientation::FlipV:
            return {x, 1.0 - y};
        // The mirror gives (1 - x, y); the three turns then give (1 - y, 1 - x), (x, 1 - y) and
        // (y, x).
        case Orientation::Transpose:
            return {y, x};
        case Orientation::Rotate90:
            return {1.0 - y, x};
        case Orientation::Transverse:
            return {1.0 - y, 1.0 - x};
        case Orientation::Rotate270:
            return {y, 1.0 - x};
    }
    return p;
}

Rect map_norm_rect(Orientation o, Rect r) {
    // Turns and mirrors change which corner is top left, so the bounds are sorted again. Rotate90
    // takes (0.1, 0.2)-(0.4, 0.3) to the corners (0.8, 0.1) and (0.7, 0.4), hence (0.7, 0.1)-(0.8,
    // 0.4).
    const Point a = map_norm_point(o, {r.x0, r.y0});
    const Point b = map_norm_point(o, {r.x1, r.y1});
    return {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmax(a.x, b.x), std::fmax(a.y, b.y)};
}

// ---- Homography ------------------------------------------------------------------------------

std::optional<Homography> Homography::from_quads(const std::array<Point, 4>& src,
                                                 const std::array<Point, 4>& dst) {
    double a[8][9];
    for (int i = 0; i < 4; ++i) {
        // Multiplying X = (h0*x + h1*y + h2) / w by w, with h8 = 1, gives one linear equation in
        // h0 to h7. Y gives another, so four points fill the eight rows; column 8 is the
        // right-hand side.
        const double x = src[i].x, y = src[i].y, X = dst[i].x, Y = dst[i].y;
        const double r0[9] = {x, y, 1.0, 0.0, 0.0, 0.0, -X * x, -X * y, X};
        const double r1[9] = {0.0, 0.0, 0.0, x, y, 1.0, -Y * x, -Y * y, Y};
        for (int c = 0; c < 9; ++c) {
            a[2 * i][c] = r0[c];
            a[2 * i + 1][c] = r1[c];
        }
    }
    for (int k = 0; k < 8; ++k) {
        int pivot = k;
        double best = std::fabs(a[k][k]);
        for (int r = k + 1; r < 8; ++r) {
            const double v = std::fabs(a[r][k]);
            if (v >= best) {  // the last of equal magnitudes wins
                best = v;
                pivot = r;
            }
        }
        if (!(best >= 1e-12)) return std::nullopt;  // also refuses NaN input
        if (pivot != k) {
            for (int c = 0; c < 9; ++c) std::swap(a[k][c], a[pivot][c]);
        }
        // Clears column k above the pivot as well as below it. The matrix ends up diagonal, so
        // each unknown is one division, with no back substitution.
        for (int r = 0; r < 8; ++r) {
            if (r == k) continue;
            const double f = a[r][k] / a[k][k];
            if (f == 0.0) continue;
            for (int c = k; c < 9; ++c) a[r][c] -= f * a[k][c];
        }
    }
    Homography out;
    for (int k = 0; k < 8; ++k) out.h[k] = a[k][8] / a[k][k];
    out.h[8] = 1.0;

    // A destination quad with three collinear points still gives a solvable system, but its
    // solution is a singular matrix that cannot map all four points where they belong. Refuse it:
    // |det| is compared with the product of the row norms (its largest possible value), so the
    // test does not depend on the scale of the coordinates.
    const auto& h = out.h;
    const double det = h[0] * (h[4] * h[8] - h[5] * h[7]) - h[1] * (h[3] * h[8] - h[5] * h[6]) +
                       h[2] * (h[3] * h[7] - h[4] * h[6]);
    double bound = 1.0;
    for (int r = 0; r < 3; ++r) bound *= std::hypot(h[3 * r], h[3 * r + 1], h[3 * r + 2]);
    // Scaling x and y by 1000 gives det and bound both 1e6, the same ratio as the identity. The
    // negated form also refuses NaN.
    if (!(std::fabs(det) > 1e-12 * bound)) return std::nullopt;
    return out;
}

// The product's h8 need not be 1; apply divides by w, so a common factor of all nine numbers
// cancels.
Homography Homography::mul(const Homography& other) const {
    Homography out;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) sum += h[3 * r + k] * other.h[3 * k + c];
            out.h[3 * r + c] = sum;
        }
    }
    return out;
}

Point Homography::apply(Point p) const {
    double w = h[6] * p.x + h[7] * p.y + h[8];
    if (std::fabs(w) < 1e-300) w = 1e-300;
    return {(h[0] * p.x + h[1] * p.y + h[2]) / w, (h[3] * p.x + h[4] * p.y + h[5]) / w};
}

// ---- Interval --------------------------------------------------------------------------------

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Widens by one unit in the last place on each side and checks the result.
Interval widened(double lo, double hi) {
    // Rounding to nearest is off by at most half a unit in the last place, so one float outward
    // covers the exact result. A bound stepping past the largest finite number becomes infinite
    // and makes the result invalid.
    const double l = std::nextafter(lo, -kInf);
    const double h = std::nextafter(hi, kInf);
    if (std::isfinite(l) && std::isfinite(h) && l <= h) return {l, h};
    return Interval::invalid();
}

}  // namespace

bool Interval::valid() const {
    return std::isfinite(lo) && std::isfinite(hi) && lo <= hi;
}

Interval operator+(Interval a, Interval b) {
    if (!a.valid() || !b.valid()) return Interval::invalid();
    return widened(a.lo + b.lo, a.hi + b.hi);
}

Interval operator-(Interval a, Interval b) {
    if (!a.valid() || !b.valid()) return Interval::invalid();
    // The smallest difference pairs the low end of a with the high end of b: [1, 2] - [0.5, 1] is
    // about [0, 1.5].
    return widened(a.lo - b.hi, a.hi - b.lo);
}

Interval operator*(Interval a, Interval b) {
    if (!a.valid() || !b.valid()) return Interval::invalid();
    // The extremes of a product lie at end points, and signs decide which: [-2, 3] * [-1, 4] gives
    // 2, -8, -3 and 12, so about [-8, 12].
    const double p[4] = {a.lo * b.lo, a.lo * b.hi, a.hi * b.lo, a.hi * b.hi};
    double lo = p[0], hi = p[0];
    for (double v : p) {
        if (!std::isfinite(v)) return Interval::invalid();
        lo = std::fmin(lo, v);
        hi = std::fmax(hi, v);
    }
    return widened(lo, hi);
}

Interval operator/(Interval a, Interval b) {
    if (!a.valid() || !b.valid()) return Interval::invalid();
    // A divisor that contains or touches zero has no bounded quotient, so [0, 1] is refused too.
    // Otherwise the extremes lie at end points.
    if (!(b.lo > 0.0 || b.hi < 0.0)) return Interval::invalid();
    const double q[4] = {a.lo / b.lo, a.lo / b.hi, a.hi / b.lo, a.hi / b.hi};
    double lo = q[0], hi = q[0];
    for (double v : q) {
        if (!std::isfinite(v)) return Interval::invalid();
        lo = std::fmin(lo, v);
        hi = std::fmax(hi, v);
    }
    return widened(lo, hi);
}

Interval operator+(Interval a, double c) {
    if (!a.valid()) return Interval::invalid();
    return widened(a.lo + c, a.hi + c);
}

Interval operator-(Interval a, double c) {
    if (!a.valid()) return Interval::invalid();
    return widened(a.lo - c, a.hi - c);
}

Interval operator*(Interval a, double c) {
    if (!a.valid()) return Interval::invalid();
    // A negative factor exchanges the bounds: [1, 2] * -3 is about [-6, -3]. A NaN factor takes
    // the second path and is rejected in widened.
    if (c >= 0.0) return widened(a.lo * c, a.hi * c);
    return widened(a.hi * c, a.lo * c);
}

Interval operator/(Interval a, double c) {
    if (!a.valid() || c == 0.0 || std::isnan(c)) return Interval::invalid();
    if (c > 0.0) return widened(a.lo / c, a.hi / c);
    return widened(a.hi / c, a.lo / c);
}

}  // namespace vm::geom

/*
 * Converts between chromaticity and a temperature and tint pair by way of the Planckian locus in
 * uv, and builds white balance matrices. Going forward, the temperature picks a locus point and
 * the tint shifts it along the normal there. Going back, a search in mired finds the nearest locus
 * point, and the offset along the normal becomes the tint. Both directions read the locus through
 * locus_uv, so they share its lower limit of 1000 K and its continued ends.
 */
#include <algorithm>
#include <cmath>
#include <color/cct.hpp>

namespace vm::color::cct {

Uv xy_to_uv(Xy c) {
    const double d = 12.0 * c.y - 2.0 * c.x + 3.0;
    return {4.0 * c.x / d, 6.0 * c.y / d};
}

Xy uv_to_xy(Uv c) {
    const double d = 2.0 * c.u - 8.0 * c.v + 4.0;
    return {3.0 * c.u / d, 2.0 * c.v / d};
}

namespace {

// Kim et al.'s cubic approximation of the Planckian locus, valid from 1667 K to 25000 K.
Xy kim_xy(double t) {
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double x = t <= 4000.0 ? -2.661239e8 / t3 - 234358.9 / t2 + 877.6956 / t + 0.17991
                                 : -3.0258469e9 / t3 + 2107037.9 / t2 + 222.6347 / t + 0.24039;
    const double x2 = x * x;
    const double x3 = x2 * x;
    double y;
    if (t <= 2222.0) {
        y = -1.1063814 * x3 - 1.3481102 * x2 + 2.18555832 * x - 0.20219683;
    } else if (t <= 4000.0) {
        y = -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867;
    } else {
        y = 3.081758 * x3 - 5.8733867 * x2 + 3.75112997 * x - 0.37001483;
    }
    return {x, y};
}

// The straight continuation in mired through an anchor (its formula value given) and a second
// point of the formula.
Uv continued(double t, double anchor_t, Xy anchor_xy, double second_t) {
    const Uv a = xy_to_uv(anchor_xy);
    const Uv b = xy_to_uv(kim_xy(second_t));
    const double ma = 1e6 / anchor_t;
    const double mb = 1e6 / second_t;
    // Position in mired, outside 0..1 when extrapolating: 50000 K from 24500 K and 25000 K gives
    // (20 - 40.816) / (40 - 40.816) = 25.5.
    const double f = (1e6 / t - ma) / (mb - ma);
    return {a.u + f * (b.u - a.u), a.v + f * (b.v - a.v)};
}

// Unit normal of the locus at T, pointing toward larger v; zero where the locus is flat.
Uv locus_normal(double temp) {
    const double m = 1e6 / temp;
    const Uv p1 = locus_uv(1e6 / (m + 1.0));
    const Uv p2 = locus_uv(1e6 / std::max(m - 1.0, 1.0));
    const double du = p2.u - p1.u;
    const double dv = p2.v - p1.v;
    // At 800 K, say, both samples clamp to the 1000 K point; the floor on the length then gives a
    // zero normal instead of 0 / 0.
    const double len = std::max(std::sqrt(du * du + dv * dv), 1e-12);
    Uv n{-dv / len, du / len};
    if (n.v < 0.0) n = {-n.u, -n.v};
    return n;
}

double dist2_at_mired(Uv p, double mired) {
    const Uv l = locus_uv(1e6 / mired);
    const double du = p.u - l.u;
    const double dv = p.v - l.v;
    return du * du + dv * dv;
}

}  // namespace

Uv locus_uv(double temp) {
    // NaN needs its own test because std::max(NaN, 1000.0) returns NaN.
    const double t = std::isnan(temp) ? 1000.0 : std::max(temp, 1000.0);
    if (t < 1667.0) {
        return continued(t, 1667.0, {0.5646383046146513, 0.40288714347586374}, 1717.0);
    }
    if (t > 25000.0) {
        return continued(t, 24500.0, {0.25278164363997996, 0.25267875572454235}, 25000.0);
    }
    return xy_to_uv(kim_xy(t));
}

Xy temp_tint_to_xy(double temp, double tint) {
    const Uv l = locus_uv(temp);
    const Uv n = locus_normal(temp);
    const double k = tint / 3000.0;
    return uv_to_xy({l.u + k * n.u, l.v + k * n.v});
}

TempTint xy_to_temp_tint(double x, double y) {
    const Uv p = xy_to_uv({x, y});

    double best = 20.0;
    double best_d = dist2_at_mired(p, best);
    for (int i = 1; i < 197; ++i) {
        const double mired = 20.0 + 5.0 * i;
        const double d = dist2_at_mired(p, mired);
        if (d < best_d) {
            best_d = d;
            best = mired;
        }
    }

    // The clamps hold the result within 20..1000 mired, which is 50000 K down to 1000 K.
    double lo = std::max(best - 5.0, 20.0);
    double hi = std::min(best + 5.0, 1000.0);
    // Golden-section search: a pass keeps 0.618 of the bracket, so 10 mired shrinks to about
    // 3e-12. NaN distances take the else branch and still end at a finite temperature.
    for (int i = 0; i < 60; ++i) {
        const double k = (hi - lo) * 0.61803398875;
        const double a = hi - k;
        const double b = lo + k;
        if (dist2_at_mired(p, b) > dist2_at_mired(p, a)) {
            hi = b;
        } else {
            lo = a;
        }
    }

    const double temp = 1e6 / ((lo + hi) / 2.0);
    const Uv l = locus_uv(temp);
    const Uv n = locus_normal(temp);
    // Projection onto the unit normal, undoing the scale of temp_tint_to_xy: an offset of 0.01
    // reads as tint 30.
    const double tint = ((p.u - l.u) * n.u + (p.v - l.v) * n.v) * 3000.0;
    return {temp, tint};
}

Mat3 wb_matrix(const RgbSpace& space, double x, double y) {
    // The light at (x, y) is mapped to the space's own white, so it comes out as equal RGB.
    const Mat3 adapt = bradford(x, y, space.white.x, space.white.y);
    return Mat3::mul(Mat3::mul(RgbSpace::from_xyz(space), adapt), RgbSpace::to_xyz(space));
}

}  // namespace vm::color::cct

/*
 * Finds the homography that straightens a photo. analyze_source renders a small preview,
 * detect_segments extracts line segments from it, and analyze splits them into near-vertical and
 * near-horizontal sets, with a vanishing point for each where one is reliable. solve turns that
 * Analysis into a correction by mode, while solve_guided works from the guides in the settings.
 * Segments and vanishing points share one coordinate system: origin at the image centre, y down,
 * half the long side as the unit. Analyses are cached behind a mutex.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <mutex>
#include <numbers>
#include <pipeline/transform.hpp>
#include <pipeline/upright.hpp>
#include <raster/blur.hpp>
#include <raster/par_rows.hpp>

#include "fingerprint.hpp"

namespace vm::pipeline::upright {
namespace {

using develop::Upright;
using geom::Homography;

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180.0;
constexpr double kInlier = 0.05235987755982989;       // 3°
constexpr double kScoreAngle = 0.026179938779914945;  // 1.5°
constexpr double kFocal = 1.5;
constexpr std::size_t kMaxCandidates = 60;
constexpr int kPreviewSide = 1024;

double fold90(double d) {
    if (d > 90.0) return d - 180.0;
    if (d < -90.0) return d + 180.0;
    return d;
}

// Angle in radians, 0 to pi/2, between a segment and the line from its midpoint to v. Scaling the
// midpoint by v[2] instead of dividing v by it keeps points at infinity (v[2] == 0) usable.
double seg_angle(const Segment& s, const Vp& v) {
    const double mx = (s.x0 + s.x1) / 2.0, my = (s.y0 + s.y1) / 2.0;
    const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    const double ex = v[0] - mx * v[2], ey = v[1] - my * v[2];
    const double e = std::hypot(ex, ey);
    if (e < 1e-12) return 0.0;
    return std::acos(std::min(std::fabs(ex * dx + ey * dy) / (e * std::max(std::hypot(dx, dy), 1e-12)), 1.0));
}

// Homogeneous line through both ends, scaled so that its dot product with (x, y, 1) is a signed
// distance. The cross product of two such lines is their intersection.
Vp line_of(const Segment& s) {
    const double len = std::max(s.length(), 1e-12);
    return {(s.y0 - s.y1) / len, (s.x1 - s.x0) / len, (s.x0 * s.y1 - s.x1 * s.y0) / len};
}

Vp cross(const Vp& a, const Vp& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vp unit(Vp v) {
    const double n = std::max(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 1e-300);
    return {v[0] / n, v[1] / n, v[2] / n};
}

double total_length(const std::vector<Segment>& s) {
    double t = 0.0;
    for (const auto& e : s) t += e.length();
    return t;
}

Homography levelling(double deg) {
    const double t = deg * kDeg;
    return {{std::cos(t), -std::sin(t), 0.0, std::sin(t), std::cos(t), 0.0, 0.0, 0.0, 1.0}};
}

// The rotation as a correction that keeps the centre and the area at the centre.
Homography correction_of(const Homography& h1) {
    const geom::Point c = h1.apply({0.0, 0.0});
    const Homography h2 = Homography{{1.0, 0.0, -c.x, 0.0, 1.0, -c.y, 0.0, 0.0, 1.0}}.mul(h1);
    // Measures the area scale at the centre from two steps of 0.0001. An area scale of 4 gives s =
    // 0.5; a collapsed one leaves the size alone.
    const geom::Point p = h2.apply({0.0001, 0.0}), q = h2.apply({0.0, 0.0001});
    const double A = std::fabs(q.y * p.x - q.x * p.y) / 1e-8;
    const double s = A <= 1e-12 ? 1.0 : 1.0 / std::sqrt(A);
    return Homography{{s, 0.0, 0.0, 0.0, s, 0.0, 0.0, 0.0, 1.0}}.mul(h2);
}

Homography correction(const Rotation& r) {
    return correction_of(transform::rotation_homography(r.r, r.f));
}

double rotation_angle(const Rotation& r) {
    return std::acos(std::clamp((r.r[0] + r.r[4] + r.r[8] - 1.0) / 2.0, -1.0, 1.0));
}

// Builds the rotation that makes a vertical and b horizontal in the picture. a must be the
// vertical vanishing point: its direction is kept exactly, and b is adjusted to fit.
Rotation two_point(const Vp& a, const Vp& b) {
    double f = kFocal;
    if (std::fabs(a[2]) >= 1e-9 && std::fabs(b[2]) >= 1e-9) {
        // Directions at right angles satisfy ax*bx + ay*by + f*f = 0, which yields f: points (0,
        // -4) and (5, 1) give d = -4 and f = 2. A d of 0 or more, or an f outside 0.5 to 6, keeps
        // the default.
        const double d = (a[0] / a[2]) * (b[0] / b[2]) + (a[1] / a[2]) * (b[1] / b[2]);
        if (d < 0.0 && std::sqrt(-d) >= 0.5 && std::sqrt(-d) <= 6.0) f = std::sqrt(-d);
    }
    Vp Y = unit({a[0] / f, a[1] / f, a[2]});
    // A vanishing point has no sign. Pointing Y down and X right keeps the correction from
    // flipping the picture.
    if (Y[1] < 0.0) Y = {-Y[0], -Y[1], -Y[2]};
    Vp X = unit({b[0] / f, b[1] / f, b[2]});
    if (X[0] < 0.0) X = {-X[0], -X[1], -X[2]};
    // Measured points are rarely at exact right angles, and the rows must be orthonormal, so X
    // loses its part along Y.
    const double d = X[0] * Y[0] + X[1] * Y[1] + X[2] * Y[2];
    X = unit({X[0] - d * Y[0], X[1] - d * Y[1], X[2] - d * Y[2]});
    const Vp Z = cross(X, Y);
    return {{X[0], X[1], X[2], Y[0], Y[1], Y[2], Z[0], Z[1], Z[2]}, f};
}

std::mutex cache_mutex;
std::deque<std::pair<std::uint64_t, Analysis>> cache;

// Drops geometry and crop so that lines are measured on the uncorrected full frame and an earlier
// correction can't influence the analysis.
develop::DevelopSettings analysis_settings(const develop::DevelopSettings& s) {
    develop::DevelopSettings a = s;
    a.geometry = develop::Geometry{};
    a.crop = develop::Crop{};
    return a;
}

bool automatic(Upright m) {
    return m == Upright::Auto || m == Upright::Level || m == Upright::Vertical || m == Upright::Full;
}

}  // namespace

double Segment::length() const {
    return std::hypot(x1 - x0, y1 - y0);
}
double Segment::angle_from_vertical() const {
    return std::atan2(std::fabs(x1 - x0), std::fabs(y1 - y0)) / kDeg;
}

// Grows regions of strong pixels that share an edge direction, fits an axis to each and keeps the
// long thin ones. Planes under 16 pixels on a side, or with too few edges, yield an empty list.
std::vector<Segment> detect_segments(const raster::Image<raster::GrayF>& plane) {
    const std::size_t W = plane.width, H = plane.height;
    if (W < 16 || H < 16) return {};
    const double L = static_cast<double>(std::max(W, H));
    const auto sm = raster::blur::gaussian(plane, 0.8f);
    std::vector<float> mag(W * H, 0.0f), ang(W * H, 0.0f);
    const auto P = [&](std::size_t x, std::size_t y) { return sm.pixels[y * W + x]; };
    for (std::size_t y = 1; y + 1 < H; ++y)
        for (std::size_t x = 1; x + 1 < W; ++x) {
            const float gx = (2 * P(x + 1, y) + P(x + 1, y - 1) + P(x + 1, y + 1)) -
                             (2 * P(x - 1, y) + P(x - 1, y - 1) + P(x - 1, y + 1));
            const float gy = (2 * P(x, y + 1) + P(x - 1, y + 1) + P(x + 1, y + 1)) -
                             (2 * P(x, y - 1) + P(x - 1, y - 1) + P(x + 1, y - 1));
            mag[y * W + x] = std::hypot(gx, gy) * 0.125f;
            // The edge runs at right angles to the gradient. Its direction is kept in [0, pi);
            // adding pi to a tiny negative value can round up to pi, which the last test maps to
            // 0.
            float t =
                std::fmod(std::atan2(gy, gx) + std::numbers::pi_v<float> / 2.0f, std::numbers::pi_v<float>);
            if (t < 0.0f) t += std::numbers::pi_v<float>;
            if (t >= std::numbers::pi_v<float>) t = 0.0f;
            ang[y * W + x] = t;
        }
    std::vector<float> sorted;
    for (float m : mag)
        if (m > 0.0001f) sorted.push_back(m);
    if (sorted.size() <= 31) return {};
    std::sort(sorted.begin(), sorted.end());
    // Follows the 90th percentile of the gradients, with a floor for flat pictures: 0.1 gives
    // 0.035, while 0.01 gives 0.0035 and is raised to 0.008.
    const float t = std::max(0.35f * sorted[sorted.size() * 9 / 10], 0.008f);
    std::vector<std::size_t> seeds;
    for (std::size_t i = 0; i < mag.size(); ++i)
        if (mag[i] > t) seeds.push_back(i);
    std::stable_sort(seeds.begin(), seeds.end(),
                     [&](std::size_t a, std::size_t b) { return mag[a] > mag[b]; });
    std::vector<std::uint8_t> used(W * H, 0);
    std::vector<Segment> out;
    std::vector<std::size_t> region, stack;
    for (std::size_t seed : seeds) {
        if (used[seed]) continue;
        used[seed] = 1;
        region.assign(1, seed);
        stack.assign(1, seed);
        // Summing doubled angles makes 1 and 179 degrees average to 0 and not to 90.
        double ss = std::sin(2.0 * ang[seed]), sc = std::cos(2.0 * ang[seed]);
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            const double rho = std::atan2(ss, sc) / 2.0;
            const std::size_t x = i % W, y = i / W;
            static constexpr int kN[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                             {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
            for (const auto& d : kN) {
                // Negative offsets wrap in size_t, but x and y are at least 1 here, because seeds
                // and accepted neighbours lie off the border.
                const std::size_t nx = x + d[0], ny = y + d[1];
                if (nx < 1 || nx > W - 2 || ny < 1 || ny > H - 2) continue;
                const std::size_t j = ny * W + nx;
                if (used[j] || !(mag[j] > t)) continue;
                double diff = std::fmod(std::fabs(ang[j] - rho), kPi);
                if (diff > kPi / 2.0) diff = kPi - diff;
                if (diff > kPi / 8.0) continue;
                used[j] = 1;
                region.push_back(j);
                stack.push_back(j);
                ss += std::sin(2.0 * ang[j]);
                sc += std::cos(2.0 * ang[j]);
            }
        }
        if (region.size() < 12) continue;
        double sw = 0.0, cx = 0.0, cy = 0.0;
        for (std::size_t i : region) {
            const double w = mag[i];
            sw += w, cx += w * static_cast<double>(i % W), cy += w * static_cast<double>(i / W);
        }
        cx /= sw, cy /= sw;
        double sxx = 0.0, syy = 0.0, sxy = 0.0;
        for (std::size_t i : region) {
            const double w = mag[i], dx = static_cast<double>(i % W) - cx,
                         dy = static_cast<double>(i / W) - cy;
            sxx += w * dx * dx, syy += w * dy * dy, sxy += w * dx * dy;
        }
        const double phi = std::atan2(2.0 * sxy, sxx - syy) / 2.0;
        const double c = std::cos(phi), s = std::sin(phi);
        double amin = INFINITY, amax = -INFINITY, cmin = INFINITY, cmax = -INFINITY;
        for (std::size_t i : region) {
            const double dx = static_cast<double>(i % W) - cx, dy = static_cast<double>(i / W) - cy;
            const double a = c * dx + s * dy, b = c * dy - s * dx;
            amin = std::min(amin, a), amax = std::max(amax, a), cmin = std::min(cmin, b),
            cmax = std::max(cmax, b);
        }
        const double length = amax - amin, width = cmax - cmin;
        // Asks for 4% of the long side, about 41 pixels at 1024, and five times the width. The
        // floor of 1 avoids dividing by 0 for a perfectly thin region.
        if (length < 0.04 * L || length / std::max(width, 1.0) < 5.0) continue;
        const double px = cx + 0.5, py = cy + 0.5;
        const auto centred = [&](double X, double Y) {
            return std::pair{(X - static_cast<double>(W) / 2.0) / (L / 2.0),
                             (Y - static_cast<double>(H) / 2.0) / (L / 2.0)};
        };
        const auto [x0, y0] = centred(px + amin * c, py + amin * s);
        const auto [x1, y1] = centred(px + amax * c, py + amax * s);
        out.push_back({x0, y0, x1, y1});
    }
    return out;
}

// Point closest to all lines, weighted by length: the unit v that minimises the sum of len *
// (l.v)^2, which is the eigenvector of S with the smallest eigenvalue. Its sign is arbitrary, so
// two_point and solve_vertical set it themselves.
Vp refine_vp(const std::vector<Segment>& segments) {
    double S[3][3] = {};
    for (const auto& s : segments) {
        const Vp l = line_of(s);
        const double len = s.length();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) S[i][j] += len * l[i] * l[j];
    }
    double V[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Jacobi iteration: each round zeroes the largest off-diagonal entry and collects the rotation
    // in V. The early exit also protects the division by S[p][q].
    for (int it = 0; it < 50; ++it) {
        int p = 0, q = 1;
        double big = std::fabs(S[0][1]);
        if (std::fabs(S[0][2]) > big) big = std::fabs(S[0][2]), p = 0, q = 2;
        if (std::fabs(S[1][2]) > big) big = std::fabs(S[1][2]), p = 1, q = 2;
        if (big < 1e-15) break;
        const double theta = (S[q][q] - S[p][p]) / (2.0 * S[p][q]);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 0; k < 3; ++k) {
            const double a = S[k][p], b = S[k][q];
            S[k][p] = c * a - s * b;
            S[k][q] = s * a + c * b;
        }
        for (int k = 0; k < 3; ++k) {
            const double a = S[p][k], b = S[q][k];
            S[p][k] = c * a - s * b;
            S[q][k] = s * a + c * b;
        }
        for (int k = 0; k < 3; ++k) {
            const double a = V[k][p], b = V[k][q];
            V[k][p] = c * a - s * b;
            V[k][q] = s * a + c * b;
        }
    }
    int m = 0;
    for (int i = 1; i < 3; ++i)
        if (S[i][i] < S[m][m]) m = i;
    return unit({V[0][m], V[1][m], V[2][m]});
}

// Intersects each pair among the longest segments, scores the point by the length of segments
// aimed at it within 1.5 degrees, and refines the winner over those within 3 degrees. Refining
// moves the point, so its support is counted again.
std::optional<std::pair<Vp, double>> vanishing_point(const std::vector<Segment>& segs) {
    if (segs.size() < 2) return std::nullopt;
    std::vector<std::size_t> idx(segs.size());
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    std::stable_sort(idx.begin(), idx.end(),
                     [&](std::size_t a, std::size_t b) { return segs[a].length() > segs[b].length(); });
    idx.resize(std::min(idx.size(), kMaxCandidates));
    std::optional<Vp> best;
    double best_score = -1.0;
    for (std::size_t a = 0; a < idx.size(); ++a)
        for (std::size_t b = a + 1; b < idx.size(); ++b) {
            Vp v = cross(line_of(segs[idx[a]]), line_of(segs[idx[b]]));
            const double n2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
            if (n2 < 1e-24) continue;
            const double n = std::max(std::sqrt(n2), 1e-300);
            v = {v[0] / n, v[1] / n, v[2] / n};
            double score = 0.0;
            for (const auto& s : segs)
                if (seg_angle(s, v) < kScoreAngle) score += s.length();
            if (score > best_score) best_score = score, best = v;
        }
    if (!best) return std::nullopt;
    std::vector<Segment> in;
    for (const auto& s : segs)
        if (seg_angle(s, *best) < kInlier) in.push_back(s);
    if (in.size() < 2) return std::nullopt;
    const Vp r = refine_vp(in);
    std::size_t count = 0;
    double len = 0.0;
    for (const auto& s : segs)
        if (seg_angle(s, r) < kInlier) ++count, len += s.length();
    if (count < 2) return std::nullopt;
    return std::pair{r, len};
}

// Refuses a vanishing point with too little support. The midpoints must also spread across the
// picture, because a small error in bunched lines moves their intersection a long way.
bool reliable(const std::vector<Segment>& segs, const Vp& vp, bool vertical) {
    std::size_t n = 0;
    double len = 0.0, lo = INFINITY, hi = -INFINITY;
    for (const auto& s : segs) {
        if (!(seg_angle(s, vp) < kInlier)) continue;
        ++n;
        len += s.length();
        const double m = vertical ? (s.x0 + s.x1) / 2.0 : (s.y0 + s.y1) / 2.0;
        lo = std::min(lo, m), hi = std::max(hi, m);
    }
    if (std::fabs(vp[2]) > 1e-9 && std::hypot(vp[0] / vp[2], vp[1] / vp[2]) < 2.0) return false;
    return n >= 3 && len >= 0.5 && hi - lo >= 0.4 && len >= 0.6 * total_length(segs);
}

// Segments between 30 and 60 degrees are dropped. Both sets are stored even without a reliable
// vanishing point, because level_angle works from them alone.
Analysis analyze(const std::vector<Segment>& segments) {
    Analysis a;
    for (const auto& s : segments) {
        const double ang = s.angle_from_vertical();
        if (ang < 30.0)
            a.vertical_segments.push_back(s);
        else if (ang > 60.0)
            a.horizontal_segments.push_back(s);
    }
    if (auto v = vanishing_point(a.vertical_segments); v && reliable(a.vertical_segments, v->first, true))
        a.vertical = v->first;
    if (auto h = vanishing_point(a.horizontal_segments);
        h && reliable(a.horizontal_segments, h->first, false))
        a.horizontal = h->first;
    return a;
}

// Rotation in degrees that levels the picture, ready for levelling. Horizontals decide if they
// have at least half the length of the verticals. An empty set or scattered tilts give nothing.
std::optional<double> level_angle(const std::vector<Segment>& V, const std::vector<Segment>& Hs) {
    const double lh = total_length(Hs), lv = total_length(V);
    const bool horizontal = lh > 0.0 && lh >= 0.5 * lv;
    const auto& set = horizontal ? Hs : V;
    if (set.empty()) return std::nullopt;
    std::vector<std::pair<double, double>> tilts;
    double total = 0.0;
    for (const auto& s : set) {
        // Both branches agree in sign: a picture turned 2 degrees clockwise gives 2 from
        // horizontals and -fold90(-2) = 2 from verticals.
        const double t = horizontal ? fold90(std::atan2(s.y1 - s.y0, s.x1 - s.x0) / kDeg)
                                    : -fold90(std::atan2(s.x1 - s.x0, s.y1 - s.y0) / kDeg);
        tilts.emplace_back(t, s.length());
        total += s.length();
    }
    std::stable_sort(tilts.begin(), tilts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Median by length: tilts 1, 1.5 and 8 with lengths 1, 2 and 1 reach half of 4 at 1.5. As 3 of
    // 4 lie within 2 degrees of it, the result is -1.5.
    double run = 0.0, median = tilts.back().first;
    for (const auto& [t, w] : tilts) {
        run += w;
        if (run >= total / 2.0) {
            median = t;
            break;
        }
    }
    double near = 0.0;
    for (const auto& [t, w] : tilts)
        if (std::fabs(t - median) <= 2.0) near += w;
    if (near < total / 2.0) return std::nullopt;
    return -median;
}

// Smallest rotation that turns the vertical direction straight down. One point can't yield a focal
// length, so kFocal is assumed.
Rotation solve_vertical(const Vp& v) {
    Vp u = unit({v[0] / kFocal, v[1] / kFocal, v[2]});
    if (u[1] < 0.0) u = {-u[0], -u[1], -u[2]};
    const double c = u[1];
    // Axis u x (0, 1, 0), whose length s is the sine of the angle. Near 0 the direction is already
    // upright and the axis undefined, so the default Rotation is returned.
    Vp k{-u[2], 0.0, u[0]};
    const double s = std::hypot(k[0], k[2]);
    Rotation R;
    if (s < 1e-12) return R;
    k = {k[0] / s, 0.0, k[2] / s};
    const double C = 1.0 - c;
    R.r = {1 - (k[1] * k[1] + k[2] * k[2]) * C, k[0] * k[1] * C - s * k[2],
           k[0] * k[2] * C + s * k[1],          k[0] * k[1] * C + s * k[2],
           1 - (k[0] * k[0] + k[2] * k[2]) * C, k[1] * k[2] * C - s * k[0],
           k[0] * k[2] * C - s * k[1],          k[1] * k[2] * C + s * k[0],
           1 - (k[0] * k[0] + k[1] * k[1]) * C};
    return R;
}

// Falls back to weaker corrections when a vanishing point is absent, down to the identity. Auto
// also limits how strong a correction may be.
Homography solve(Upright mode, const Analysis& a) {
    const auto level = [&]() {
        const auto t = level_angle(a.vertical_segments, a.horizontal_segments);
        return t ? levelling(*t) : Homography::identity();
    };
    switch (mode) {
        case Upright::Off:
        case Upright::Guided:
            return Homography::identity();
        case Upright::Level:
            return level();
        case Upright::Vertical:
            return a.vertical ? correction(solve_vertical(*a.vertical)) : level();
        case Upright::Full:
            if (a.vertical && a.horizontal) return correction(two_point(*a.vertical, *a.horizontal));
            if (a.vertical) return correction(solve_vertical(*a.vertical));
            return level();
        case Upright::Auto: {
            if (a.vertical) {
                const Vp& v = *a.vertical;
                const double sign = v[1] > 0.0 ? 1.0 : (v[1] < 0.0 ? -1.0 : 0.0);
                // Signed like level_angle. A lean above 3 degrees counts only if the horizontals
                // ask for about the same: lean 6 is accepted with horizontals at 5, but not with
                // 1.
                const double lean = std::atan2(v[0] * sign, std::fabs(v[1])) / kDeg;
                const auto hl = level_angle({}, a.horizontal_segments);
                if (std::fabs(lean) > 3.0 && (!hl || std::fabs(*hl - lean) > 3.0)) {
                    // The copy has no vanishing points, so the nested call can't recurse again and
                    // can only level.
                    Analysis b = a;
                    b.vertical.reset();
                    b.horizontal.reset();
                    return solve(Upright::Auto, b);
                }
            }
            if (a.vertical && a.horizontal) {
                const Rotation r = two_point(*a.vertical, *a.horizontal);
                // Limits of 20 degrees here and 25 below, in radians; a larger turn passes to the
                // next weaker method.
                if (rotation_angle(r) < 0.3490658503988659) return correction(r);
            }
            if (a.vertical) {
                const Rotation r = solve_vertical(*a.vertical);
                if (rotation_angle(r) < 0.4363323129985824) return correction(r);
            }
            const auto t = level_angle(a.vertical_segments, a.horizontal_segments);
            if (t && std::fabs(*t) <= 5.0) return levelling(*t);
            return Homography::identity();
        }
    }
    return Homography::identity();
}

// Takes the first four guides of usable length. Two in a group define a vanishing point; a lone
// guide only levels, or is left out when the other group has two.
Homography solve_guided(const std::vector<Segment>& guides) {
    std::vector<Segment> V, Hs;
    std::size_t kept = 0;
    for (const auto& g : guides) {
        if (kept == 4) break;
        if (!(g.length() > 0.000001)) continue;
        ++kept;
        (g.angle_from_vertical() <= 45.0 ? V : Hs).push_back(g);
    }
    if (V.size() <= 1 && Hs.size() <= 1) {
        const auto t = level_angle(V, Hs);
        return t ? levelling(*t) : Homography::identity();
    }
    if (V.size() >= 2 && Hs.size() <= 1) return correction(solve_vertical(refine_vp(V)));
    if (V.size() <= 1 && Hs.size() >= 2) {
        std::vector<Segment> turned;
        // Turns the lines upright with (x, y) to (y, -x) so that the vertical solver can be used.
        // Q is the same quarter turn, and Qi turns the result back.
        for (const auto& s : Hs) turned.push_back({s.y0, -s.x0, s.y1, -s.x1});
        const Homography h = transform::rotation_homography(solve_vertical(refine_vp(turned)).r, kFocal);
        const Homography Q{{0, 1, 0, -1, 0, 0, 0, 0, 1}}, Qi{{0, -1, 0, 1, 0, 0, 0, 0, 1}};
        return correction_of(Qi.mul(h).mul(Q));
    }
    return correction(two_point(refine_vp(V), refine_vp(Hs)));
}

// Never looks at pixels: automatic modes use the stored upright_transform and give the identity
// until resolve has filled it in.
Homography homography(const develop::DevelopSettings& s, double ow, double oh) {
    const auto& g = s.geometry;
    switch (g.upright) {
        case Upright::Off:
            return Homography::identity();
        case Upright::Guided: {
            // Guides are fractions of the frame: at 3000 x 2000, r is 1500 and (1, 1) becomes (1,
            // 0.667).
            const double r = std::max(ow, oh) / 2.0;
            std::vector<Segment> guides;
            for (const auto& [a, b] : g.guides)
                guides.push_back({(a.x * ow - ow / 2) / r, (a.y * oh - oh / 2) / r, (b.x * ow - ow / 2) / r,
                                  (b.y * oh - oh / 2) / r});
            return solve_guided(guides);
        }
        default:
            return g.upright_transform.value_or(Homography::identity());
    }
}

// Only orientation and optics enter the key besides the pixels, so other edits reuse the analysis.
// The measurement must therefore not depend on them.
std::uint64_t analysis_key(const raster::Image<raster::RgbF>& source, const develop::DevelopSettings& s) {
    develop::DevelopSettings d;
    d.orientation = s.orientation;
    d.optics = s.optics;
    const std::uint64_t h = d.hash64();
    return content_fingerprint(source) ^ std::rotl(h, 17);
}

bool analysis_cached(std::uint64_t key) {
    const std::lock_guard lock(cache_mutex);
    return std::any_of(cache.begin(), cache.end(), [&](const auto& e) { return e.first == key; });
}

Analysis analyze_source(const raster::Image<raster::RgbF>& source, const SourceInfo& info,
                        const develop::DevelopSettings& settings) {
    // A source without pixels has nothing to measure.
    if (source.empty()) return {};
    const std::uint64_t key = analysis_key(source, settings);
    {
        // The lock is released during the slow measurement. Two threads may measure the same key;
        // lookups then return the first entry.
        const std::lock_guard lock(cache_mutex);
        for (const auto& [k, a] : cache)
            if (k == key) return a;
    }
    const develop::DevelopSettings as = analysis_settings(settings);
    const geometry::Frame fr = frame_for(source, info, as, false);
    // The long side gets 1024 samples: aspect 1.5 gives 1024 x 683, and 0.75 gives 768 x 1024.
    const double a = fr.ow / fr.oh;
    std::uint64_t w = kPreviewSide, h = kPreviewSide;
    if (a < 1.0)
        w = static_cast<std::uint64_t>(std::max(std::round(kPreviewSide * a), 1.0));
    else
        h = static_cast<std::uint64_t>(std::max(std::round(kPreviewSide / a), 1.0));
    const auto preview = fr.sample(source, w, h);
    auto plane = preview.luminance();
    std::vector<float> finite;
    for (float v : plane.pixels)
        if (std::isfinite(v)) finite.push_back(v);
    float p99 = 1.0f;
    if (!finite.empty()) {
        std::sort(finite.begin(), finite.end());
        p99 = std::max(finite[finite.size() * 99 / 100], 0.0001f);
    }
    // Scaling by the 99th percentile makes the fixed gradient thresholds in detect_segments hold
    // for dark and bright pictures alike. A quarter of p99 becomes about 0.56.
    raster::par_rows(plane, [&](std::size_t, std::span<float> row) {
        for (float& v : row) v = std::pow(std::min(std::max(v, 0.0f) / p99, 1.5f), 0.41666666f);
    });
    Analysis result = analyze(detect_segments(plane));
    const std::lock_guard lock(cache_mutex);
    cache.emplace_back(key, result);
    if (cache.size() > kCacheEntries) cache.pop_front();
    return result;
}

// Returns null when the given settings can be used as they are: no automatic mode, a transform
// already present, or the geometry section switched off.
std::shared_ptr<const develop::DevelopSettings> resolve(const raster::Image<raster::RgbF>& source,
                                                        const SourceInfo& info,
                                                        const develop::DevelopSettings& settings) {
    const auto& g = settings.geometry;
    if (!automatic(g.upright) || g.upright_transform || !settings.section_enabled("geometry")) return nullptr;
    auto copy = std::make_shared<develop::DevelopSettings>(settings);
    copy->geometry.upright_transform = solve(g.upright, analyze_source(source, info, settings));
    return copy;
}

Homography auto_transform(const raster::Image<raster::RgbF>& source, const SourceInfo& info,
                          const develop::DevelopSettings& settings, Upright mode) {
    if (!automatic(mode)) return Homography::identity();
    return solve(mode, analyze_source(source, info, settings));
}

std::optional<double> level_degrees(const raster::Image<raster::RgbF>& source, const SourceInfo& info,
                                    const develop::DevelopSettings& settings) {
    const Analysis a = analyze_source(source, info, settings);
    return level_angle(a.vertical_segments, a.horizontal_segments);
}

}  // namespace vm::pipeline::upright

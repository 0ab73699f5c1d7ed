/*
 * Builds tone curves and samples them into tables. MonotoneCurve cleans and sorts its control
 * points, then stores knots, values and tangents that eval reads as a cubic Hermite spline without
 * overshoot between knots. Lut1 holds evenly spaced samples over 0..1 and interpolates linearly
 * between them.
 */
#include <algorithm>
#include <cassert>
#include <cmath>
#include <color/spline.hpp>

namespace vm::color {

MonotoneCurve::MonotoneCurve(std::span<const std::pair<double, double>> points) {
    build({points.begin(), points.end()});
}

MonotoneCurve::MonotoneCurve(std::span<const geom::Point> points) {
    std::vector<std::pair<double, double>> pts;
    pts.reserve(points.size());
    for (const geom::Point& p : points) pts.emplace_back(p.x, p.y);
    build(std::move(pts));
}

void MonotoneCurve::build(std::vector<std::pair<double, double>> pts) {
    // This must precede the sort, since NaN positions would break the ordering that
    // std::stable_sort requires.
    std::erase_if(pts, [](const auto& p) { return !std::isfinite(p.first) || !std::isfinite(p.second); });
    // -0 sorts before +0, so equal positions compare by sign bit too; the sort is stable.
    std::stable_sort(pts.begin(), pts.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return std::signbit(a.first) && !std::signbit(b.first);
    });
    for (const auto& p : pts) {
        // The first of near-equal positions wins, measured from the last knot kept: of 0, 0.6e-9
        // and 1.2e-9 the middle one goes. The gap also keeps the slope divisions below away from
        // zero.
        if (!x_.empty() && std::fabs(p.first - x_.back()) < 1e-9) continue;
        x_.push_back(p.first);
        y_.push_back(p.second);
    }
    // A single usable point is not enough either; it is replaced by the identity line.
    if (x_.size() < 2) {
        x_ = {0.0, 1.0};
        y_ = {0.0, 1.0};
    }

    const std::size_t n = x_.size();
    std::vector<double> d(n - 1);
    for (std::size_t k = 0; k + 1 < n; ++k) d[k] = (y_[k + 1] - y_[k]) / (x_[k + 1] - x_[k]);

    m_.assign(n, 0.0);
    m_[0] = d[0];
    m_[n - 1] = d[n - 2];
    for (std::size_t k = 1; k + 1 < n; ++k) {
        // Where the slope changes sign or is flat, the tangent is zero and the curve turns exactly
        // at the knot. Slopes 1 and 3 give 2; slopes 2 and -1 give 0.
        m_[k] = d[k - 1] * d[k] <= 0.0 ? 0.0 : (d[k - 1] + d[k]) / 2.0;
    }

    // Fritsch-Carlson limiting, in segment order: a tangent changed here feeds the next segment.
    for (std::size_t k = 0; k + 1 < n; ++k) {
        // A flat segment needs zero tangents at both ends to stay flat, and skipping it avoids
        // dividing by d[k].
        if (d[k] == 0.0) {
            m_[k] = 0.0;
            m_[k + 1] = 0.0;
            continue;
        }
        const double a = m_[k] / d[k];
        const double b = m_[k + 1] / d[k];
        const double s = a * a + b * b;
        // Ratios outside the circle of radius 3 are pulled back onto it: a = 4, b = 3 gives s =
        // 25, tau = 0.6 and ratios 2.4 and 1.8.
        if (s > 9.0) {
            const double tau = 3.0 / std::sqrt(s);
            m_[k] = tau * a * d[k];
            m_[k + 1] = tau * b * d[k];
        }
    }
}

double MonotoneCurve::eval(double x) const {
    if (std::isnan(x)) return x;
    const std::size_t n = x_.size();
    // The curve is constant beyond its end knots. These returns also guarantee j >= 1 below.
    if (x <= x_[0]) return y_[0];
    if (x >= x_[n - 1]) return y_[n - 1];
    // First knot not below x.
    const auto it = std::lower_bound(x_.begin(), x_.end(), x);
    const std::size_t j = static_cast<std::size_t>(it - x_.begin());
    if (x_[j] == x) return y_[j];
    const std::size_t k = j - 1;
    const double h = x_[k + 1] - x_[k];
    const double t = (x - x_[k]) / h;
    const double t2 = t * t;
    const double t3 = t2 * t;
    // Tangents are slopes per unit of x, so h converts them to the 0..1 parameter t.
    return (2.0 * t3 - 3.0 * t2 + 1.0) * y_[k] + (t3 - 2.0 * t2 + t) * h * m_[k] +
           (3.0 * t2 - 2.0 * t3) * y_[k + 1] + (t3 - t2) * h * m_[k + 1];
}

std::vector<float> MonotoneCurve::to_lut(std::size_t n) const {
    std::vector<float> out;
    // Fewer than two samples cannot span 0..1, and n - 1 is the divisor below.
    if (n < 2) return out;
    out.resize(n);
    const double last = static_cast<double>(n - 1);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(eval(static_cast<double>(i) / last));
    return out;
}

Lut1 Lut1::from_fn(std::size_t n, const std::function<float(float)>& f) {
    Lut1 out;
    out.v.resize(n);
    // One entry samples f at 0 instead of dividing by zero.
    const float last = n > 1 ? static_cast<float>(n - 1) : 1.0f;
    for (std::size_t i = 0; i < n; ++i) out.v[i] = f(static_cast<float>(i) / last);
    return out;
}

float Lut1::lookup(float x) const {
    const std::size_t n = v.size();
    assert(n >= 2 && "Lut1::lookup needs at least two entries");
    if (x < 0.0f) x = 0.0f;
    if (x > 1.0f) x = 1.0f;
    const float a = x * static_cast<float>(n - 1);
    std::size_t j = a >= 0.0f ? static_cast<std::size_t>(a) : 0;  // NaN gives 0
    // At x = 1 the index steps back one, so j + 1 stays in range and the fraction becomes 1. With
    // 5 entries, x = 0.6 gives a = 2.4: entry 2 plus 0.4 of the step to entry 3.
    if (j > n - 2) j = n - 2;
    return v[j] + (v[j + 1] - v[j]) * (a - static_cast<float>(j));
}

// The result applies b first, then a, and has b's size; a needs at least two entries unless b is
// empty.
Lut1 Lut1::compose(const Lut1& a, const Lut1& b) {
    Lut1 out;
    out.v.resize(b.v.size());
    for (std::size_t i = 0; i < b.v.size(); ++i) out.v[i] = a.lookup(b.v[i]);
    return out;
}

}  // namespace vm::color

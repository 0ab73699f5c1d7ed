/*
 * Fits a translation, similarity or homography to point pairs that contain wrong matches. ransac
 * draws small random samples, fits a model to each and keeps the one with the most inliers,
 * cutting its iteration budget as the inlier share rises. It then refits on all inliers through
 * fit_model, which uses dlt for homographies. Source and target points correspond by index, and
 * surplus points in the longer span are ignored. The generator is seeded by the caller, so equal
 * input and seed repeat the same draws.
 */
#include <algorithm>
#include <cmath>
#include <merge/linalg.hpp>
#include <merge/ransac.hpp>

namespace vm::merge::ransac {

using geom::Homography;
using geom::Point;

namespace {

constexpr std::uint64_t kSeedMix = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kMultiplier = 0x2545F4914F6CDD1Dull;
constexpr std::size_t kMaxIterations = 2000;
constexpr std::size_t kMinBudget = 16;
constexpr int kDrawsPerSlot = 21;
constexpr double kLnFailure = -6.907755278982137;  // ln(0.001)
constexpr double kAllFit = 1e-12;
constexpr int kMaxRefits = 3;
constexpr double kTinySpread = 1e-12;
constexpr double kTinyH22 = 1e-14;
constexpr double kCollinear = 0.001;
constexpr double kMinSpan = 1e-9;
constexpr std::size_t kDltOrder = 9;

double dist2(const Homography& h, Point s, Point t) {
    const Point m = h.apply(s);
    const double dx = m.x - t.x, dy = m.y - t.y;
    return dx * dx + dy * dy;
}

std::vector<std::uint32_t> inliers_of(const Homography& h, std::span<const Point> src,
                                      std::span<const Point> dst, std::size_t n, double thr2) {
    std::vector<std::uint32_t> out;
    // A NaN distance fails the comparison, so such a pair counts as an outlier.
    for (std::size_t k = 0; k < n; ++k)
        if (dist2(h, src[k], dst[k]) < thr2) out.push_back(static_cast<std::uint32_t>(k));
    return out;
}

std::optional<Homography> fit_subset(MotionModel model, std::span<const Point> src,
                                     std::span<const Point> dst, const std::vector<std::uint32_t>& set) {
    std::vector<Point> s, d;
    s.reserve(set.size());
    d.reserve(set.size());
    for (const auto k : set) {
        s.push_back(src[k]);
        d.push_back(dst[k]);
    }
    return fit_model(model, s, d);
}

// The normalising map of the points: centroid to the origin, mean distance √2.
struct Normalise {
    double f = 1.0, cx = 0.0, cy = 0.0;
    Point apply(Point p) const { return {f * p.x - f * cx, f * p.y - f * cy}; }
    Homography forward() const { return {{f, 0.0, -f * cx, 0.0, f, -f * cy, 0.0, 0.0, 1.0}}; }
    Homography inverse() const { return {{1.0 / f, 0.0, cx, 0.0, 1.0 / f, cy, 0.0, 0.0, 1.0}}; }
};

// Needs n above zero, since the centroid divides by it. Both point sets are normalised before the
// 9x9 system is built, because raw pixel coordinates would mix terms of very different size and
// cost precision.
Normalise normalise(std::span<const Point> pts, std::size_t n) {
    Normalise out;
    double sx = 0.0, sy = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        sx += pts[k].x;
        sy += pts[k].y;
    }
    out.cx = sx / static_cast<double>(n);
    out.cy = sy / static_cast<double>(n);
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) sum += Point::dist(pts[k], Point{out.cx, out.cy});
    const double mean = sum / static_cast<double>(n);
    // Coincident points have no spread, so the factor stays 1 instead of dividing by zero.
    if (mean > kTinySpread) out.f = std::sqrt(2.0) / mean;
    return out;
}

}  // namespace

std::size_t sample_size(MotionModel m) {
    switch (m) {
        case MotionModel::Translation:
            return 1;
        case MotionModel::Similarity:
            return 2;
        case MotionModel::Homography:
            return 4;
    }
    return 4;
}

// Number of samples needed to draw at least one free of outliers with 99.9% probability. For a
// homography at half inliers, p = 0.5^4 = 0.0625 and ln(0.001) / ln(0.9375) is about 107.03,
// giving 108. The ratio must be above zero, which ransac ensures by calling only after it has
// found an inlier.
std::size_t adaptive_budget(double inlier_ratio, MotionModel model) {
    const double p = std::pow(inlier_ratio, static_cast<double>(sample_size(model)));
    // Nearly every pair fits, so more sampling can't help; 0 tells ransac to stop. It also keeps
    // log away from zero.
    if (1.0 - p <= kAllFit) return 0;
    const double b = std::ceil(kLnFailure / std::log(1.0 - p));
    return b >= static_cast<double>(kMaxIterations) ? kMaxIterations
                                                    : std::max(kMinBudget, static_cast<std::size_t>(b));
}

Rng::Rng(std::uint64_t seed) : state_(seed ^ kSeedMix) {
    // Zero is a fixed point of the shifts and XORs in index, so the generator would return 0
    // forever. A seed equal to kSeedMix would cause that.
    if (state_ == 0) state_ = 1;
}

// Advances the state by an xorshift step and scrambles it with a multiplication that wraps modulo
// 2^64. n must not be zero.
std::size_t Rng::index(std::size_t n) {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return static_cast<std::size_t>((state_ * kMultiplier) % n);
}

// Reports whether three of the four points are nearly on one line, in which case they don't
// determine a homography.
bool degenerate(const std::array<Point, 4>& p) {
    constexpr std::array<std::array<int, 3>, 4> kTriples{{{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}}};
    for (const auto& t : kTriples) {
        const Point a = p[t[0]], b = p[t[1]], c = p[t[2]];
        // The small floor keeps the limit below above zero, so coincident points, whose cross
        // product is 0, still count as degenerate.
        double span = kMinSpan;
        for (const double d : {Point::dist(a, b), Point::dist(a, c)})
            if (!std::isnan(d)) span = std::max(span, d);
        const double cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        // cross is twice the triangle's area, so the limit grows with the square of the span and
        // the test doesn't depend on image size. For (0, 0), (100, 0), (50, 0.05), cross is 5 and
        // the limit 10, so they count as collinear.
        if (std::fabs(cross) < kCollinear * span * span) return true;
    }
    return false;
}

std::optional<Homography> dlt(std::span<const Point> source, std::span<const Point> target, std::size_t n) {
    if (n < 4) return std::nullopt;
    const Normalise ns = normalise(source, n), nt = normalise(target, n);
    std::vector<double> m(kDltOrder * kDltOrder, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        const Point s = ns.apply(source[k]), t = nt.apply(target[k]);
        const double x = s.x, y = s.y, u = t.x, v = t.y;
        // Each pair gives two equations, linear in the nine entries, from multiplying u and v by
        // the projective denominator. Summing the outer products builds the normal matrix
        // directly, so its size doesn't depend on n.
        const std::array<double, kDltOrder> r1{-x, -y, -1.0, 0.0, 0.0, 0.0, u * x, u * y, u};
        const std::array<double, kDltOrder> r2{0.0, 0.0, 0.0, -x, -y, -1.0, v * x, v * y, v};
        for (std::size_t i = 0; i < kDltOrder; ++i)
            for (std::size_t j = 0; j < kDltOrder; ++j) m[i * kDltOrder + j] += r1[i] * r1[j] + r2[i] * r2[j];
    }
    const linalg::Eigen e = linalg::sym_eigen(m, kDltOrder);
    Homography hn;
    // The first eigenvector is used as the solution, which relies on sym_eigen listing the
    // smallest eigenvalue first: that vector leaves the least squared residual.
    std::copy(e.vectors[0].begin(), e.vectors[0].end(), hn.h.begin());
    // Read from the right: normalise the source, apply the fitted map, then undo the target's
    // normalisation.
    Homography h = nt.inverse().mul(hn).mul(ns.forward());
    // The last entry becomes the divisor, so it is tested first. NaN passes this comparison and is
    // caught by the finiteness check that follows.
    if (std::fabs(h.h[8]) < kTinyH22) return std::nullopt;
    if (!std::all_of(h.h.begin(), h.h.end(), [](double v) { return std::isfinite(v); })) return std::nullopt;
    const double h22 = h.h[8];
    for (auto& v : h.h) v /= h22;
    return h;
}

std::optional<Homography> fit_model(MotionModel model, std::span<const Point> source,
                                    std::span<const Point> target) {
    const std::size_t n = std::min(source.size(), target.size());
    if (n < sample_size(model)) return std::nullopt;
    const double dn = static_cast<double>(n);
    switch (model) {
        case MotionModel::Translation: {
            double tx = 0.0, ty = 0.0;
            for (std::size_t k = 0; k < n; ++k) {
                tx += target[k].x - source[k].x;
                ty += target[k].y - source[k].y;
            }
            return Homography{{1.0, 0.0, tx / dn, 0.0, 1.0, ty / dn, 0.0, 0.0, 1.0}};
        }
        case MotionModel::Similarity: {
            Point ms, md;
            for (std::size_t k = 0; k < n; ++k) {
                ms.x += source[k].x;
                ms.y += source[k].y;
                md.x += target[k].x;
                md.y += target[k].y;
            }
            ms = {ms.x / dn, ms.y / dn};
            md = {md.x / dn, md.y / dn};
            double s = 0.0, dot = 0.0, cross = 0.0;
            for (std::size_t k = 0; k < n; ++k) {
                const double ax = source[k].x - ms.x, ay = source[k].y - ms.y;
                const double bx = target[k].x - md.x, by = target[k].y - md.y;
                s += ax * ax + ay * ay;
                dot += ax * bx + ay * by;
                cross += ax * by - ay * bx;
            }
            // Coincident source points carry no rotation or scale, and the divisions below would
            // blow up.
            if (s < kTinySpread) return std::nullopt;
            // Least-squares solution with alpha = scale * cos and beta = scale * sin. Centred
            // sources (1, 0) and (-1, 0) going to (0, 2) and (0, -2) give s = 2, dot = 0, cross =
            // 4, so alpha = 0 and beta = 2: a quarter turn at double size.
            const double alpha = dot / s, beta = cross / s;
            const double tx = md.x - (alpha * ms.x - beta * ms.y);
            const double ty = md.y - (beta * ms.x + alpha * ms.y);
            return Homography{{alpha, -beta, tx, beta, alpha, ty, 0.0, 0.0, 1.0}};
        }
        case MotionModel::Homography:
            return dlt(source, target, n);
    }
    return std::nullopt;
}

std::optional<Fit> ransac(MotionModel model, std::span<const Point> source, std::span<const Point> target,
                          double threshold, std::size_t min_inliers, std::uint64_t seed) {
    const std::size_t s = sample_size(model);
    const std::size_t n = std::min(source.size(), target.size());
    // The inlier minimum can't be lower than the sample size, so the later fit has enough points
    // and n is at least 1 for the random draws.
    const std::size_t need = std::max(min_inliers, s);
    if (n < need) return std::nullopt;
    const double thr2 = threshold * threshold;
    std::size_t budget = kMaxIterations;
    std::vector<std::uint32_t> best;
    Rng rng(seed);
    std::array<std::size_t, 4> drawn{};
    for (std::size_t i = 1;; ++i) {
        bool usable = true;
        for (std::size_t slot = 0; slot < s; ++slot) {
            bool repeat = true;
            // Redraws an index already used by an earlier slot. The cap keeps the loop finite; if
            // it is reached, the sample is dropped but the iteration still counts.
            for (int draw = 0; draw < kDrawsPerSlot && repeat; ++draw) {
                drawn[slot] = rng.index(n);
                repeat = std::find(drawn.begin(), drawn.begin() + static_cast<std::ptrdiff_t>(slot),
                                   drawn[slot]) != drawn.begin() + static_cast<std::ptrdiff_t>(slot);
            }
            if (repeat) usable = false;
        }
        std::optional<Homography> h;
        if (usable) {
            std::array<Point, 4> sp{}, tp{};
            for (std::size_t k = 0; k < s; ++k) {
                sp[k] = source[drawn[k]];
                tp[k] = target[drawn[k]];
            }
            if (model == MotionModel::Homography) {
                // Both sides are tested, because wrong matches can pair four well-spread points
                // with four collinear ones.
                if (!degenerate(sp) && !degenerate(tp)) h = Homography::from_quads(sp, tp);
            } else {
                h = fit_model(model, std::span<const Point>(sp.data(), s),
                              std::span<const Point>(tp.data(), s));
            }
        }
        if (h) {
            auto in = inliers_of(*h, source, target, n, thr2);
            // Strictly greater, so on a tie the earlier sample stays.
            if (in.size() > best.size()) {
                best = std::move(in);
                const std::size_t b =
                    adaptive_budget(static_cast<double>(best.size()) / static_cast<double>(n), model);
                if (b == 0) break;
                // The budget only shrinks. It is compared with i at the end of each pass, so a
                // good sample can end the search at once.
                budget = std::min(budget, b);
            }
        }
        if (i >= budget) break;
    }
    if (best.size() < need) return std::nullopt;

    // Refit on the inliers until the set stops changing or stops growing, at most three times.
    std::vector<std::uint32_t> set = std::move(best);
    auto model_h = fit_subset(model, source, target, set);
    if (!model_h) return std::nullopt;
    for (int refit = 1;; ++refit) {
        auto next = inliers_of(*model_h, source, target, n, thr2);
        // A smaller or identical set ends the loop, and set stays the one the current model was
        // fitted on. A different set of equal size counts as progress.
        const bool settled = next.size() < set.size() || next == set;
        if (refit == kMaxRefits) {
            // The last pass takes over the new inliers without another fit, so the model is
            // computed at most three times, counting the fit before the loop.
            if (!settled) set = std::move(next);
            break;
        }
        if (settled) break;
        auto refined = fit_subset(model, source, target, next);
        set = std::move(next);
        // Keeps the previous model when the fit fails; set already holds that model's own inliers.
        if (!refined) break;
        model_h = refined;
    }
    if (set.size() < need) return std::nullopt;
    double sum = 0.0;
    for (const auto k : set) sum += dist2(*model_h, source[k], target[k]);
    const double rms = std::sqrt(sum / static_cast<double>(set.size()));
    return Fit{std::move(set), *model_h, rms};
}

}  // namespace vm::merge::ransac

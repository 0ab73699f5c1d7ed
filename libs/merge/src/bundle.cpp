/*
 * Refines the rotations and focal lengths of linked cameras together, then levels the result.
 * bundle_adjust samples matched points into observations, measures them with residual in both
 * directions and runs a damped least-squares loop (Levenberg–Marquardt) in which huber limits the
 * pull of wrong matches. It steps on a copy of the cameras and keeps the copy only when the total
 * cost falls. straighten then turns the world axes without changing how the cameras lie to one
 * another, so it leaves the residuals as they were apart from rounding.
 */
#include <algorithm>
#include <cmath>
#include <merge/bundle.hpp>
#include <mutex>
#include <raster/par_for.hpp>

namespace vm::merge::pano::camera {

namespace {

// The residual size, in pixels, where the cost changes from quadratic to linear.
constexpr double kDelta = 2.0;
// Stands for a residual that cannot be computed because the point falls behind the other camera.
// It is a constant, so such an observation adds cost but normally no slope.
constexpr double kBehind = 1000.0;
constexpr double kMinDepth = 1e-9;
constexpr double kStep = 1e-6;
constexpr double kFocalStep = 1e-4;
constexpr double kLambda0 = 0.001;
constexpr int kMaxIterations = 100;
constexpr int kTries = 10;
constexpr double kMinImprovement = 1e-9;
constexpr double kMinFocal = 1.0;
constexpr std::size_t kFineLevel = 1;
constexpr std::size_t kMinFine = 15;
constexpr double kFlatAxes = 0.001;
constexpr std::size_t kObsPerTask = 64;

struct Obs {
    geom::Point a, b;
    std::size_t i, j;
};

using linalg::Mat3;
using linalg::Vec3;

Mat3 mul(const Mat3& a, const Mat3& b) {
    Mat3 out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
    return out;
}

// Turns by kStep about the x, y and z axes, used for the numerical derivatives of rotation.
std::array<Mat3, 3> small_turns() {
    const double c = std::cos(kStep), s = std::sin(kStep);
    return {Mat3{{{1, 0, 0}, {0, c, -s}, {0, s, c}}}, Mat3{{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}},
            Mat3{{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}}};
}

// Both cameras of an observation must be present, which bundle_adjust ensures when it collects
// them. The cost is the robust sum, but the rms uses plain squares over four residuals per
// observation, so a falling cost does not guarantee a falling rms.
std::pair<double, double> cost_and_rms(const Cameras& cams, const std::vector<Obs>& obs) {
    double cost = 0.0, sq = 0.0;
    for (const Obs& o : obs) {
        const auto r = residual(*cams[o.i], *cams[o.j], o.a, o.b);
        for (const double v : r) {
            cost += huber(v);
            sq += v * v;
        }
    }
    const double n = static_cast<double>(std::max<std::size_t>(obs.size(), 1));
    return {cost, std::sqrt(sq / (4.0 * n))};
}

double length(const Vec3& v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}
Vec3 scaled(const Vec3& v, double k) {
    return {v[0] * k, v[1] * k, v[2] * k};
}
double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
// A zero vector is returned unchanged instead of being divided by 0.
Vec3 unit(const Vec3& v) {
    const double l = length(v);
    return l > 0.0 ? scaled(v, 1.0 / l) : v;
}

}  // namespace

// Both branches give 2 at |r| = 2, so the cost has no jump. A residual of 5 costs 2 × (5 − 1) = 8
// instead of 12.5.
double huber(double r) {
    const double a = std::fabs(r);
    return a <= kDelta ? r * r / 2.0 : kDelta * (a - kDelta / 2.0);
}

// Carries b from view j to view i and compares it with a, then a from i to j and compares it with
// b. Rotations map world to camera, so the transposed one leads back to the world. With equal
// rotations, focal 1000, centres at 0, a = (12, 0) and b = (10, 0) the result is (−2, 0, 2, 0).
std::array<double, 4> residual(const Camera& ci, const Camera& cj, geom::Point a, geom::Point b) {
    std::array<double, 4> out{kBehind, kBehind, kBehind, kBehind};
    const Vec3 d{(b.x - cj.center.x) / cj.focal, (b.y - cj.center.y) / cj.focal, 1.0};
    const Vec3 v = linalg::apply3(ci.rotation, linalg::apply3(linalg::transpose3(cj.rotation), d));
    // The division by depth needs a point in front of the camera; otherwise this pair of residuals
    // stays at kBehind.
    if (v[2] > kMinDepth) {
        out[0] = ci.center.x + ci.focal * v[0] / v[2] - a.x;
        out[1] = ci.center.y + ci.focal * v[1] / v[2] - a.y;
    }
    const Vec3 e{(a.x - ci.center.x) / ci.focal, (a.y - ci.center.y) / ci.focal, 1.0};
    const Vec3 w = linalg::apply3(cj.rotation, linalg::apply3(linalg::transpose3(ci.rotation), e));
    if (w[2] > kMinDepth) {
        out[2] = cj.center.x + cj.focal * w[0] / w[2] - b.x;
        out[3] = cj.center.y + cj.focal * w[1] / w[2] - b.y;
    }
    return out;
}

Adjusted bundle_adjust(const Cameras& cameras, std::span<const PairMatch> pairs, std::size_t reference,
                       std::size_t samples) {
    // Gives the present cameras consecutive block numbers. An empty slot keeps 0, which is never
    // used because observations and updates skip empty cameras.
    std::vector<std::size_t> block(cameras.size(), 0);
    std::size_t count = 0;
    for (std::size_t k = 0; k < cameras.size(); ++k)
        if (cameras[k]) block[k] = count++;
    // Four unknowns per camera: three rotation angles, then the focal length.
    const std::size_t P = 4 * count;

    std::vector<Obs> obs;
    const std::size_t per_pair = std::max<std::size_t>(samples, 1);
    for (const PairMatch& m : pairs) {
        if (m.i >= cameras.size() || m.j >= cameras.size() || !cameras[m.i] || !cameras[m.j]) continue;
        std::vector<std::size_t> fine, all;
        for (std::size_t k = 0; k < m.points.size(); ++k) {
            all.push_back(k);
            if (k < m.levels.size() && m.levels[k] <= kFineLevel) fine.push_back(k);
        }
        // Matches from the finer levels are used alone once there are at least 16 of them;
        // otherwise the pair falls back to its full list.
        const std::vector<std::size_t>& candidates = fine.size() > kMinFine ? fine : all;
        // The integer step spreads the samples over the list but can exceed the requested number:
        // 250 candidates at 100 per pair give step 2 and 125 observations.
        const std::size_t step = std::max<std::size_t>(candidates.size() / per_pair, 1);
        for (std::size_t t = 0; t < candidates.size(); t += step)
            obs.push_back({m.points[candidates[t]].first, m.points[candidates[t]].second, m.i, m.j});
    }

    Adjusted out;
    Cameras cur = cameras;
    auto [cost, rms] = cost_and_rms(cur, obs);
    out.rms_before = rms;
    double lambda = kLambda0;
    const auto turns = small_turns();
    for (int iter = 0; iter < kMaxIterations; ++iter) {
        ++out.iterations;
        // The normal equations, summed per task and added in task order.
        const std::size_t tasks = (obs.size() + kObsPerTask - 1) / kObsPerTask;
        // Floating-point sums depend on their order. Keeping one partial sum per task and adding
        // them in index order makes the result independent of thread scheduling.
        std::vector<std::vector<double>> part_a(tasks), part_g(tasks);
        raster::par_for(tasks, [&](std::size_t t) {
            std::vector<double> a(P * P, 0.0), g(P, 0.0);
            for (std::size_t o = t * kObsPerTask; o < std::min(obs.size(), (t + 1) * kObsPerTask); ++o) {
                const Obs& ob = obs[o];
                const auto r = residual(*cur[ob.i], *cur[ob.j], ob.a, ob.b);
                std::vector<std::pair<std::size_t, std::array<double, 4>>> cols;
                for (const std::size_t which : {ob.i, ob.j}) {
                    const std::size_t p = 4 * block[which];
                    const auto with = [&](const Camera& changed) {
                        return which == ob.i ? residual(changed, *cur[ob.j], ob.a, ob.b)
                                             : residual(*cur[ob.i], changed, ob.a, ob.b);
                    };
                    // Residuals depend only on relative rotations, so turning all cameras together
                    // would change nothing. Holding the reference rotation removes that freedom;
                    // its focal length is still refined.
                    if (which != reference)
                        for (int axis = 0; axis < 3; ++axis) {
                            Camera c = *cur[which];
                            // The turn is applied from the left, exactly as the update is applied
                            // later. The two must agree, or the derivatives would describe a
                            // different step.
                            c.rotation = mul(turns[axis], c.rotation);
                            const auto rc = with(c);
                            std::array<double, 4> col{};
                            for (int m = 0; m < 4; ++m) col[m] = (rc[m] - r[m]) / kStep;
                            cols.emplace_back(p + axis, col);
                        }
                    Camera c = *cur[which];
                    // The step is relative to the focal length: 0.3 pixels at a focal length of
                    // 3000.
                    const double h = kFocalStep * c.focal;
                    c.focal += h;
                    const auto rc = with(c);
                    std::array<double, 4> col{};
                    for (int m = 0; m < 4; ++m) col[m] = (rc[m] - r[m]) / h;
                    cols.emplace_back(p + 3, col);
                }
                for (int m = 0; m < 4; ++m) {
                    // Reweighting that turns the squared fit into the Huber one: a residual of 8
                    // gets weight 2 / 8 = 0.25.
                    const double w = std::fabs(r[m]) <= kDelta ? 1.0 : kDelta / std::fabs(r[m]);
                    for (const auto& [p, jp] : cols) {
                        for (const auto& [q, jq] : cols) a[p * P + q] += w * jp[m] * jq[m];
                        g[p] += w * jp[m] * r[m];
                    }
                }
            }
            part_a[t] = std::move(a);
            part_g[t] = std::move(g);
        });
        std::vector<double> A(P * P, 0.0), G(P, 0.0);
        for (std::size_t t = 0; t < tasks; ++t) {
            for (std::size_t k = 0; k < P * P; ++k) A[k] += part_a[t][k];
            for (std::size_t k = 0; k < P; ++k) G[k] += part_g[t][k];
        }
        bool accepted = false, done = false;
        for (int attempt = 0; attempt < kTries; ++attempt) {
            std::vector<double> damped = A, rhs(P);
            for (std::size_t p = 0; p < P; ++p) {
                // Damping scales with the diagonal, shortening steps as lambda grows. The small
                // floors keep the diagonal positive for unknowns without slope, such as the held
                // reference angles, whose right side is 0 and whose step is therefore 0.
                damped[p * P + p] = A[p * P + p] + lambda * std::max(A[p * P + p], 1e-9) + 1e-12;
                rhs[p] = -G[p];
            }
            const auto delta = linalg::solve(damped, rhs, P);
            if (!delta) {
                lambda *= 10.0;
                continue;
            }
            Cameras trial = cur;
            for (std::size_t k = 0; k < trial.size(); ++k) {
                if (!trial[k]) continue;
                const std::size_t p = 4 * block[k];
                if (k != reference) {
                    const Vec3 w{(*delta)[p], (*delta)[p + 1], (*delta)[p + 2]};
                    const double theta = length(w);
                    Mat3 d;
                    // A rotation vector this short has no usable axis, so the first-order matrix
                    // is used; longer ones go through the Rodrigues formula below.
                    if (theta < 1e-12) {
                        d = Mat3{{{1, -w[2], w[1]}, {w[2], 1, -w[0]}, {-w[1], w[0], 1}}};
                    } else {
                        const Vec3 u = scaled(w, 1.0 / theta);
                        const double c = std::cos(theta), s = std::sin(theta);
                        const Mat3 kx{{{0, -u[2], u[1]}, {u[2], 0, -u[0]}, {-u[1], u[0], 0}}};
                        for (int r = 0; r < 3; ++r)
                            for (int q = 0; q < 3; ++q)
                                d[r][q] = (r == q ? c : 0.0) + s * kx[r][q] + (1.0 - c) * u[r] * u[q];
                    }
                    // Repeated products drift away from a true rotation through rounding, and
                    // residual relies on the transpose being the inverse.
                    trial[k]->rotation = linalg::orthonormalize(mul(d, trial[k]->rotation));
                }
                trial[k]->focal = std::max(trial[k]->focal + (*delta)[p + 3], kMinFocal);
            }
            const double trial_cost = cost_and_rms(trial, obs).first;
            // A NaN cost also fails this test, so a broken step is never kept. With no
            // observations the cost is 0 and cannot fall, so the loop ends in its first iteration.
            if (trial_cost < cost) {
                const double rel = (cost - trial_cost) / std::max(cost, 1e-300);
                cur = std::move(trial);
                cost = trial_cost;
                accepted = true;
                // A useful step lowers the damping for the next iteration; a step gaining no more
                // than one part in 10⁹ is kept but ends the refinement.
                if (rel > kMinImprovement)
                    lambda = std::max(0.3 * lambda, 1e-9);
                else
                    done = true;
                break;
            }
            lambda *= 10.0;
        }
        // Ten rejected attempts in a row also end it, with the last accepted cameras in cur.
        if (!accepted || done) break;
    }
    out.rms_after = cost_and_rms(cur, obs).second;
    out.cameras = std::move(cur);
    return out;
}

// Finds an up direction shared by the cameras and makes it the world's y axis. A lone camera ends
// up with the identity rotation.
void straighten(Cameras& cameras) {
    std::vector<double> m(9, 0.0);
    Mat3 sum{};
    std::size_t n = 0;
    for (const auto& c : cameras) {
        if (!c) continue;
        ++n;
        const auto& x = c->rotation[0];
        for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 3; ++q) {
                // Row 0 of a rotation is the camera's x axis in world coordinates. The direction
                // most nearly perpendicular to these axes belongs to the smallest eigenvalue of
                // this sum, which is read as the first one.
                m[r * 3 + q] += x[r] * x[q];
                sum[r][q] += c->rotation[r][q];
            }
    }
    if (n == 0) return;
    const linalg::Eigen e = linalg::sym_eigen(m, 3);
    const double t = kFlatAxes * std::max(e.values[0] + e.values[1] + e.values[2], 1e-12);
    Vec3 u{e.vectors[0][0], e.vectors[0][1], e.vectors[0][2]};
    // When the x axes are almost parallel, a whole plane is perpendicular to them and the
    // eigenvector is arbitrary. The mean y axis, freed of its part along the mean x axis, is used
    // instead. The eigenvalues sum to the camera count, so for 5 cameras the limit is 0.005.
    if (e.values[1] < t) {
        const Vec3 xbar = unit(Vec3{sum[0][0], sum[0][1], sum[0][2]});
        const Vec3 ybar = unit(Vec3{sum[1][0], sum[1][1], sum[1][2]});
        const double k = dot(xbar, ybar);
        u = unit(Vec3{ybar[0] - k * xbar[0], ybar[1] - k * xbar[1], ybar[2] - k * xbar[2]});
    }
    // An eigenvector's sign is arbitrary; following the summed y axes keeps the panorama from
    // being turned upside down.
    if (dot(u, Vec3{sum[1][0], sum[1][1], sum[1][2]}) < 0.0) u = scaled(u, -1.0);
    Vec3 f = unit(Vec3{sum[2][0], sum[2][1], sum[2][2]});
    // Removes the part of the mean viewing direction along u, so that x, u and f form a
    // right-handed orthogonal frame.
    const double k = dot(f, u);
    f = unit(Vec3{f[0] - k * u[0], f[1] - k * u[1], f[2] - k * u[2]});
    const Vec3 x{u[1] * f[2] - u[2] * f[1], u[2] * f[0] - u[0] * f[2], u[0] * f[1] - u[1] * f[0]};
    const Mat3 g{{x, u, f}};
    const Mat3 gt = linalg::transpose3(g);
    // Multiplying from the right changes only the world frame: in the product of one rotation and
    // another's transpose, gt cancels out.
    for (auto& c : cameras)
        if (c) c->rotation = mul(c->rotation, gt);
}

}  // namespace vm::merge::pano::camera

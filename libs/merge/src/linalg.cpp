/*
 * Small dense linear algebra on doubles: a solver for n × n systems, eigenvectors of symmetric
 * matrices, and helpers for 3 × 3 matrices including the nearest orthonormal one. Matrices of size
 * n are flat vectors stored row by row, so element (r, c) is at r * n + c. Input that cannot be
 * solved or orthonormalised is reported as an empty optional or replaced with the identity, and
 * iterative methods have fixed step limits.
 */
#include <algorithm>
#include <cmath>
#include <compare>
#include <merge/linalg.hpp>
#include <numeric>
#include <utility>

namespace vm::merge::linalg {

namespace {

constexpr double kTiny = 1e-300;
constexpr int kMaxSweeps = 100;
constexpr double kOffTolerance = 1e-24;
constexpr int kPolarSteps = 20;

// Rejects NaN, infinity and values so close to zero that dividing by them could overflow.
bool usable_pivot(double p) {
    return std::isfinite(p) && std::fabs(p) >= kTiny;
}

// The cofactor matrix of m.
Mat3 cofactors(const Mat3& m) {
    // The signs are already folded into the order of the products, so dividing by the determinant
    // gives the inverse transpose directly.
    Mat3 c{};
    c[0][0] = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    c[0][1] = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    c[0][2] = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    c[1][0] = m[0][2] * m[2][1] - m[0][1] * m[2][2];
    c[1][1] = m[0][0] * m[2][2] - m[0][2] * m[2][0];
    c[1][2] = m[0][1] * m[2][0] - m[0][0] * m[2][1];
    c[2][0] = m[0][1] * m[1][2] - m[0][2] * m[1][1];
    c[2][1] = m[0][2] * m[1][0] - m[0][0] * m[1][2];
    c[2][2] = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    return c;
}

// Expansion along the first row; c must be the cofactor matrix of this same m.
double det_first_row(const Mat3& m, const Mat3& c) {
    return m[0][0] * c[0][0] + m[0][1] * c[0][1] + m[0][2] * c[0][2];
}

Mat3 identity3() {
    return Mat3{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
}

}  // namespace

// Gaussian elimination with row swaps, then back substitution. Both a and b are overwritten, so a
// caller that needs them again must keep copies. A singular matrix or a non-finite result gives no
// value.
std::optional<std::vector<double>> solve(std::vector<double>& a, std::vector<double>& b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        // Choosing the largest entry keeps the factors at 1 or below, which limits rounding error,
        // and handles a zero on the diagonal: 0x + y = 3 with 2x + 0y = 4 is swapped and gives x =
        // 2, y = 3. Ties go to the lower row.
        std::size_t best = i;
        for (std::size_t r = i + 1; r < n; ++r)
            if (std::fabs(a[r * n + i]) >= std::fabs(a[best * n + i])) best = r;
        if (!usable_pivot(a[best * n + i])) return std::nullopt;
        if (best != i) {
            std::swap_ranges(a.begin() + static_cast<std::ptrdiff_t>(i * n),
                             a.begin() + static_cast<std::ptrdiff_t>((i + 1) * n),
                             a.begin() + static_cast<std::ptrdiff_t>(best * n));
            std::swap(b[i], b[best]);
        }
        const double* pivot_row = a.data() + i * n;
        for (std::size_t r = i + 1; r < n; ++r) {
            double* row = a.data() + r * n;
            const double f = row[i] / pivot_row[i];
            if (f == 0.0) continue;
            for (std::size_t c = i; c < n; ++c) row[c] -= pivot_row[c] * f;
            b[r] -= f * b[i];
        }
    }
    std::vector<double> x(n, 0.0);
    for (std::size_t k = n; k-- > 0;) {
        // Negative zero is the true neutral element of IEEE addition: adding −0.0 to it keeps
        // −0.0, where a start of 0.0 would not.
        double s = -0.0;
        for (std::size_t c = k + 1; c < n; ++c) s += a[k * n + c] * x[c];
        x[k] = (b[k] - s) / a[k * n + k];
    }
    if (!std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); })) return std::nullopt;
    return x;
}

// Cyclic Jacobi method: each rotation zeroes one off-diagonal pair, and sweeps repeat until the
// rest is negligible or the limit is reached. The input must be symmetric. For rows (2, 1) and (1,
// 2), theta is 0 and t is 1, and a single rotation leaves the eigenvalues 1 and 3.
Eigen sym_eigen(const std::vector<double>& input, std::size_t n) {
    std::vector<double> a(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n * n));
    std::vector<double> v(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) v[i * n + i] = 1.0;
    for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
        double off = 0.0, diag = 0.0;
        for (std::size_t r = 0; r < n; ++r)
            for (std::size_t c = 0; c < n; ++c) {
                const double e = a[r * n + c];
                if (r == c)
                    diag += e * e;
                else
                    off += e * e;
            }
        // Both sums are of squares, so 1e-24 corresponds to a ratio of 1e-12 in size. The floor on
        // diag lets a zero matrix stop at once.
        if (off <= kOffTolerance * std::max(diag, kTiny)) break;
        for (std::size_t p = 0; p + 1 < n; ++p)
            for (std::size_t q = p + 1; q < n; ++q) {
                const double apq = a[p * n + q];
                if (std::fabs(apq) < kTiny) continue;
                const double theta = (a[q * n + q] - a[p * n + p]) / (2.0 * apq);
                double t = 1.0;
                if (theta != 0.0) {
                    const double sign = std::isnan(theta) ? theta : (theta > 0.0 ? 1.0 : -1.0);
                    // The smaller root of the rotation equation keeps the angle within 45 degrees,
                    // which makes the sweeps converge. Theta of zero is handled by the start value
                    // 1, as it has no sign.
                    t = sign / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                }
                const double c = 1.0 / std::sqrt(t * t + 1.0);
                const double s = t * c;
                // Columns first, then rows: both sides must be rotated for the matrix to stay
                // symmetric and keep its eigenvalues.
                for (std::size_t k = 0; k < n; ++k) {
                    const double kp = a[k * n + p], kq = a[k * n + q];
                    a[k * n + p] = c * kp - s * kq;
                    a[k * n + q] = s * kp + c * kq;
                }
                for (std::size_t k = 0; k < n; ++k) {
                    const double pk = a[p * n + k], qk = a[q * n + k];
                    a[p * n + k] = c * pk - s * qk;
                    a[q * n + k] = s * pk + c * qk;
                }
                // Accumulates the rotations on the column side alone, so column k of v ends as the
                // eigenvector for diagonal entry k.
                for (std::size_t k = 0; k < n; ++k) {
                    const double kp = v[k * n + p], kq = v[k * n + q];
                    v[k * n + p] = c * kp - s * kq;
                    v[k * n + q] = s * kp + c * kq;
                }
            }
    }
    std::vector<std::size_t> idx(n);
    std::iota(idx.begin(), idx.end(), std::size_t{0});
    // Ascending, so the smallest eigenvalue and its vector come first; vectors are picked through
    // the same index to stay paired.
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t i, std::size_t j) {
        return std::strong_order(a[i * n + i], a[j * n + j]) < 0;
    });
    Eigen out;
    out.values.reserve(n);
    out.vectors.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        out.values.push_back(a[idx[k] * n + idx[k]]);
        std::vector<double> vec(n);
        for (std::size_t r = 0; r < n; ++r) vec[r] = v[r * n + idx[k]];
        out.vectors.push_back(std::move(vec));
    }
    return out;
}

// Newton iteration for the polar decomposition: averaging m with its inverse transpose drives each
// singular value to 1, for example 2, 1.25, 1.025, 1.0003. A determinant that is nearly zero or
// not finite yields the identity.
Mat3 orthonormalize(Mat3 m) {
    for (int step = 0; step < kPolarSteps; ++step) {
        const Mat3 c = cofactors(m);
        const double det = det_first_row(m, c);
        if (!std::isfinite(det) || std::fabs(det) < kTiny) return identity3();
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) m[r][k] = 0.5 * (m[r][k] + c[r][k] / det);
    }
    // The iteration preserves the determinant's sign, so a mirrored input ends as a reflection;
    // negating the third column turns it into a proper rotation.
    if (det_first_row(m, cofactors(m)) < 0.0)
        for (int r = 0; r < 3; ++r) m[r][2] = -m[r][2];
    return m;
}

Vec3 apply3(const Mat3& m, const Vec3& v) {
    Vec3 out{};
    for (int r = 0; r < 3; ++r) out[r] = (m[r][0] * v[0] + m[r][1] * v[1]) + m[r][2] * v[2];
    return out;
}

// For an orthonormal matrix, such as orthonormalize returns, this is also the inverse.
Mat3 transpose3(const Mat3& m) {
    Mat3 t{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) t[r][c] = m[c][r];
    return t;
}

}  // namespace vm::merge::linalg

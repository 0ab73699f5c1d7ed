#pragma once
// The few dense linear-algebra routines of the merge: a linear solver, a symmetric eigen-solver, the
// nearest rotation of a 3 × 3 matrix and two 3 × 3 helpers. All in double precision on one thread.

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace vm::merge::linalg {

using Mat3 = std::array<std::array<double, 3>, 3>;
using Vec3 = std::array<double, 3>;

// The solution of A·x = b by Gaussian elimination with partial pivoting (ties go to the later row).
// A is n·n row-major and is overwritten, as is b. Nothing when a pivot is below 1e-300 in magnitude or
// not finite, or when a component of the solution is not finite.
std::optional<std::vector<double>> solve(std::vector<double>& a, std::vector<double>& b, std::size_t n);

struct Eigen {
    std::vector<double> values;                // ascending (IEEE total order, ties in index order)
    std::vector<std::vector<double>> vectors;  // vector k belongs to value k
};

// Eigenvalues and eigenvectors of a symmetric n·n row-major matrix by cyclic Jacobi rotations (at most
// 100 sweeps).
Eigen sym_eigen(const std::vector<double>& a, std::size_t n);

// The nearest proper rotation by 20 Newton steps of the polar decomposition; the identity when the
// matrix is singular or not finite at any step.
Mat3 orthonormalize(Mat3 m);

Vec3 apply3(const Mat3& m, const Vec3& v);
Mat3 transpose3(const Mat3& m);

}  // namespace vm::merge::linalg

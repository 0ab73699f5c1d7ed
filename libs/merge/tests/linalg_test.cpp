/*
 * Checks the small linear algebra routines of the merge code: the linear solver, the symmetric
 * eigen decomposition, and the 3 × 3 helpers for rotations. Inputs are small enough to work out by
 * hand, so most results are compared exactly; where rounding enters, a property such as A·v = λ·v
 * or orthonormal columns is tested within a tolerance. Singular, non-finite and empty inputs are
 * covered too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <merge/linalg.hpp>

namespace vm::merge::linalg {
namespace {

TEST(MergeLinalg, SolveTable) {
    const double inf = std::numeric_limits<double>::infinity();
    // Matrices are row by row. In the overflow case 1e200 / 1e-200 exceeds the range of a double,
    // so no solution is expected; the row swap case reads y = 3 and 2x = 4.
    const struct {
        const char* what;
        std::vector<double> a, b;
        std::size_t n;
        std::optional<std::vector<double>> x;
    } cases[] = {
        {"1x1", {4.0}, {2.0}, 1, std::vector<double>{0.5}},
        {"1x1 pivot below 1e-300", {1e-301}, {1.0}, 1, std::nullopt},
        {"zero column on and below the diagonal",
         {1.0, 2.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
         {1.0, 0.0, 0.0},
         3,
         std::nullopt},
        {"non-finite pivot", {inf}, {1.0}, 1, std::nullopt},
        {"solution overflows", {1e-200, 0.0, 0.0, 1.0}, {1e200, 1.0}, 2, std::nullopt},
        {"empty", {}, {}, 0, std::vector<double>{}},
        {"2x2 with a row swap", {0.0, 1.0, 2.0, 0.0}, {3.0, 4.0}, 2, std::vector<double>{2.0, 3.0}},
    };
    // Each case is copied because solve works inside the vectors it is given, as the pivot test
    // below relies on, and the table is const.
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(solve(c.a, c.b, c.n), c.x);
    }
}

TEST(MergeLinalg, SolvePivotTieGoesToTheLaterRow) {
    // Both rows have |A[r][0]| = 2: the later row (−2) is the pivot, so after elimination the first row
    // of A holds it.
    std::vector<double> a{2.0, 1.0, -2.0, 3.0};
    // The system 2x + y = 3, −2x + 3y = 1 has the solution (1, 1) whichever row is the pivot, so
    // only a[0] reveals the choice.
    std::vector<double> b{3.0, 1.0};
    const auto x = solve(a, b, 2);
    ASSERT_TRUE(x);
    EXPECT_DOUBLE_EQ(a[0], -2.0);
    EXPECT_DOUBLE_EQ((*x)[0], 1.0);
    EXPECT_DOUBLE_EQ((*x)[1], 1.0);
}

TEST(MergeLinalg, EigenOfDiagonalRepeatedAndEmpty) {
    // Eigenvalues come out ascending and vectors[k] belongs to values[k]: the diagonal 3, 1, 2 is
    // reordered to axes 1, 2, 0.
    const Eigen d = sym_eigen({3.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 2.0}, 3);
    EXPECT_EQ(d.values, (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(d.vectors[0], (std::vector<double>{0.0, 1.0, 0.0}));
    EXPECT_EQ(d.vectors[1], (std::vector<double>{0.0, 0.0, 1.0}));
    EXPECT_EQ(d.vectors[2], (std::vector<double>{1.0, 0.0, 0.0}));

    // Equal eigenvalues keep their axes in the original order.
    const Eigen same = sym_eigen({5.0, 0.0, 0.0, 5.0}, 2);
    EXPECT_EQ(same.vectors[0], (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(same.vectors[1], (std::vector<double>{0.0, 1.0}));

    const Eigen none = sym_eigen({}, 0);
    EXPECT_TRUE(none.values.empty());
    EXPECT_TRUE(none.vectors.empty());
}

TEST(MergeLinalg, EigenOfAFullMatrixSatisfiesAv) {
    const std::vector<double> a{4.0, 1.0, 2.0, 1.0, 3.0, 0.5, 2.0, 0.5, 1.0};
    const Eigen e = sym_eigen(a, 3);
    ASSERT_TRUE(std::is_sorted(e.values.begin(), e.values.end()));
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t r = 0; r < 3; ++r) {
            // Row r of A·v, to be compared with the same entry of λ·v.
            double av = 0.0;
            for (std::size_t c = 0; c < 3; ++c) av += a[r * 3 + c] * e.vectors[k][c];
            EXPECT_NEAR(av, e.values[k] * e.vectors[k][r], 1e-12);
        }
}

TEST(MergeLinalg, Orthonormalize) {
    const double c = std::cos(0.3), s = std::sin(0.3);
    const Mat3 rotation{{{c, -s, 0.0}, {s, c, 0.0}, {0.0, 0.0, 1.0}}};
    const Mat3 r = orthonormalize(rotation);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(r[i][j], rotation[i][j], 1e-15);

    const Mat3 identity{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
    // The second row is twice the first, so the rows span no full basis and the identity is the
    // expected fallback.
    EXPECT_EQ(orthonormalize(Mat3{{{1.0, 2.0, 3.0}, {2.0, 4.0, 6.0}, {0.0, 1.0, 1.0}}}), identity);

    // Its columns are orthonormal but the determinant is −1, so it is no rotation and also falls
    // back to the identity.
    const Mat3 reflection{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, -1.0}}};
    EXPECT_EQ(orthonormalize(reflection), identity);

    const Mat3 noisy{{{1.02, 0.01, 0.0}, {-0.01, 0.98, 0.02}, {0.0, -0.02, 1.01}}};
    const Mat3 q = orthonormalize(noisy);
    const Mat3 qt = transpose3(q);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // qt[j][r] is q[r][j], so this is the dot product of columns i and j: 1 on the
            // diagonal, 0 elsewhere.
            const double dot = q[0][i] * qt[j][0] + q[1][i] * qt[j][1] + q[2][i] * qt[j][2];
            EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-12);
        }
}

TEST(MergeLinalg, Apply3AndTranspose3) {
    const Mat3 identity{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
    EXPECT_EQ(apply3(identity, Vec3{1.5, -2.0, 3.0}), (Vec3{1.5, -2.0, 3.0}));
    const Mat3 m{{{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}, {7.0, 8.0, 9.0}}};
    EXPECT_EQ(apply3(m, Vec3{1.0, 0.0, -1.0}), (Vec3{-2.0, -2.0, -2.0}));
    // Entry [0][2] of the transpose is m[2][0], which is 7, where m[0][2] is 3.
    EXPECT_EQ(transpose3(m)[0][2], 7.0);
    EXPECT_EQ(transpose3(transpose3(m)), m);
}

}  // namespace
}  // namespace vm::merge::linalg

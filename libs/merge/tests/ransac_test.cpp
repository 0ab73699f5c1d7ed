/*
 * Fits motion models to point pairs whose true mapping is known, and checks the recovered mapping,
 * the inlier count and the refusals. Points come from a fixed arithmetic pattern and are sent
 * through a chosen homography, some then being spoiled on purpose. The seeds are fixed, so a run
 * repeats exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <merge/ransac.hpp>
#include <merge_testkit.hpp>
#include <vector>

namespace vm::merge::ransac {
namespace {

using geom::Homography;
using geom::Point;

// A grid of points spread over a 400 × 300 area.
std::vector<Point> grid(std::size_t n) {
    // 37 shares no factor with 360, so x does not repeat for the first 360 points and no two
    // points coincide. x stays within 20 to 379 and y within 15 to 284.
    std::vector<Point> out;
    for (std::size_t k = 0; k < n; ++k)
        out.push_back(
            {20.0 + static_cast<double>((k * 37) % 360), 15.0 + static_cast<double>((k * 53) % 270)});
    return out;
}

std::vector<Point> mapped(const Homography& h, const std::vector<Point>& pts) {
    std::vector<Point> out;
    for (const Point p : pts) out.push_back(h.apply(p));
    return out;
}

TEST(MergeRansac, GeneratorSequenceForSeedOne) {
    Rng rng(1);
    std::vector<std::size_t> drawn;
    for (int k = 0; k < 8; ++k) drawn.push_back(rng.index(100));
    // Pins the generator itself. Another sequence would draw other samples, and results for a
    // given seed would change.
    EXPECT_EQ(drawn, (std::vector<std::size_t>{79, 38, 59, 44, 97, 15, 12, 85}));
}

TEST(MergeRansac, AdaptiveBudgets) {
    // These values fit ln 0.001 / ln(1 − wˢ), rounded up, with inlier share w and sample size s.
    // For w = 0.5 and four points, 6.908 / 0.0645 is 107.03, giving 108; two points give 25.
    EXPECT_EQ(adaptive_budget(0.5, MotionModel::Homography), 108u);
    EXPECT_EQ(adaptive_budget(0.5, MotionModel::Similarity), 25u);
    EXPECT_EQ(adaptive_budget(0.5, MotionModel::Translation), 16u);  // 10, raised to 16
    EXPECT_EQ(adaptive_budget(0.3, MotionModel::Homography), 850u);
    // When all pairs already agree no further draws are needed, and the minimum of 16 does not
    // apply.
    EXPECT_EQ(adaptive_budget(1.0, MotionModel::Homography), 0u);
}

TEST(MergeRansac, TooFewCorrespondences) {
    const auto src = grid(3);
    // A single pair would settle a shift, yet three pairs must still be refused here.
    EXPECT_FALSE(ransac(MotionModel::Translation, src, src, 1.5, 5, 1));
}

TEST(MergeRansac, PureShiftIsExact) {
    const auto src = grid(50);
    const Homography shift{{1.0, 0.0, 7.25, 0.0, 1.0, -3.5, 0.0, 0.0, 1.0}};
    const auto fit = ransac(MotionModel::Translation, src, mapped(shift, src), 1.5, 5, 1);
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->inliers.size(), 50u);
    // The matrix is stored row by row, so h[2] and h[5] hold the shift in x and y.
    EXPECT_NEAR(fit->homography.h[2], 7.25, 1e-12);
    EXPECT_NEAR(fit->homography.h[5], -3.5, 1e-12);
    EXPECT_NEAR(fit->rms, 0.0, 1e-12);
}

TEST(MergeRansac, ModelsRecoveredDespiteOutliers) {
    const auto src = grid(120);
    const struct {
        MotionModel model;
        Homography truth;
    } cases[] = {
        {MotionModel::Similarity, testkit::similarity(2.0, 1.01, 200, 150, 4.0, -6.0)},
        {MotionModel::Homography, Homography{{1.01, 0.02, 5.0, -0.01, 0.99, -3.0, 2e-5, -1e-5, 1.0}}},
    };
    for (const auto& c : cases) {
        auto dst = mapped(c.truth, src);
        // Every third correspondence is wrong.
        for (std::size_t k = 0; k < dst.size(); k += 3) dst[k] = {dst[k].y, dst[k].x + 40.0};
        const auto fit = ransac(c.model, src, dst, 1.5, 8, 7);
        ASSERT_TRUE(fit);
        // Indices 0, 3, … 117 were spoiled, which is 40 of 120, so exactly the other 80 must be
        // found.
        EXPECT_EQ(fit->inliers.size(), 80u);
        EXPECT_LT(testkit::corner_error(fit->homography, c.truth, 400, 300), 1e-6);
        EXPECT_LT(fit->rms, 1e-6);
    }
}

TEST(MergeRansac, DegenerateAndSingularSamples) {
    // The third point is only 0.001 off the line through the first two. Nearly collinear triples
    // must be rejected too, not just exact ones.
    EXPECT_TRUE(degenerate({Point{0, 0}, Point{10, 0}, Point{20, 0.001}, Point{5, 30}}));
    EXPECT_FALSE(degenerate({Point{0, 0}, Point{10, 0}, Point{10, 10}, Point{0, 10}}));
    // A point given twice: the triple is collinear.
    EXPECT_TRUE(degenerate({Point{0, 0}, Point{0, 0}, Point{10, 10}, Point{0, 10}}));

    // Two equal points fix neither a scale nor an angle, and a homography needs four points.
    const std::vector<Point> same{{3, 4}, {3, 4}};
    EXPECT_FALSE(fit_model(MotionModel::Similarity, same, same));
    EXPECT_FALSE(fit_model(MotionModel::Homography, same, same));
}

TEST(MergeRansac, DltRejectsAMapSendingTheOriginToInfinity) {
    // h(x, y) = (x, y) / (x − 0 · y + 0): the source origin maps to infinity, so H22 is zero.
    const Homography truth{{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 1.0, 0.0, 0.0}};
    // No x is zero here, so the mapped points stay finite: (2, 5) goes to (1, 2.5). Only the
    // source origin is sent to infinity.
    const std::vector<Point> src{{1, 1}, {2, 5}, {4, 2}, {3, 3}, {5, 7}, {6, 1}};
    EXPECT_FALSE(dlt(src, mapped(truth, src), src.size()));
}

}  // namespace
}  // namespace vm::merge::ransac

#pragma once
// Robust fitting of a plane transform (translation, similarity or homography) to point
// correspondences that hold wrong matches: seeded random sampling, an adaptive iteration budget and a
// least-squares refit of the winner.

#include <array>
#include <cstdint>
#include <geom/homography.hpp>
#include <geom/types.hpp>
#include <optional>
#include <span>
#include <vector>

namespace vm::merge::ransac {

// The models with their minimal sample sizes 1, 2 and 4.
enum class MotionModel : std::uint8_t { Translation, Similarity, Homography };

std::size_t sample_size(MotionModel m);

struct Fit {
    std::vector<std::uint32_t> inliers;  // ascending
    geom::Homography homography;         // source → target
    double rms = 0.0;                    // of the inliers, in the points' units
};

// xorshift64* over one 64-bit state, seeded by seed XOR the golden-ratio constant (0 becomes 1).
class Rng {
  public:
    explicit Rng(std::uint64_t seed);
    // The next index in 0 … n − 1; n must not be 0.
    std::size_t index(std::size_t n);

  private:
    std::uint64_t state_;
};

// The iteration budget once a fraction w of the pairs are inliers: ⌈ln 0.001 / ln(1 − w^s)⌉, at least
// 16; 0 when every sample is certain to fit (1 − w^s ≤ 1e-12).
std::size_t adaptive_budget(double inlier_ratio, MotionModel model);

// Only the first min(|source|, |target|) pairs are used. Nothing when too few pairs, no model found
// in the budget, or a best or final inlier set below max(min_inliers, sample size).
std::optional<Fit> ransac(MotionModel model, std::span<const geom::Point> source,
                          std::span<const geom::Point> target, double threshold, std::size_t min_inliers,
                          std::uint64_t seed);

// The least-squares model of all given pairs; nothing when there are too few or they are degenerate.
std::optional<geom::Homography> fit_model(MotionModel model, std::span<const geom::Point> source,
                                          std::span<const geom::Point> target);

// The normalised direct linear transform of the first n pairs (n ≥ 4).
std::optional<geom::Homography> dlt(std::span<const geom::Point> source, std::span<const geom::Point> target,
                                    std::size_t n);

// True when any three of the four points are nearly collinear.
bool degenerate(const std::array<geom::Point, 4>& p);

}  // namespace vm::merge::ransac

/*
 * Registers one frame against a reference and resamples it to match. work_image reduces a frame to
 * a gamma-encoded grey picture and records its scale, and median_luma gives a brightness figure
 * from unclipped samples. align_pair fits three motion models to feature matches in reduced-scale
 * pixels, drops the ones plausible rejects and converts the winner to full-frame pixels. The
 * homography it returns runs from reference to frame, the direction warp needs, because warp looks
 * up a source position for an output pixel.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <merge/align.hpp>
#include <merge/matching.hpp>
#include <merge/ransac.hpp>
#include <raster/par_rows.hpp>
#include <raster/resample.hpp>

namespace vm::merge::align {

using geom::Homography;
using geom::Point;
using raster::GrayF;
using raster::RgbF;

namespace {

constexpr float kWeightR = 0.25f, kWeightG = 0.6f, kWeightB = 0.15f;
constexpr float kInverseGamma = 1.0f / 2.2f;
constexpr std::uint64_t kMedianSamples = 100'000;
constexpr float kClipFraction = 0.98f;
constexpr float kMinMedian = 1e-6f;
constexpr float kMatchRatio = 0.8f;
constexpr double kInlierThreshold = 1.5;
constexpr double kCornerTolerance = 0.12;
constexpr double kNearlyBest = 0.97;
constexpr double kMinAreaRatio = 0.8;
constexpr double kMaxAreaRatio = 1.25;

struct Candidate {
    ransac::MotionModel model;
    std::size_t min_inliers;
    const char* name;
};
// The order matters: align_pair takes the first entry that is good enough, so the models run from
// the fewest free parameters to the most (2, 4, 8), and the more flexible ones must gather more
// inliers.
constexpr std::array<Candidate, 3> kCandidates{{{ransac::MotionModel::Translation, 5, "translation"},
                                                {ransac::MotionModel::Similarity, 8, "similarity"},
                                                {ransac::MotionModel::Homography, 16, "homography"}}};

}  // namespace

WorkImage work_image(const raster::Image<RgbF>& frame, std::uint64_t max_edge, float gain) {
    const raster::Image<RgbF> reduced =
        std::max(frame.width, frame.height) > max_edge
            ? raster::resample::fit(frame, max_edge, max_edge, raster::resample::ResampleFilter::Box)
            : frame;
    WorkImage out;
    out.image = reduced.map([gain](const RgbF& p) {
        // The clamp has to come before the power, since a negative base with a fractional exponent
        // gives NaN.
        const float v = std::clamp((kWeightR * p.r + kWeightG * p.g + kWeightB * p.b) * gain, 0.0f, 1.0f);
        return std::pow(v, kInverseGamma);
    });
    out.scale = static_cast<double>(reduced.width) / static_cast<double>(frame.width);
    return out;
}

float median_luma(const raster::Image<RgbF>& frame, float clip) {
    const std::size_t count = frame.pixels.size();
    // A frame of 24,000,000 pixels gives step 240 and 100,000 samples; below 200,000 pixels the
    // step is 1 and no pixel is skipped.
    const std::size_t step = std::max<std::size_t>(count / kMedianSamples, 1);
    const float limit = kClipFraction * clip;
    std::vector<float> luma;
    luma.reserve(count / step + 1);
    for (std::size_t k = 0; k < count; k += step) {
        const RgbF p = frame.pixels[k];
        if (!(std::max({p.r, p.g, p.b}) < limit)) continue;
        luma.push_back(kWeightR * p.r + kWeightG * p.g + kWeightB * p.b);
    }
    // With no sample below the limit, or an empty frame, the clip level itself serves as the
    // median.
    if (luma.empty()) return clip;
    std::sort(luma.begin(), luma.end());
    return std::max(luma[luma.size() / 2], kMinMedian);
}

// Accepts a homography only if it moves no corner further than tolerance times the diagonal and
// keeps the area within 0.8 (inclusive) to 1.25 (exclusive) of the original. For 1500 × 1000 and a
// tolerance of 0.12 the reach is about 216 pixels.
bool plausible(const Homography& h, double width, double height, double tolerance) {
    const std::array<Point, 4> corners{Point{0.0, 0.0}, Point{width, 0.0}, Point{width, height},
                                       Point{0.0, height}};
    const double reach = tolerance * std::sqrt(width * width + height * height);
    std::array<Point, 4> mapped{};
    for (std::size_t k = 0; k < corners.size(); ++k) {
        mapped[k] = h.apply(corners[k]);
        if (!std::isfinite(mapped[k].x) || !std::isfinite(mapped[k].y)) return false;
        if (Point::dist(mapped[k], corners[k]) > reach) return false;
    }
    double twice_area = 0.0;
    for (std::size_t k = 0; k < mapped.size(); ++k) {
        const Point a = mapped[k], b = mapped[(k + 1) % mapped.size()];
        twice_area += a.x * b.y - b.x * a.y;
    }
    // The shoelace sum is signed by the corner order, hence the absolute value. Shrinking both
    // sides by 5% gives 0.9025 and passes; by 11% gives 0.7921 and fails.
    const double ratio = std::fabs(twice_area) / 2.0 / (width * height);
    return ratio >= kMinAreaRatio && ratio < kMaxAreaRatio;
}

// The width and height are those of the full frame, while the keypoints are in working pixels;
// scale is working size over full size and must not be 0.
Alignment align_pair(const features::Features& reference, const features::Features& frame,
                     std::uint64_t width, std::uint64_t height, std::uint64_t seed, double scale) {
    const auto matches = features::match_features(reference, frame, kMatchRatio);
    std::vector<Point> source, target;
    source.reserve(matches.size());
    target.reserve(matches.size());
    for (const auto& [i, j] : matches) {
        source.push_back({reference.keypoints[i].x, reference.keypoints[i].y});
        target.push_back({frame.keypoints[j].x, frame.keypoints[j].y});
    }
    struct Found {
        const Candidate* candidate;
        ransac::Fit fit;
    };
    std::vector<Found> found;
    const double ww = static_cast<double>(width) * scale, wh = static_cast<double>(height) * scale;
    for (const Candidate& c : kCandidates) {
        auto fit = ransac::ransac(c.model, source, target, kInlierThreshold, c.min_inliers, seed);
        if (fit && plausible(fit->homography, ww, wh, kCornerTolerance))
            found.push_back({&c, std::move(*fit)});
    }
    if (found.empty()) return {};
    std::size_t best = 0;
    for (const auto& f : found) best = std::max(best, f.fit.inliers.size());
    // Prefers the simplest model that explains nearly as many matches as the best one. With a best
    // count of 200 the bar is 194, so a translation with 195 inliers beats a homography with 200.
    const auto chosen = std::find_if(found.begin(), found.end(), [&](const Found& f) {
        return static_cast<double>(f.fit.inliers.size()) >= kNearlyBest * static_cast<double>(best);
    });
    Homography h = chosen->fit.homography;
    // Conjugates the homography with the scaling: offsets grow by 1 / scale, the perspective terms
    // shrink by scale and the 2 × 2 linear part stays. At scale 0.25 an offset of 10 working
    // pixels becomes 40.
    h.h[2] /= scale;
    h.h[5] /= scale;
    h.h[6] *= scale;
    h.h[7] *= scale;
    return {chosen->candidate->name, h, chosen->fit.inliers.size(), chosen->fit.rms / scale};
}

Warped warp(const raster::Image<RgbF>& frame, const Homography& h) {
    Warped out;
    const std::uint64_t w = frame.width, hgt = frame.height;
    // The identity is copied outright, so a frame that needs no movement is not softened by
    // interpolation.
    if (h == Homography::identity()) {
        out.image = frame;
        out.mask.assign(w * hgt, 1);
        return out;
    }
    out.image = raster::Image<RgbF>(w, hgt);
    out.mask.assign(w * hgt, 0);
    std::uint8_t* mask = out.mask.data();
    const float fw = static_cast<float>(w), fh = static_cast<float>(hgt);
    raster::par_rows(out.image.pixels.span(), w, [&](std::size_t y, std::span<RgbF> row) {
        for (std::size_t x = 0; x < row.size(); ++x) {
            // Pixel centres lie at half-integers, so the 0.5 must be added before mapping.
            const Point s = h.apply({static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5});
            const float sx = static_cast<float>(s.x), sy = static_cast<float>(s.y);
            // Written as a negated range test so that NaN coordinates are rejected too; a rejected
            // pixel keeps mask 0.
            if (!(sx >= 0.0f && sx <= fw && sy >= 0.0f && sy <= fh)) continue;
            row[x] = frame.sample_bilinear(sx, sy);
            mask[y * w + x] = 1;
        }
    });
    return out;
}

}  // namespace vm::merge::align

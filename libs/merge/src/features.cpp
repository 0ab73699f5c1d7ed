/*
 * Finds corners at several scales and describes each with a rotated patch of brightness samples.
 * detect builds a pyramid of halved images and runs describe_level on each; that calls harris for
 * corners, takes an angle from gradients, and samples the patch. The results are joined, ranked by
 * response and thinned by anms, so that the kept points are strong as well as spread out.
 * Positions are continuous, with pixel centres at .5, and keypoints are given in the coordinates
 * of the input image. Keypoints and descriptors are parallel lists, which each reordering has to
 * preserve.
 */
#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <merge/features.hpp>
#include <numeric>
#include <raster/blur.hpp>
#include <raster/par_for.hpp>
#include <raster/resample.hpp>

namespace vm::merge::features {

using raster::GrayF;
using Plane = raster::Image<GrayF>;

namespace {

constexpr std::size_t kMaxLevels = 4;
constexpr std::uint64_t kMinHalvingSide = 96;
constexpr std::uint64_t kMinLevelSide = 24;
constexpr std::uint64_t kMargin = 22;
constexpr float kPreBlur = 1.0f;
constexpr float kTensorBlur = 1.5f;
constexpr float kOrientBlur = 4.5f;
constexpr float kSampleBlur = 2.5f;
constexpr float kTinyTrace = 1e-12f;
constexpr std::size_t kThresholdStride = 7;
constexpr std::size_t kThresholdRank = 200;
constexpr float kThresholdFraction = 0.01f;
constexpr float kMinThreshold = 1e-7f;
constexpr float kTinyCurvature = 1e-12f;
constexpr float kMaxOffset = 0.5f;
constexpr int kGrid = 8;
constexpr float kGridSpacing = 5.0f;
constexpr float kGridCentre = 3.5f;
constexpr double kMinVariance = 1e-10;
constexpr std::size_t kCapFactor = 8;
constexpr std::size_t kMinCap = 64;
constexpr float kClearlyStronger = 0.9f;

// Bilinear sample at continuous (x, y), edge pixels repeated.
float sample_bilinear(const Plane& im, float x, float y) {
    // Pixel centres sit at .5, hence the shift: x = 2.25 gives u = 1.75, so pixel 1 weighs 0.25
    // and pixel 2 weighs 0.75.
    const float u = x - 0.5f, v = y - 0.5f;
    const float fu0 = std::floor(u), fv0 = std::floor(v);
    const auto i = static_cast<std::int64_t>(fu0);
    const auto j = static_cast<std::int64_t>(fv0);
    const float fu = u - fu0, fv = v - fv0;
    const float p00 = im.get_clamped(i, j), p10 = im.get_clamped(i + 1, j);
    const float p01 = im.get_clamped(i, j + 1), p11 = im.get_clamped(i + 1, j + 1);
    const float top = p00 + (p10 - p00) * fu;
    const float bottom = p01 + (p11 - p01) * fu;
    return top + (bottom - top) * fv;
}

// A parabola's vertex offset through three samples, within half a pixel.
float vertex_offset(float l, float c, float r) {
    // For samples 1, 4, 3 the curvature d is -4 and the offset 0.5 * (1 - 3) / -4 = 0.25, towards
    // the larger neighbour. Nearly flat samples have no clear vertex and return 0.
    const float d = l - 2.0f * c + r;
    if (!(std::fabs(d) > kTinyCurvature)) return 0.0f;
    return std::clamp(0.5f * (l - r) / d, -kMaxOffset, kMaxOffset);
}

// Sets the corner threshold relative to the image's own strong responses. Every seventh response
// is sampled, and the value about 0.5 percent from the top is used instead of the maximum, so a
// few extreme corners don't raise the bar. For 7000 pixels that is index 5 of 1000 samples; 1
// percent of it is the threshold, with kMinThreshold as the floor for flat images.
float threshold_of(const Plane& response) {
    std::vector<float> samples;
    samples.reserve(response.pixels.size() / kThresholdStride + 1);
    for (std::size_t k = 0; k < response.pixels.size(); k += kThresholdStride)
        samples.push_back(response.pixels[k]);
    if (samples.empty()) return kMinThreshold;
    // Descending. strong_order also ranks NaN, where a plain > would break the ordering that
    // std::sort requires.
    std::sort(samples.begin(), samples.end(), [](float a, float b) { return std::strong_order(a, b) > 0; });
    return std::max(kThresholdFraction * samples[samples.size() / kThresholdRank], kMinThreshold);
}

struct Level {
    std::vector<Keypoint> keypoints;
    std::vector<Descriptor> descriptors;
};

// Describes the corners of one pyramid level; index is its number of halvings. A corner is dropped
// when its patch leaves the image or is almost uniform, so the result can be shorter than the
// corner list.
Level describe_level(const Plane& level, std::uint8_t index) {
    Level out;
    if (level.width < kMinLevelSide || level.height < kMinLevelSide) return out;
    const std::vector<Corner> corners = harris(level);
    if (corners.empty()) return out;
    // The angle comes from a much smoother image than the samples do, so that fine detail near the
    // corner sways it less.
    const Plane orient = raster::blur::gaussian(level, kOrientBlur);
    const Plane sampled = raster::blur::gaussian(level, kSampleBlur);
    const auto [ox, oy] = gradients(orient);
    const float w = static_cast<float>(level.width), h = static_cast<float>(level.height);
    // Continuous coordinates scale without an offset: 10.5 at level 2 becomes 10.5 * 4 = 42 in the
    // input image.
    const float to_level0 = static_cast<float>(1u << index);
    for (const Corner& c : corners) {
        const auto px = std::min(static_cast<std::uint64_t>(std::floor(c.x)), level.width - 1);
        const auto py = std::min(static_cast<std::uint64_t>(std::floor(c.y)), level.height - 1);
        const float theta = std::atan2(oy.get(px, py), ox.get(px, py));
        const float cs = std::cos(theta), sn = std::sin(theta);
        Descriptor d{};
        bool inside = true;
        for (int i = 0; i < kGrid && inside; ++i)
            for (int j = 0; j < kGrid; ++j) {
                // Grid offsets run from -17.5 to 17.5 in steps of 5, then are turned by theta, so
                // the patch rotates with the image content.
                const float u = kGridSpacing * (static_cast<float>(j) - kGridCentre);
                const float v = kGridSpacing * (static_cast<float>(i) - kGridCentre);
                const float sx = c.x + cs * u - sn * v;
                const float sy = c.y + sn * u + cs * v;
                // kMargin alone doesn't guarantee this: a grid corner lies about 24.7 pixels from
                // the centre, more than the 22 of the margin, so a turned patch can stick out.
                if (!(sx >= 0.5f && sx <= w - 0.5f && sy >= 0.5f && sy <= h - 0.5f)) {
                    inside = false;
                    break;
                }
                // The index reaches 63, so a Descriptor must have 64 entries.
                d[static_cast<std::size_t>(kGrid * i + j)] = sample_bilinear(sampled, sx, sy);
            }
        if (!inside) continue;
        double sum = 0.0;
        for (const float s : d) sum += s;
        const double mean = sum / static_cast<double>(kDescriptorSize);
        double var = 0.0;
        for (const float s : d) var += (s - mean) * (s - mean);
        var /= static_cast<double>(kDescriptorSize);
        // A nearly uniform patch has nothing to match on, and dividing by its tiny deviation would
        // only magnify noise.
        if (var < kMinVariance) continue;
        const double sd = std::sqrt(var);
        // Zero mean and unit variance cancel a change of brightness or contrast: samples s and 2s
        // + 3 give the same descriptor.
        for (float& s : d) s = static_cast<float>((s - mean) / sd);
        out.keypoints.push_back({c.x * to_level0, c.y * to_level0, theta, c.response, index});
        out.descriptors.push_back(d);
    }
    return out;
}

}  // namespace

// Central differences, with the border pixel repeated. A row 1, 3, 7 gives 1, 3, 2: the end values
// are halved one-sided differences.
std::pair<Plane, Plane> gradients(const Plane& image) {
    const std::uint64_t w = image.width, h = image.height;
    auto gx = Plane::uninitialized(w, h);
    auto gy = Plane::uninitialized(w, h);
    // Must come before the loop, where w - 1 and h - 1 would wrap for an empty image.
    if (image.empty()) return {std::move(gx), std::move(gy)};
    const float* src = image.pixels.data();
    float* ydst = gy.pixels.data();
    raster::par_rows(gx.pixels.span(), w, [&](std::size_t y, std::span<float> row) {
        const float* mid = src + y * w;
        const float* up = src + (y == 0 ? 0 : y - 1) * w;
        const float* down = src + std::min<std::uint64_t>(y + 1, h - 1) * w;
        float* yrow = ydst + y * w;
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t left = x == 0 ? 0 : x - 1;
            const std::size_t right = std::min<std::size_t>(x + 1, w - 1);
            row[x] = 0.5f * (mid[right] - mid[left]);
            yrow[x] = 0.5f * (down[x] - up[x]);
        }
    });
    return {std::move(gx), std::move(gy)};
}

// Finds local peaks of a corner response, refined to a fraction of a pixel and listed in row
// order. Images under 45 pixels on either side return nothing, because the margin leaves no pixel
// to test.
std::vector<Corner> harris(const Plane& image) {
    const std::uint64_t w = image.width, h = image.height;
    if (image.empty()) return {};
    const Plane blurred = raster::blur::gaussian(image, kPreBlur);
    const auto [gx, gy] = gradients(blurred);
    const Plane sxx =
        raster::blur::gaussian(gx.zip_map(gx, [](float a, float b) { return a * b; }), kTensorBlur);
    const Plane syy =
        raster::blur::gaussian(gy.zip_map(gy, [](float a, float b) { return a * b; }), kTensorBlur);
    const Plane sxy =
        raster::blur::gaussian(gx.zip_map(gy, [](float a, float b) { return a * b; }), kTensorBlur);
    auto response = Plane::uninitialized(w, h);
    raster::par_rows(response.pixels.span(), w, [&](std::size_t y, std::span<float> row) {
        const std::size_t base = y * w;
        for (std::size_t x = 0; x < w; ++x) {
            const float a = sxx.pixels[base + x], b = syy.pixels[base + x], c = sxy.pixels[base + x];
            const float trace = a + b;
            // Determinant over trace of the smoothed gradient products. It is large only when
            // brightness changes in two directions: a = b = 4, c = 0 gives 2, while a straight
            // edge with a = 8, b = c = 0 gives 0. A flat area would divide by about zero, so it
            // gets 0.
            row[x] = trace > kTinyTrace ? (a * b - c * c) / trace : 0.0f;
        }
    });
    const float threshold = threshold_of(response);
    if (w < 2 * kMargin + 1 || h < 2 * kMargin + 1) return {};
    const std::uint64_t first = kMargin, rows = h - 2 * kMargin;
    // Each row collects its own list, so threads don't share one and the joined order doesn't
    // depend on scheduling.
    std::vector<std::vector<Corner>> per_row(rows);
    const float* r = response.pixels.data();
    raster::par_for(rows, [&](std::size_t k) {
        const std::uint64_t y = first + k;
        const float* above = r + (y - 1) * w;
        const float* mid = r + y * w;
        const float* below = r + (y + 1) * w;
        for (std::uint64_t x = kMargin; x + kMargin < w; ++x) {
            const float v = mid[x];
            if (!(v > threshold)) continue;
            // Strict against the neighbours already passed in row order, but ties are allowed
            // against the later ones below. Of two equal adjacent peaks the first is kept; strict
            // tests everywhere would lose both.
            if (!(v > above[x - 1] && v > above[x] && v > above[x + 1] && v > mid[x - 1])) continue;
            if (!(v >= mid[x + 1] && v >= below[x - 1] && v >= below[x] && v >= below[x + 1])) continue;
            const float dx = vertex_offset(mid[x - 1], v, mid[x + 1]);
            const float dy = vertex_offset(above[x], v, below[x]);
            per_row[k].push_back({static_cast<float>(x) + 0.5f + dx, static_cast<float>(y) + 0.5f + dy, v});
        }
    });
    std::vector<Corner> out;
    for (auto& row : per_row) out.insert(out.end(), row.begin(), row.end());
    return out;
}

// Picks up to count indices, favouring points far from any clearly stronger one. The input must be
// sorted by falling response, since only earlier entries are searched for stronger points. The
// result is ordered by that distance, not by response.
std::vector<std::size_t> anms(std::span<const Keypoint> keypoints, std::size_t count) {
    const std::size_t n = keypoints.size();
    std::vector<float> radius(n, std::numeric_limits<float>::infinity());
    raster::par_for(n, [&](std::size_t i) {
        const Keypoint& a = keypoints[i];
        float best = std::numeric_limits<float>::infinity();
        for (std::size_t j = 0; j < i; ++j) {
            const Keypoint& b = keypoints[j];
            // Near-equal points don't suppress each other: against a response of 10, a 9.5 is left
            // alone but an 8.9 is not. Points with no clearly stronger rival keep an infinite
            // radius.
            if (!(a.response < kClearlyStronger * b.response)) continue;
            const float dx = a.x - b.x, dy = a.y - b.y;
            const float d = dx * dx + dy * dy;
            if (d < best) best = d;
        }
        radius[i] = best;
    });
    std::vector<std::size_t> idx(n);
    std::iota(idx.begin(), idx.end(), std::size_t{0});
    // The distances are squared, which leaves their order unchanged. Stability lets equal radii,
    // infinite ones included, fall back to the stronger point first.
    std::stable_sort(idx.begin(), idx.end(),
                     [&](std::size_t i, std::size_t j) { return radius[i] > radius[j]; });
    idx.resize(std::min(count, n));
    return idx;
}

Features detect(const Plane& image, std::size_t max_features) {
    Features out;
    if (image.empty() || max_features == 0) return out;
    std::vector<Plane> pyramid;
    pyramid.push_back(image);
    // Halves until there are 4 levels or the shorter side is under 96: 400 gives 400, 200, 100 and
    // 50, while 95 stays a single level.
    while (pyramid.size() < kMaxLevels &&
           std::min(pyramid.back().width, pyramid.back().height) >= kMinHalvingSide)
        pyramid.push_back(raster::resample::half(pyramid.back()));
    std::vector<Level> levels(pyramid.size());
    raster::par_for(pyramid.size(), [&](std::size_t l) {
        levels[l] = describe_level(pyramid[l], static_cast<std::uint8_t>(l));
    });

    std::vector<Keypoint> keypoints;
    std::vector<Descriptor> descriptors;
    for (auto& level : levels) {
        keypoints.insert(keypoints.end(), level.keypoints.begin(), level.keypoints.end());
        descriptors.insert(descriptors.end(), level.descriptors.begin(), level.descriptors.end());
    }
    std::vector<std::size_t> order(keypoints.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
        return std::strong_order(keypoints[i].response, keypoints[j].response) > 0;
    });
    // anms compares pairs, so its cost grows with the square of the input. The cap holds that to 8
    // times the request, but at least 64: asking for 5 ranks 64 points, asking for 500 ranks 4000.
    order.resize(std::min(order.size(), std::max(kMinCap, kCapFactor * max_features)));
    std::vector<Keypoint> sorted;
    sorted.reserve(order.size());
    for (const auto k : order) sorted.push_back(keypoints[k]);

    std::vector<std::size_t> kept(order.size());
    std::iota(kept.begin(), kept.end(), std::size_t{0});
    // With no more points than requested, thinning is skipped and they stay in response order.
    if (max_features < sorted.size()) kept = anms(sorted, max_features);
    out.keypoints.reserve(kept.size());
    out.descriptors.reserve(kept.size());
    for (const auto k : kept) {
        out.keypoints.push_back(sorted[k]);
        // kept indexes the sorted list while descriptors are still in level order, so order
        // translates between them.
        out.descriptors.push_back(descriptors[order[k]]);
    }
    return out;
}

}  // namespace vm::merge::features

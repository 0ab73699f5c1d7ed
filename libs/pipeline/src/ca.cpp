/*
 * Estimates how much red and blue are scaled against green about the image centre. Strong edges
 * that face along the radius are picked from green, spread over a grid, and red and blue profiles
 * are slid along the radius until they match the green one. A robust line through the origin then
 * turns the shifts into one slope per channel. Results sit in a cache shared by all threads, keyed
 * by image content; its mutex is released during the measurement.
 */
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>
#include <pipeline/ca.hpp>
#include <vector>

#include "fingerprint.hpp"

namespace vm::pipeline::optics {
namespace {

using raster::RgbF;

constexpr std::uint64_t kMinSide = 32;
constexpr int kGrid = 24;
constexpr std::size_t kPerCell = 12;
constexpr int kHalf = 4;       // profile samples −4..4
constexpr int kSteps = 20;     // fine samples per pixel
constexpr int kMaxShift = 60;  // ±3 pixels
// Must equal kHalf · kSteps + kMaxShift = 80 + 60; raising any of those alone would make the shift
// search read outside the fine profile.
constexpr int kFine = 140;     // fine profile −7..7 pixels
constexpr float kMaxSsd = 2.7f;
constexpr std::size_t kMinMeasurements = 12;
constexpr std::size_t kMinInliers = 8;

struct Entry {
    std::uint64_t key;
    std::pair<double, double> value;
};

std::mutex cache_mutex;
std::deque<Entry> cache;

struct Edge {
    float strength;
    std::uint32_t x, y;
};
// One matched edge: distance from the centre and outward shift against green, both in pixels, and
// the edge strength as weight.
struct Measure {
    double r, s, w;
};

// Edge-clamped bilinear sample of channel c at (x, y), pixel centres on integers.
float sample(const raster::Image<RgbF>& im, int c, double x, double y) {
    // The image must have pixels, since the unsigned sizes would wrap at zero.
    const double W = static_cast<double>(im.width - 1), H = static_cast<double>(im.height - 1);
    x = std::clamp(x, 0.0, W);
    y = std::clamp(y, 0.0, H);
    const auto x0 = static_cast<std::uint64_t>(x), y0 = static_cast<std::uint64_t>(y);
    const std::uint64_t x1 = std::min(x0 + 1, im.width - 1), y1 = std::min(y0 + 1, im.height - 1);
    const float tx = static_cast<float>(x - static_cast<double>(x0)),
                ty = static_cast<float>(y - static_cast<double>(y0));
    const auto at = [&](std::uint64_t i, std::uint64_t j) {
        const RgbF p = im.pixels[j * im.width + i];
        return c == 0 ? p.r : (c == 1 ? p.g : p.b);
    };
    const float a = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * tx;
    const float b = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * tx;
    return a + (b - a) * ty;
}

// Zero mean, unit population deviation; false when the deviation is below 1e-5.
bool normalise(std::array<float, 2 * kHalf + 1>& p) {
    float mean = 0.0f;
    for (float v : p) mean += v;
    mean /= static_cast<float>(p.size());
    float var = 0.0f;
    for (float v : p) var += (v - mean) * (v - mean);
    const float sd = std::sqrt(var / static_cast<float>(p.size()));
    // A flat profile has no shape to match, and dividing by its deviation would only amplify
    // noise. The profile is left unscaled then, so callers must drop it.
    if (!(sd >= 1e-5f)) return false;
    for (float& v : p) v = (v - mean) / sd;
    return true;
}

// Weighted least squares for s = k · r without an offset, as a pure scale moves nothing at the
// centre. A shift of 0.5 pixels at radius 1000 means k = 0.0005. Too few measurements give 0.
double fit(std::vector<Measure> m) {
    if (m.size() < kMinMeasurements) return 0.0;
    const auto solve = [](const std::vector<Measure>& v) {
        double num = 0.0, den = 0.0;
        for (const auto& e : v) num += e.w * e.r * e.s, den += e.w * e.r * e.r;
        return den > 0.0 ? num / den : 0.0;
    };
    double k = solve(m);
    for (int round = 0; round < 2; ++round) {
        std::vector<double> res;
        // Residuals are taken over all measurements in both rounds, so one rejected by the first
        // slope can return under the second.
        for (const auto& e : m) res.push_back(std::fabs(e.s - k * e.r));
        std::vector<double> sorted = res;
        std::sort(sorted.begin(), sorted.end());
        // The median resists outliers. Its floor of 0.05 pixels keeps the cutoff at 0.125 or more,
        // so a nearly perfect fit does not throw away good edges.
        const double sigma = std::max(sorted[sorted.size() / 2], 0.05);
        std::vector<Measure> in;
        for (std::size_t i = 0; i < m.size(); ++i)
            if (res[i] <= 2.5 * sigma) in.push_back(m[i]);
        if (in.size() < kMinInliers) break;
        k = solve(in);
    }
    return k;
}

std::pair<double, double> measure(const raster::Image<RgbF>& im) {
    const std::uint64_t W = im.width, H = im.height;
    // The minimum side also keeps the unsigned H − 6 and W − 6 below from wrapping.
    if (W < kMinSide || H < kMinSide) return {0.0, 0.0};
    const double cx = static_cast<double>(W) / 2.0, cy = static_cast<double>(H) / 2.0;
    // A fifth of the half diagonal. Nearer the centre a scale error shifts edges too little to
    // measure, and the bound keeps r above zero for the divisions.
    const double r_min = 0.2 * std::hypot(static_cast<double>(W), static_cast<double>(H)) / 2.0;
    const auto G = [&](std::uint64_t x, std::uint64_t y) { return im.pixels[y * W + x].g; };
    std::vector<std::vector<Edge>> cells(kGrid * kGrid);
    for (std::uint64_t y = 6; y < H - 6; y += 2) {
        for (std::uint64_t x = 6; x < W - 6; x += 2) {
            const float gx = G(x + 1, y) - G(x - 1, y), gy = G(x, y + 1) - G(x, y - 1);
            const float m = std::hypot(gx, gy);
            // Contrast relative to the local brightness; the 0.02 keeps near-black areas from
            // passing on tiny differences.
            const float strength =
                m / ((G(x + 1, y) + G(x - 1, y) + G(x, y + 1) + G(x, y - 1)) * 0.25f + 0.02f);
            if (!(strength >= 0.2f)) continue;
            const double dx = static_cast<double>(x) - cx, dy = static_cast<double>(y) - cy;
            const double r = std::hypot(dx, dy);
            if (!(r >= r_min)) continue;
            // The cosine between gradient and radius, so edges more than about 32° off are
            // dropped: a radial shift barely shows across them.
            if (!(std::fabs(gx * dx + gy * dy) / (r * m) >= 0.85)) continue;
            auto& cell = cells[x * kGrid / W + kGrid * (y * kGrid / H)];
            const Edge e{strength, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
            if (cell.size() < kPerCell) {
                cell.push_back(e);
            } else {
                // A full cell trades its weakest edge for a stronger one. The limit per cell stops
                // one richly textured area from deciding the whole fit.
                auto weakest = cell.begin();
                for (auto it = cell.begin(); it != cell.end(); ++it)
                    if (it->strength < weakest->strength) weakest = it;
                if (strength > weakest->strength) *weakest = e;
            }
        }
    }
    std::vector<Measure> red, blue;
    std::array<float, 2 * kFine + 1> fine{};
    for (const auto& cell : cells) {
        for (const Edge& e : cell) {
            const double ex = e.x, ey = e.y;
            const double r = std::hypot(ex - cx, ey - cy);
            const double ux = (ex - cx) / r, uy = (ey - cy) / r;
            std::array<float, 2 * kHalf + 1> g{};
            for (int k = -kHalf; k <= kHalf; ++k) g[k + kHalf] = sample(im, 1, ex + k * ux, ey + k * uy);
            if (!normalise(g)) continue;
            for (int c : {0, 2}) {
                // Each channel is sampled once at twentieths of a pixel; every candidate shift
                // then picks its nine values by index instead of interpolating again.
                for (int i = -kFine; i <= kFine; ++i) {
                    const double t = static_cast<double>(i) / kSteps;
                    fine[i + kFine] = sample(im, c, ex + t * ux, ey + t * uy);
                }
                float best = std::numeric_limits<float>::max();
                int shift = 0;
                for (int j = -kMaxShift; j <= kMaxShift; ++j) {
                    std::array<float, 2 * kHalf + 1> p{};
                    // The index runs from −80 − 60 + 140 = 0 to 280, exactly the array. A positive
                    // j reads further out, so it means this channel's edge lies outside the green
                    // one.
                    for (int k = -kHalf; k <= kHalf; ++k) p[k + kHalf] = fine[kSteps * k + j + kFine];
                    if (!normalise(p)) continue;
                    float ssd = 0.0f;
                    for (std::size_t k = 0; k < p.size(); ++k) ssd += (p[k] - g[k]) * (p[k] - g[k]);
                    if (ssd < best) best = ssd, shift = j;
                }
                // A best match at the end of the search may have its true minimum beyond it, so it
                // is discarded. When no candidate could be normalised, best is still the largest
                // float and fails here too.
                if (best < kMaxSsd && std::abs(shift) < kMaxShift)
                    (c == 0 ? red : blue).push_back({r, static_cast<double>(shift) / kSteps, e.strength});
            }
        }
    }
    return {fit(std::move(red)), fit(std::move(blue))};
}

}  // namespace

std::uint64_t ca_fingerprint(const raster::Image<RgbF>& im) {
    return content_fingerprint(im);
}

bool ca_cached(std::uint64_t key) {
    const std::lock_guard lock(cache_mutex);
    return std::any_of(cache.begin(), cache.end(), [&](const Entry& e) { return e.key == key; });
}

std::pair<double, double> estimate_lateral_ca(const raster::Image<RgbF>& image) {
    // An image without pixels has nothing to fingerprint.
    if (image.empty()) return {0.0, 0.0};
    const std::uint64_t key = ca_fingerprint(image);
    {
        const std::lock_guard lock(cache_mutex);
        for (const auto& e : cache)
            if (e.key == key) return e.value;
    }
    const auto value = measure(image);
    // The lock was free while measuring, so two threads given the same new image may both measure
    // and store it. The duplicate holds the same value and merely takes up a slot.
    const std::lock_guard lock(cache_mutex);
    cache.push_back({key, value});
    // Entries leave in order of insertion; a lookup does not renew them.
    if (cache.size() > kCaCacheEntries) cache.pop_front();
    return value;
}

}  // namespace vm::pipeline::optics

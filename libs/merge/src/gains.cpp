/*
 * Evens out brightness between overlapping panorama tiles by finding one gain per tile.
 * overlap_stats measures, for each ordered pair, how bright the first tile is where the two share
 * usable pixels; solve_gains turns those means into a linear system that pulls overlaps together
 * while holding gains near their starting values. compensate_gains chains the two. The gains
 * vector is both input and output, and stays untouched when there is no usable overlap or no valid
 * solution.
 */
#include <algorithm>
#include <cmath>
#include <merge/gains.hpp>
#include <merge/linalg.hpp>

namespace vm::merge::pano {

namespace {

constexpr std::uint64_t kStep = 2;
constexpr float kSaturation = 0.95f;
constexpr double kWeightR = 0.25, kWeightG = 0.6, kWeightB = 0.15;
constexpr double kMinSamples = 50.0;
constexpr double kSigma = 0.1;

// A NaN channel fails its comparison, so such a pixel counts as saturated and is left out.
bool unsaturated(const raster::RgbF& p, float limit) {
    return p.r < limit && p.g < limit && p.b < limit;
}

}  // namespace

OverlapStats overlap_stats(std::span<const std::optional<Tile>> tiles, std::span<const Frame> frames) {
    const std::size_t n = tiles.size();
    // Both tables are n × n by row: entry i * n + j holds the mean of tile i over its overlap with
    // tile j, and j * n + i the mean of tile j there. Zero marks a pair without enough samples.
    OverlapStats s{n, std::vector<double>(n * n, 0.0), std::vector<double>(n * n, 0.0)};
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            if (i == j || !tiles[i] || !tiles[j]) continue;
            const Tile& a = *tiles[i];
            const Tile& b = *tiles[j];
            const std::uint64_t x0 = std::max(a.x, b.x), x1 = std::min(a.x + a.width, b.x + b.width);
            const std::uint64_t y0 = std::max(a.y, b.y), y1 = std::min(a.y + a.height, b.y + b.height);
            // Tile extents are half-open, so tiles that merely touch give x1 == x0 and share
            // nothing.
            if (x1 <= x0 || y1 <= y0) continue;
            const float limit_a = kSaturation * frames[i].white_level;
            const float limit_b = kSaturation * frames[j].white_level;
            double count = 0.0, sum = 0.0;
            // The grid starts at the corner of the overlap, not of a tile, so (i, j) and (j, i)
            // visit the same pixels and reach equal counts.
            for (std::uint64_t cy = y0; cy < y1; cy += kStep)
                for (std::uint64_t cx = x0; cx < x1; cx += kStep) {
                    const std::uint64_t ia = (cy - a.y) * a.width + (cx - a.x);
                    const std::uint64_t ib = (cy - b.y) * b.width + (cx - b.x);
                    if (!(a.weight[ia] > 0.0f) || !(b.weight[ib] > 0.0f)) continue;
                    if (!unsaturated(a.rgb[ia], limit_a) || !unsaturated(b.rgb[ib], limit_b)) continue;
                    const raster::RgbF p = a.rgb[ia];
                    count += 1.0;
                    sum += kWeightR * p.r + kWeightG * p.g + kWeightB * p.b;
                }
            if (count > kMinSamples) {
                s.counts[i * n + j] = count;
                s.means[i * n + j] = sum / count;
            }
        }
    return s;
}

// Minimises, over overlapping pairs, the squared difference of gained means plus the squared
// relative drift from the starting gain. With two tiles, 100 samples, means 0.4 and 0.6 and gains
// of 1, m is 0.5 and the system gives gains of about 1.153 and 0.770, bringing both means to about
// 0.46.
void solve_gains(const OverlapStats& s, const std::vector<bool>& present, std::vector<double>& gains) {
    const std::size_t n = s.n;
    double total = 0.0, level = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            total += s.counts[i * n + j];
            level += s.counts[i * n + j] * s.means[i * n + j] * gains[i];
        }
    if (!(total > 0.0)) return;
    // Dividing means by this overall level makes kSigma a relative tolerance, so the balance
    // between the two terms does not depend on how bright the scene is.
    const double m = level / total;
    if (!(m > 0.0)) return;
    const double sigma2 = kSigma * kSigma;
    std::vector<double> a(n * n, 0.0), b(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double g0 = gains[i];
        // An absent tile gets the row g = g0, which keeps its gain and keeps the matrix solvable.
        if (!present[i]) {
            a[i * n + i] = 1.0;
            b[i] = g0;
            continue;
        }
        for (std::size_t j = 0; j < n; ++j) {
            const double k = s.counts[i * n + j];
            if (!(k > 0.0 && s.counts[j * n + i] > 0.0)) continue;
            const double ai = s.means[i * n + j] / m, cj = s.means[j * n + i] / m;
            a[i * n + i] += 2.0 * k * ai * ai / sigma2;
            a[i * n + j] -= 2.0 * k * ai * cj / sigma2;
            // The pull toward g0: without it, scaling all gains by one factor would barely be
            // penalised, and gains of zero would fit perfectly.
            a[i * n + i] += 2.0 * k / (g0 * g0);
            b[i] += 2.0 * k / g0;
        }
        // A present tile without usable overlaps has an empty row and keeps its gain too.
        if (a[i * n + i] == 0.0) {
            a[i * n + i] = 1.0;
            b[i] = g0;
        }
    }
    const auto x = linalg::solve(a, b, n);
    if (!x) return;
    // One bad gain rejects the whole solution, since the gains were solved jointly.
    if (!std::all_of(x->begin(), x->end(), [](double v) { return std::isfinite(v) && v > 0.0; })) return;
    gains = *x;
}

void compensate_gains(std::span<const std::optional<Tile>> tiles, std::vector<double>& gains,
                      std::span<const Frame> frames) {
    std::vector<bool> present;
    for (const auto& t : tiles) present.push_back(t.has_value());
    solve_gains(overlap_stats(tiles, frames), present, gains);
}

}  // namespace vm::merge::pano

/*
 * Finishes a stitched panorama in three independent ways: warping it to fill its frame, finding
 * the largest covered rectangle, and filling uncovered areas. boundary_warp runs stretch on the
 * columns and then on the rows, and stretch asks edges where the covered part of each line starts
 * and ends. alpha measures coverage and colour is already multiplied by it, which fill_edges
 * undoes. Where both are passed they must have the same size.
 */
#include <algorithm>
#include <cmath>
#include <merge/blend.hpp>
#include <merge/finish.hpp>
#include <raster/par_for.hpp>

namespace vm::merge::pano::finish {

namespace {

constexpr float kCovered = 0.5f;
constexpr std::uint64_t kLinesPerRadius = 40;
constexpr std::uint64_t kMaxGrid = 1500;
constexpr float kFull = 0.999f;
constexpr float kMinCoverage = 0.001f;
constexpr float kMinColour = 1e-6f;

template <class P>
P sample(const raster::Image<P>& im, float x, float y) {
    const float u = x - 0.5f, v = y - 0.5f;
    const float fu0 = std::floor(u), fv0 = std::floor(v);
    const auto i = static_cast<std::int64_t>(fu0), j = static_cast<std::int64_t>(fv0);
    const float fu = u - fu0, fv = v - fv0;
    const P p00 = im.get_clamped(i, j), p10 = im.get_clamped(i + 1, j);
    const P p01 = im.get_clamped(i, j + 1), p11 = im.get_clamped(i + 1, j + 1);
    const P top = p00 + (p10 - p00) * fu;
    const P bottom = p01 + (p11 - p01) * fu;
    return top + (bottom - top) * fv;
}

}  // namespace

// Gives each column or row the start and end of its covered part, as positions from 0 to the
// line's length with the end exclusive. Gaps between the first and last covered pixel are ignored.
// Fewer than two covered lines return nullopt, as there is no outline to follow.
std::optional<std::vector<std::pair<double, double>>> edges(const Alpha& alpha, Direction d) {
    const bool columns = d == Direction::Columns;
    const std::uint64_t n = columns ? alpha.width : alpha.height;
    const std::uint64_t len = columns ? alpha.height : alpha.width;
    const auto at = [&](std::uint64_t line, std::uint64_t k) {
        return columns ? alpha.pixels[k * alpha.width + line] : alpha.pixels[line * alpha.width + k];
    };
    std::vector<std::optional<std::pair<double, double>>> span(n);
    std::size_t spanned = 0;
    for (std::uint64_t l = 0; l < n; ++l) {
        std::uint64_t s = 0;
        while (s < len && !(at(l, s) >= kCovered)) ++s;
        if (s == len) continue;
        // Needs no lower bound, because pixel s is known to be covered and stops the search.
        std::uint64_t e = len;
        while (!(at(l, e - 1) >= kCovered)) --e;
        span[l] = std::pair{static_cast<double>(s), static_cast<double>(e)};
        ++spanned;
    }
    if (spanned < 2) return std::nullopt;
    std::vector<std::pair<double, double>> filled(n);
    std::optional<std::uint64_t> before;
    for (std::uint64_t l = 0; l < n; ++l) {
        if (span[l]) {
            filled[l] = *span[l];
            before = l;
            continue;
        }
        std::optional<std::uint64_t> after;
        for (std::uint64_t q = l + 1; q < n; ++q)
            if (span[q]) {
                after = q;
                break;
            }
        // An empty line between covered ones is interpolated: a quarter of the way from start 10
        // to start 30 gives 15. Before the first or after the last covered line, the nearest one
        // is copied.
        if (before && after) {
            const double t = static_cast<double>(l - *before) / static_cast<double>(*after - *before);
            const auto& a = *span[*before];
            const auto& b = *span[*after];
            filled[l] = {a.first + (b.first - a.first) * t, a.second + (b.second - a.second) * t};
        } else {
            filled[l] = *span[before ? *before : *after];
        }
    }
    // Averages over r lines each way so that a jagged outline doesn't tear the warped image: 400
    // lines give r = 10, a window of 21, cut short at the ends.
    const std::uint64_t r = std::max<std::uint64_t>(n / kLinesPerRadius, 1);
    std::vector<std::pair<double, double>> out(n);
    for (std::uint64_t l = 0; l < n; ++l) {
        const std::uint64_t lo = l >= r ? l - r : 0, hi = std::min(l + r, n - 1);
        double s = 0.0, e = 0.0;
        for (std::uint64_t q = lo; q <= hi; ++q) {
            s += filled[q].first;
            e += filled[q].second;
        }
        const double count = static_cast<double>(hi - lo + 1);
        out[l] = {s / count, e / count};
    }
    return out;
}

// Spreads the covered part of each line over its full length. It works backwards, asking for each
// output pixel where to read the input, so the output has no holes.
std::pair<Colour, Alpha> stretch(const Colour& colour, const Alpha& alpha, Direction d, double strength) {
    const auto spans = edges(alpha, d);
    if (!spans) return {colour, alpha};
    const bool columns = d == Direction::Columns;
    const std::uint64_t w = colour.width, h = colour.height;
    const double line_len = static_cast<double>(columns ? h : w);
    auto out_c = Colour::uninitialized(w, h);
    auto out_a = Alpha::uninitialized(w, h);
    raster::par_for(h, [&](std::size_t y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            const std::uint64_t l = columns ? x : y, k = columns ? y : x;
            const double m = static_cast<double>(k) + 0.5;
            const auto [s, e] = (*spans)[l];
            // At strength 1, a covered part from 10 to 90 in a line of 100 makes output centre 0.5
            // read from 10.4. Strength 0.5 moves only halfway there, to 5.45.
            const double src = ((e - s) * (m / line_len) + s) * strength + (1.0 - strength) * m;
            const float lx = static_cast<float>(static_cast<double>(l) + 0.5), sf = static_cast<float>(src);
            const float sx = columns ? lx : sf, sy = columns ? sf : lx;
            out_c.pixels[y * w + x] = sample(colour, sx, sy);
            out_a.pixels[y * w + x] = sample(alpha, sx, sy);
        }
    });
    return {std::move(out_c), std::move(out_a)};
}

std::pair<Colour, Alpha> boundary_warp(const Colour& colour, const Alpha& alpha, double strength) {
    // Zero, negative and NaN strengths all return the input unchanged.
    if (!(strength > 0.0)) return {colour, alpha};
    strength = std::min(strength, 1.0);
    auto [c, a] = stretch(colour, alpha, Direction::Columns, strength);
    // Works on the result of the column pass, so the row outline is measured after that warp.
    return stretch(c, a, Direction::Rows, strength);
}

// Returns left, top, width and height in pixels of the largest fully covered rectangle, or nullopt
// if there is none. It searches a grid of s by s cells, so the result is exact only to the cell
// size.
std::optional<std::array<std::uint64_t, 4>> auto_crop(const Alpha& alpha) {
    const std::uint64_t w = alpha.width, h = alpha.height;
    if (w == 0 || h == 0) return std::nullopt;
    // Keeps the grid within 1500 cells a side: 4000 pixels give s = 3 and 1334 cells.
    const std::uint64_t s = std::max<std::uint64_t>((std::max(w, h) + kMaxGrid - 1) / kMaxGrid, 1);
    const std::uint64_t cols = (w + s - 1) / s, rows = (h + s - 1) / s;
    // Bytes rather than vector<bool>, whose packed bits would be shared between rows written in
    // parallel.
    std::vector<std::uint8_t> full(cols * rows, 0);
    raster::par_for(rows, [&](std::size_t r) {
        for (std::uint64_t c = 0; c < cols; ++c) {
            bool all = true;
            for (std::uint64_t y = r * s; y < std::min(h, (r + 1) * s) && all; ++y)
                for (std::uint64_t x = c * s; x < std::min(w, (c + 1) * s); ++x)
                    if (!(alpha.pixels[y * w + x] >= kFull)) {
                        all = false;
                        break;
                    }
            full[r * cols + c] = all ? 1 : 0;
        }
    });
    // height counts the full cells directly above and including row r, which turns each row into a
    // search for the largest rectangle in a histogram.
    std::vector<std::uint64_t> height(cols, 0);
    std::uint64_t best = 0, best_col = 0, best_w = 0, best_h = 0, best_top = 0;
    std::vector<std::uint64_t> stack;
    for (std::uint64_t r = 0; r < rows; ++r) {
        for (std::uint64_t c = 0; c < cols; ++c) height[c] = full[r * cols + c] ? height[c] + 1 : 0;
        // Also drops the index cols pushed by the previous row's last step, which would read past
        // the end of height.
        stack.clear();
        for (std::uint64_t c = 0; c <= cols; ++c) {
            // The extra step at cols has height 0, so it closes every rectangle still open at the
            // right edge.
            const std::uint64_t cur = c < cols ? height[c] : 0;
            while (!stack.empty() && cur < height[stack.back()]) {
                const std::uint64_t hh = height[stack.back()];
                stack.pop_back();
                // A popped column's rectangle reaches back to just after the column now on top.
                // With heights 2, 3, 1, the 1 closes an area of 3 * 1, then one of 2 * 2 starting
                // at column 0.
                const std::uint64_t start = stack.empty() ? 0 : stack.back() + 1;
                const std::uint64_t area = (c - start) * hh;
                if (area > best) {
                    best = area;
                    best_col = start;
                    best_w = c - start;
                    best_h = hh;
                    best_top = r + 1 - hh;
                }
            }
            stack.push_back(c);
        }
    }
    if (best == 0) return std::nullopt;
    const std::uint64_t left = s * best_col, top = s * best_top;
    // The last cell may be partial, so the size is trimmed to the image: 1334 cells of 3 make
    // 4002, cut to 4000.
    return std::array<std::uint64_t, 4>{left, top, std::min(w - left, s * best_w),
                                        std::min(h - top, s * best_h)};
}

// Blends a colour estimated by push_pull under pixels that aren't fully covered; full ones are
// returned unchanged.
Colour fill_edges(const Colour& colour, const Alpha& alpha) {
    const std::uint64_t n = colour.pixels.size();
    Buf logs = Buf::zeros(colour.width, colour.height, 3);
    std::vector<float> weight(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        const raster::RgbF p = colour.pixels[i];
        // The floor keeps the logarithm finite for black or negative values.
        logs.data[i * 3] = std::log(std::max(p.r, kMinColour));
        logs.data[i * 3 + 1] = std::log(std::max(p.g, kMinColour));
        logs.data[i * 3 + 2] = std::log(std::max(p.b, kMinColour));
        // Partly covered pixels get no weight, because their colour is still darkened by alpha.
        weight[i] = alpha.pixels[i] >= kFull ? 1.0f : 0.0f;
    }
    blend::push_pull(logs, weight);
    Colour out = colour;
    for (std::uint64_t i = 0; i < n; ++i) {
        const float a = std::clamp(alpha.pixels[i], 0.0f, 1.0f);
        if (!(a < kFull)) continue;
        const raster::RgbF fill{std::exp(logs.data[i * 3]), std::exp(logs.data[i * 3 + 1]),
                                std::exp(logs.data[i * 3 + 2])};
        const raster::RgbF p = colour.pixels[i];
        // Dividing by alpha restores the pixel's own colour: 0.2 at alpha 0.5 is really 0.4. Near
        // zero alpha the quotient would be mostly noise, so it isn't computed.
        const raster::RgbF own = a > kMinCoverage ? raster::RgbF{p.r / a, p.g / a, p.b / a} : raster::RgbF{};
        out.pixels[i] = fill * (1.0f - a) + own * a;
    }
    return out;
}

}  // namespace vm::merge::pano::finish

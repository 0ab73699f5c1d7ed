/*
 * Scores, block by block, how far each exposure disagrees with the scene that the reference frame
 * suggests. deghost_maps reduces the frames with shrink, builds one radiance image mainly from the
 * reference, multiplies it by a frame's gain to predict that frame, and turns the log difference
 * into a weight from 0 to 1. The maps stay at the reduced size, so out.factor is needed to place
 * them on the full image. Frames, masks and gains share one index, and order holds such indices.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <merge/deghost.hpp>
#include <raster/blur.hpp>
#include <raster/par_for.hpp>

namespace vm::merge::hdr {

using raster::GrayF;
using raster::RgbF;
using Plane = raster::Image<GrayF>;

namespace {

constexpr std::uint64_t kReducedEdge = 1024;
constexpr float kFullCoverage = 0.99f;
constexpr float kHalfCoverage = 0.5f;
constexpr float kBright = 0.8f;
constexpr float kDarkRaw = 0.01f;
constexpr float kDarkImage = 0.04f;
constexpr float kMapDarkImage = 0.03f;
constexpr float kRamp = 0.7f;

// The largest channel; NaN when any channel is NaN.
float largest(const RgbF& p) {
    // std::max keeps or drops a NaN depending on its position, so NaN is tested first; the NaN
    // result then fails both comparisons in usable.
    if (std::isnan(p.r) || std::isnan(p.g) || std::isnan(p.b)) return std::numeric_limits<float>::quiet_NaN();
    return std::max({p.r, p.g, p.b});
}

float smoothstep01(float t) {
    return t * t * (3.0f - 2.0f * t);
}

// Maximum over a window of `radius` pixels each way, NaN left out, never below 0: rows, then columns.
Plane dilate(const Plane& in, std::uint64_t radius) {
    // Two passes give the same maximum as one square window for fewer reads: with radius 3, 7 + 7
    // = 14 per pixel instead of 49.
    const std::uint64_t w = in.width, h = in.height;
    auto across = Plane::uninitialized(w, h);
    raster::par_rows(across.pixels.span(), w, [&](std::size_t y, std::span<float> row) {
        const float* src = in.pixels.data() + y * w;
        for (std::uint64_t x = 0; x < w; ++x) {
            float m = 0.0f;
            // Compared before subtracting, because the unsigned x - radius would wrap near the
            // left edge.
            const std::uint64_t lo = x >= radius ? x - radius : 0, hi = std::min(x + radius, w - 1);
            for (std::uint64_t k = lo; k <= hi; ++k)
                if (src[k] > m) m = src[k];
            row[x] = m;
        }
    });
    auto out = Plane::uninitialized(w, h);
    raster::par_rows(out.pixels.span(), w, [&](std::size_t y, std::span<float> row) {
        const std::uint64_t lo = y >= radius ? y - radius : 0,
                            hi = std::min<std::uint64_t>(y + radius, h - 1);
        for (std::uint64_t x = 0; x < w; ++x) {
            float m = 0.0f;
            for (std::uint64_t k = lo; k <= hi; ++k) {
                const float v = across.pixels[k * w + x];
                if (v > m) m = v;
            }
            row[x] = m;
        }
    });
    return out;
}

}  // namespace

DeghostLevel deghost_level(Deghost d) {
    switch (d) {
        case Deghost::None:
            return {};
        case Deghost::Low:
            return {2, 1.0f};
        case Deghost::Medium:
            return {3, 0.6f};
        case Deghost::High:
            return {5, 0.35f};
    }
    return {};
}

// Averages factor by factor blocks over the pixels the mask admits (nonzero entries, or every
// pixel when mask is null) and stores the admitted share as coverage. Blocks at the right and
// bottom may be smaller: width 10 with factor 4 gives 3 blocks, the last 2 pixels wide, and
// coverage is counted from the pixels it really has. factor must be at least 1.
Shrunk shrink(const raster::Image<RgbF>& image, const align::Mask* mask, std::uint64_t factor) {
    const std::uint64_t w = image.width, h = image.height;
    const std::uint64_t rw = (w + factor - 1) / factor, rh = (h + factor - 1) / factor;
    Shrunk out{raster::Image<RgbF>::uninitialized(rw, rh), Plane::uninitialized(rw, rh)};
    float* coverage = out.coverage.pixels.data();
    raster::par_rows(out.image.pixels.span(), rw, [&](std::size_t y, std::span<RgbF> row) {
        const std::uint64_t y0 = y * factor, y1 = std::min((y + 1) * factor, h);
        for (std::uint64_t x = 0; x < rw; ++x) {
            const std::uint64_t x0 = x * factor, x1 = std::min((x + 1) * factor, w);
            double r = 0.0, g = 0.0, b = 0.0;
            std::uint64_t valid = 0, total = 0;
            for (std::uint64_t yy = y0; yy < y1; ++yy)
                for (std::uint64_t xx = x0; xx < x1; ++xx) {
                    ++total;
                    const std::uint64_t l = yy * w + xx;
                    if (mask != nullptr && (*mask)[l] == 0) continue;
                    const RgbF p = image.pixels[l];
                    r += p.r;
                    g += p.g;
                    b += p.b;
                    ++valid;
                }
            // A fully masked block would divide by zero. It gets a placeholder colour and coverage
            // 0, so callers must check coverage before using the colour.
            if (valid == 0) {
                row[x] = RgbF{};
                coverage[y * rw + x] = 0.0f;
                continue;
            }
            const double n = static_cast<double>(valid);
            row[x] = RgbF{static_cast<float>(r / n), static_cast<float>(g / n), static_cast<float>(b / n)};
            coverage[y * rw + x] =
                static_cast<float>(n / static_cast<double>(std::max<std::uint64_t>(total, 1)));
        }
    });
    return out;
}

// Needs at least one frame, and equal sizes throughout, since one block index q is used for all of
// them. The searches below expect order to run from the lowest gain to the highest. Gains must be
// nonzero and threshold above 0, or the divisions break down.
GhostMaps deghost_maps(std::span<const Frame> frames, std::span<const align::Mask> masks,
                       std::span<const float> gains, std::span<const std::size_t> order,
                       std::size_t reference, std::uint64_t radius, float threshold) {
    GhostMaps out;
    const std::size_t n = frames.size();
    const std::uint64_t w = frames[0].image.width, h = frames[0].image.height;
    // Rounded up so that the longer side fits in kReducedEdge: 6000 pixels give factor 6 and a
    // reduced side of 1000, while 1024 or fewer keep factor 1.
    out.factor = std::max<std::uint64_t>(1, (std::max(w, h) + kReducedEdge - 1) / kReducedEdge);
    const std::uint64_t s = out.factor;
    const std::uint64_t rw = (w + s - 1) / s, rh = (h + s - 1) / s;

    std::vector<Shrunk> reduced(n);
    raster::par_for(n, [&](std::size_t i) {
        reduced[i] = shrink(frames[i].image, masks[i].empty() ? nullptr : &masks[i], s);
    });
    const std::size_t p =
        static_cast<std::size_t>(std::find(order.begin(), order.end(), reference) - order.begin());

    // A block can supply radiance when it is almost fully covered and its largest channel lies
    // between the dark floor and 80 percent of white.
    const auto usable = [&](std::size_t i, std::size_t q) {
        if (!(reduced[i].coverage.pixels[q] > kFullCoverage)) return false;
        const float white = frames[i].white_level;
        const float m = largest(reduced[i].image.pixels[q]);
        const float dark = frames[i].raw ? kDarkRaw : kDarkImage;
        return dark * white < m && m < kBright * white;
    };
    raster::Image<RgbF> radiance = raster::Image<RgbF>::uninitialized(rw, rh);
    raster::par_rows(radiance.pixels.span(), rw, [&](std::size_t y, std::span<RgbF> row) {
        for (std::uint64_t x = 0; x < rw; ++x) {
            const std::size_t q = y * rw + x;
            std::size_t chosen = reference;
            // The reason for failing picks the search direction. A reference that is too bright
            // looks back through order for the nearest usable frame, ending at order[0] if there
            // is none. Otherwise it looks forward to higher gains, and the reference itself stays
            // when no frame is usable.
            if (!usable(reference, q)) {
                const float m = largest(reduced[reference].image.pixels[q]);
                if (m >= kBright * frames[reference].white_level) {
                    chosen = order[0];
                    for (std::size_t k = p; k-- > 0;)
                        if (usable(order[k], q)) {
                            chosen = order[k];
                            break;
                        }
                } else {
                    for (std::size_t k = p + 1; k < n; ++k)
                        if (usable(order[k], q)) {
                            chosen = order[k];
                            break;
                        }
                }
            }
            // Dividing by the gain puts all frames on one scale: 0.6 at gain 2 becomes 0.3, which
            // predicts 0.15 for a frame of gain 0.5.
            row[x] = reduced[chosen].image.pixels[q] * (1.0f / gains[chosen]);
        }
    });

    out.maps.resize(n);
    raster::par_for(n, [&](std::size_t j) {
        if (j == reference) {
            out.maps[j] = Plane(rw, rh);
            return;
        }
        const float white = frames[j].white_level;
        const float dark = white * (frames[j].raw ? kDarkRaw : kMapDarkImage);
        const float lo = kRamp * threshold;
        Plane raw_map = Plane::uninitialized(rw, rh);
        for (std::size_t q = 0; q < raw_map.pixels.size(); ++q) {
            // With under half the block covered there is too little to compare, so it counts as no
            // ghost.
            if (reduced[j].coverage.pixels[q] < kHalfCoverage) {
                raw_map.pixels[q] = 0.0f;
                continue;
            }
            const RgbF c = reduced[j].image.pixels[q];
            const RgbF e = radiance.pixels[q] * gains[j];
            float d = 0.0f;
            for (const auto& [a0, b0] : {std::pair{c.r, e.r}, std::pair{c.g, e.g}, std::pair{c.b, e.b}}) {
                // Both values are capped at white, as a saturated frame can't record more: with
                // white 1, a prediction of 3 matches a recorded 1. Adding dark keeps the log
                // finite at zero and softens differences in deep shadow.
                const float a = std::min(a0, white), b = std::min(b0, white);
                const float v = std::fabs(std::log((a + dark) / (b + dark)));
                // The worst channel decides, and a NaN difference is passed over because the
                // comparison is false.
                if (v > d) d = v;
            }
            // Rises from 0 at 0.7 of the threshold to 1 at the threshold: with threshold 1, a
            // difference of 0.85 is halfway and gives 0.5.
            raw_map.pixels[q] = smoothstep01(std::clamp((d - lo) / (threshold - lo), 0.0f, 1.0f));
        }
        // Widening comes before the blur so that a small ghost keeps a high weight at its centre
        // instead of being averaged away.
        Plane map = raster::blur::gaussian(dilate(raw_map, radius), static_cast<float>(radius));
        for (float& v : map.pixels.span()) v = std::clamp(v, 0.0f, 1.0f);
        out.maps[j] = std::move(map);
    });
    return out;
}

}  // namespace vm::merge::hdr

// The sRAW colour conversion and the fit of its chroma gains against the camera's RGB preview.
#include <algorithm>
#include <cmath>
#include <limits>
#include <raster/par_rows.hpp>

#include "cr2.hpp"

namespace vm::raw::vendor::sraw {
namespace {

// Stored chroma sample that means no colour offset. Both the conversion and the fit subtract it,
// so fitted gains apply directly in to_rgb().
constexpr double kChromaCentre = 16384.0;
// Points a fit needs at least; with fewer, Stats::fit() reports none.
constexpr std::size_t kMinFitPixels = 500;
constexpr double kMinLuma = 150.0;
constexpr std::uint16_t kMaxPreviewLevel = 4096;

// Saturating conversion of a non-negative floor to an index: NaN and negatives give 0.
std::size_t to_index(double v) {
    // The negated test also catches NaN, for which a plain v <= 0 would be false and let the
    // undefined cast below run.
    if (!(v > 0.0)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::size_t>::max()))
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(v);
}

// Running sums for the line y = k * x + a. No point is stored, so memory use does not grow with
// the preview size.
struct Stats {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
    void add(double x, double y) {
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        syy += y * y;
    }
    // (slope, residual) of the least-squares line, or none.
    std::optional<std::pair<double, double>> fit() const {
        if (n < kMinFitPixels) return std::nullopt;
        // d is n squared times the variance of x, so the limit below acts on the variance whatever
        // n is. Equal x values give no slope and are rejected there.
        const double d = n * sxx - sx * sx;
        if (!(d > 1e-9 * n * n)) return std::nullopt;
        const double k = (n * sxy - sx * sy) / d;
        const double a = (sy - k * sx) / n;
        // The sum of (y - k * x - a) squared, expanded into the running sums. Rounding can push it
        // slightly below zero, hence the clamp on return.
        const double e = syy - 2 * k * sxy - 2 * a * sy + k * k * sxx + 2 * k * a * sx + n * a * a;
        return std::pair{k, std::max(e, 0.0)};
    }
};

std::uint16_t to_u16(float v) {
    // Rounds halves away from zero. The constant is the float just below 0.5: adding 0.5 itself
    // would lift 0.49999997 to 1, while 2.5 still becomes 3.
    const float r = v < 0.0f ? v - 0.49999997f : v + 0.49999997f;
    const float t = std::trunc(r);
    if (!(t > 0.0f)) return 0;
    if (t >= 65535.0f) return 65535;
    return static_cast<std::uint16_t>(t);
}

}  // namespace

// Each chroma sample is repeated over two columns and `vertical` rows, without interpolation. The
// width must be even and `vertical` nonzero for the chroma indices to hold.
std::vector<std::uint16_t> Planes::to_rgb(float kr, float kb) const {
    std::vector<std::uint16_t> out(width * height * 3);
    // Green subtracts a fixed fraction of each gain, so kr and kb alone determine all three
    // channels.
    const float gr = static_cast<float>(0.5093696763202726 * static_cast<double>(kr));
    const float gb = static_cast<float>(0.19420783645655879 * static_cast<double>(kb));
    const std::size_t cw = width / 2;
    raster::par_rows(out, width * 3, [&](std::size_t y, std::span<std::uint16_t> row) {
        const std::size_t crow = (y / vertical) * cw;
        for (std::size_t x = 0; x < width; ++x) {
            const float yv = static_cast<float>(luma[y * width + x]);
            const float cr_ = static_cast<float>(cr[crow + x / 2]) - static_cast<float>(kChromaCentre);
            const float cb_ = static_cast<float>(cb[crow + x / 2]) - static_cast<float>(kChromaCentre);
            // With luma 1000, cr 16484 and kr 1.5, red is 1000 + 1.5 * 100 = 1150.
            row[3 * x] = to_u16(yv + kr * cr_);
            row[3 * x + 1] = to_u16(yv - gr * cr_ - gb * cb_);
            row[3 * x + 2] = to_u16(yv + kb * cb_);
        }
    });
    return out;
}

// Under each placement, a preview pixel is compared with the mean luma and chroma of the image
// block it covers. The slopes of the placement with the lowest error become the gains; the
// intercepts are dropped.
std::optional<std::pair<double, double>> fit_gains(const Planes& planes, const Preview& preview,
                                                   const Crop& crop) {
    const double pw = static_cast<double>(preview.width), ph = static_cast<double>(preview.height);
    const double w = static_cast<double>(planes.width), h = static_cast<double>(planes.height);
    struct Placement {
        double ox, oy, sx, sy;
    };
    // Whole image, given crop, and whole image with the scale rounded to the nearest half: a ratio
    // of 2.03 becomes 2.0.
    const Placement placements[] = {
        {0, 0, w / pw, h / ph},
        {static_cast<double>(crop.x), static_cast<double>(crop.y), static_cast<double>(crop.width) / pw,
         static_cast<double>(crop.height) / ph},
        {0, 0, std::round(2 * w / pw) / 2, std::round(2 * h / ph) / 2},
    };
    const std::size_t V = planes.vertical, cw = planes.width / 2, ch = planes.height / V;
    std::optional<std::pair<double, double>> best;
    double best_error = 0;
    for (const Placement& pl : placements) {
        // Below 1, some preview pixels would cover no image pixel. NaN is skipped too.
        if (!(pl.sx >= 1.0) || !(pl.sy >= 1.0)) continue;
        Stats red, blue;
        for (std::size_t j = 0; j < preview.height; ++j) {
            // The end of one block is the start of the next, so blocks neither overlap nor leave
            // gaps: at scale 1.5 the rows are 0, then 1 to 2.
            const std::size_t y0 = to_index(std::floor(static_cast<double>(j) * pl.sy + pl.oy));
            const std::size_t y1 =
                std::min(to_index(std::floor(static_cast<double>(j + 1) * pl.sy + pl.oy)), planes.height);
            if (y0 >= y1) continue;
            for (std::size_t i = 0; i < preview.width; ++i) {
                const std::uint16_t* px = &preview.rgb[(j * preview.width + i) * 3];
                const std::uint16_t R = px[0], G = px[1], B = px[2];
                // Drops a pixel with a channel at zero, which may have been clamped, or at the
                // level limit or above.
                if (std::max({R, G, B}) >= kMaxPreviewLevel || std::min({R, G, B}) == 0) continue;
                const std::size_t x0 = to_index(std::floor(static_cast<double>(i) * pl.sx + pl.ox));
                const std::size_t x1 =
                    std::min(to_index(std::floor(static_cast<double>(i + 1) * pl.sx + pl.ox)), planes.width);
                if (x0 >= x1) continue;
                double sum = 0;
                for (std::size_t y = y0; y < y1; ++y)
                    for (std::size_t x = x0; x < x1; ++x) sum += planes.luma[y * planes.width + x];
                const double Y = sum / static_cast<double>((y1 - y0) * (x1 - x0));
                if (Y < kMinLuma) continue;
                // Chroma bounds are rounded outwards to cover the luma block: columns 3 to 5 (x1 =
                // 6) use chroma columns 1 and 2.
                const std::size_t cx0 = x0 / 2, cx1 = std::min(std::max((x1 + 1) / 2, x0 / 2 + 1), cw);
                const std::size_t cy0 = y0 / V, cy1 = std::min(std::max((y1 + V - 1) / V, y0 / V + 1), ch);
                double scr = 0, scb = 0, cnt = 0;
                for (std::size_t y = cy0; y < cy1; ++y)
                    for (std::size_t x = cx0; x < cx1; ++x) {
                        scr += planes.cr[y * cw + x];
                        scb += planes.cb[y * cw + x];
                        cnt += 1;
                    }
                if (cnt == 0) cnt = 1;
                red.add(scr / cnt - kChromaCentre, R - Y);
                blue.add(scb / cnt - kChromaCentre, B - Y);
            }
        }
        const auto fr = red.fit();
        if (!fr) continue;
        const auto fb = blue.fit();
        if (!fb || !std::isfinite(fr->first) || !std::isfinite(fb->first)) continue;
        // The error is a mean per point, so placements that used different numbers of pixels can
        // be compared. On a tie the earlier placement stays.
        const double err = (fr->second + fb->second) / (red.n + blue.n);
        if (!best || err < best_error) {
            best = std::pair{fr->first, fb->first};
            best_error = err;
        }
    }
    // The range is tested on the winner only; a failure does not fall back to another placement.
    if (!best || !(best->first >= 0.25 && best->first <= 16) || !(best->second >= 0.25 && best->second <= 16))
        return std::nullopt;
    return best;
}

}  // namespace vm::raw::vendor::sraw

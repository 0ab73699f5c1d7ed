/*
 * Removes coloured fringes by draining colour from pixels that lie near a strong lightness edge
 * and whose hue falls in a purple or green range. The image is first converted to a lightness and
 * two colour axes, and the lightness plane goes through a minimum and a maximum filter whose
 * difference measures local contrast. Contrast, colourfulness and hue then give each pixel a
 * strength, by which its two colour axes shrink while its lightness stays. The image is
 * overwritten in place, which works because the decisions read only the planes made beforehand.
 */
#include <algorithm>
#include <cmath>
#include <color/perceptual.hpp>
#include <limits>
#include <numbers>
#include <pipeline/defringe.hpp>
#include <raster/par_for.hpp>
#include <raster/par_rows.hpp>
#include <vector>

namespace vm::pipeline::optics {
namespace {

using raster::GrayF;
using raster::RgbF;
using Plane = raster::Image<GrayF>;

// Smooth step from 0 to 1, flat at both ends; inputs outside 0 to 1 are clamped.
float S(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Product of a row-major 3 × 3 matrix and a column vector.
std::array<float, 3> mul(const std::array<float, 9>& m, float a, float b, float c) {
    return {m[0] * a + m[1] * b + m[2] * c, m[3] * a + m[4] * b + m[5] * c, m[6] * a + m[7] * b + m[8] * c};
}

// A span of hues in degrees, with lo not above hi. The weight is 1 inside it and falls smoothly to
// 0 over the 8 degrees beyond either end: for 276 to 324, hue 328 lies 28 from the middle, 4 past
// the half width of 24, and weighs 0.5.
struct Range {
    float lo, hi;
    float weight(float hue) const {
        const float mid = (lo + hi) / 2.0f, half = (hi - lo) / 2.0f;
        float d = std::fmod(std::fabs(hue - mid), 360.0f);
        // Takes the shorter way round the circle, so a span near 360 also reaches hues just above
        // 0.
        if (d > 180.0f) d = 360.0f - d;
        const float t = std::clamp((d - half) / 8.0f, 0.0f, 1.0f);
        return 1.0f - t * t * (3.0f - 2.0f * t);
    }
};

// Maps slider values of 0 to 100 onto 120 degrees from base: 30 and 70 with base 240 give 276 to
// 324. Ends given in reverse are swapped, as a negative half width would spoil the weight.
Range range_of(double lo, double hi, float base) {
    const float a = static_cast<float>(lo) / 100.0f * 120.0f + base;
    const float b = static_cast<float>(hi) / 100.0f * 120.0f + base;
    return {std::min(a, b), std::max(a, b)};
}

// The running extreme of windows [i − r, i + r] over n values read through at(k), written through put(i);
// NaN values are passed over (a window of NaN only gives NaN). A monotonic queue makes the cost linear
// in n whatever the radius.
template <class At, class Put>
void sliding(std::size_t n, std::uint64_t r, bool take_max, std::vector<std::size_t>& q, At&& at, Put&& put) {
    // From head on, q holds indices in rising order whose values run from the extreme to the
    // weakest, so the front answers the window. For the maximum of 5, 3, 4 with r = 1, the 4 drops
    // the 3 and the results are 5, 5, 4. Values are read again through at(k) after put has run, so
    // put must not write to the same storage.
    q.clear();
    std::size_t head = 0, next = 0;
    const auto worse = [take_max](float kept, float v) { return take_max ? kept <= v : kept >= v; };
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t hi = static_cast<std::size_t>(std::min<std::uint64_t>(n - 1, i + r));
        for (; next <= hi; ++next) {
            const float v = at(next);
            if (std::isnan(v)) continue;
            while (q.size() > head && worse(at(q.back()), v)) q.pop_back();
            q.push_back(next);
        }
        const std::size_t lo = i > r ? static_cast<std::size_t>(i - r) : 0;
        while (head < q.size() && q[head] < lo) ++head;
        put(i, head < q.size() ? at(q[head]) : std::numeric_limits<float>::quiet_NaN());
    }
}

}  // namespace

// Minimum, or maximum with take_max, over a square of 2 × radius + 1 pixels a side, cut off at the
// borders. It is done as a row pass and then a column pass over its result, which gives the same
// extreme as the full square. The radius must be small enough that adding it to an index does not
// wrap.
Plane min_filter(const Plane& plane, std::uint64_t radius, bool take_max) {
    const std::size_t W = plane.width, H = plane.height;
    Plane rows(W, H), out(W, H);
    raster::par_rows(rows, [&](std::size_t y, std::span<float> row) {
        std::vector<std::size_t> q;
        const float* src = plane.pixels.data() + y * W;
        sliding(
            W, radius, take_max, q, [&](std::size_t k) { return src[k]; },
            [&](std::size_t i, float v) { row[i] = v; });
    });
    // Columns in strips of adjacent columns walked row by row together, so each row of the row result
    // is read once per strip and contiguously.
    constexpr std::size_t kStrip = 64;
    const std::size_t strips = (W + kStrip - 1) / kStrip;
    // Each strip has its own queues and writes only its own columns, so strips can run in
    // parallel. The last may be narrower: 200 columns make three strips of 64 and one of 8.
    raster::par_for(strips, [&](std::size_t k) {
        const std::size_t c0 = k * kStrip, c1 = std::min(W, c0 + kStrip), n = c1 - c0;
        std::vector<std::vector<std::size_t>> q(n);
        // The same queue as in sliding, one per column, holding row numbers; all columns advance
        // through the rows together.
        std::vector<std::size_t> head(n, 0);
        const auto worse = [take_max](float kept, float v) { return take_max ? kept <= v : kept >= v; };
        std::size_t next = 0;
        for (std::size_t i = 0; i < H; ++i) {
            const std::size_t hi = static_cast<std::size_t>(std::min<std::uint64_t>(H - 1, i + radius));
            for (; next <= hi; ++next) {
                const float* row = rows.pixels.data() + next * W + c0;
                for (std::size_t c = 0; c < n; ++c) {
                    const float v = row[c];
                    if (std::isnan(v)) continue;
                    auto& qc = q[c];
                    while (qc.size() > head[c] && worse(rows.pixels[qc.back() * W + c0 + c], v))
                        qc.pop_back();
                    qc.push_back(next);
                }
            }
            const std::size_t lo = i > radius ? static_cast<std::size_t>(i - radius) : 0;
            float* out_row = out.pixels.data() + i * W + c0;
            for (std::size_t c = 0; c < n; ++c) {
                auto& qc = q[c];
                while (head[c] < qc.size() && qc[head[c]] < lo) ++head[c];
                out_row[c] = head[c] < qc.size() ? rows.pixels[qc[head[c]] * W + c0 + c]
                                                 : std::numeric_limits<float>::quiet_NaN();
                // Drop the consumed front now and then so the queue does not grow with the column.
                if (head[c] > 1024 && head[c] * 2 > qc.size()) {
                    // More than half the queue is consumed here, so fewer entries are moved than
                    // dropped. Entries are row numbers, so only head has to be reset.
                    qc.erase(qc.begin(), qc.begin() + static_cast<std::ptrdiff_t>(head[c]));
                    head[c] = 0;
                }
            }
        }
    });
    return out;
}

// Grows with the stronger of the two amounts and is at least one pixel: amount 10 gives 4 at scale
// 1 and 2 at scale 0.5.
double defringe_radius(const develop::Optics& o, double scale) {
    const double amount = std::max(o.defringe_purple_amount, o.defringe_green_amount);
    return std::max(1.0, std::round(scale * (amount * 0.3 + 1.0)));
}

void defringe(raster::Image<RgbF>& image, const develop::DevelopSettings& settings, double scale) {
    if (!settings.section_enabled("optics")) return;
    const auto& o = settings.optics;
    if (!(o.defringe_purple_amount > 0.0) && !(o.defringe_green_amount > 0.0)) return;
    if (image.empty()) return;
    const auto& m = color::perceptual::mats();
    const std::size_t W = image.width;
    raster::Image<RgbF> lab(image.width, image.height);
    Plane L(image.width, image.height);
    raster::par_rows(lab, [&](std::size_t y, std::span<RgbF> row) {
        for (std::size_t x = 0; x < W; ++x) {
            const RgbF c = image.pixels[y * W + x];
            // Negative channels are cut to 0 for the analysis only; a pixel that needs no
            // correction keeps its original values.
            auto lms = mul(m.rgb_to_lms, std::max(c.r, 0.0f), std::max(c.g, 0.0f), std::max(c.b, 0.0f));
            for (float& v : lms) v = std::cbrt(v);
            const auto l = mul(m.lms_to_lab, lms[0], lms[1], lms[2]);
            row[x] = {l[0], l[1], l[2]};
            L.pixels[y * W + x] = l[0];
        }
    });
    // The window is bounded by the image: a larger one changes nothing.
    const double rho = defringe_radius(o, scale);
    const double cap = static_cast<double>(std::max(image.width, image.height));
    // The cap also keeps an infinite radius convertible to an integer.
    const auto radius = static_cast<std::uint64_t>(std::min(std::isnan(rho) ? 1.0 : rho, cap));
    const Plane lmin = min_filter(L, radius, false), lmax = min_filter(L, radius, true);
    const Range purple = range_of(o.defringe_purple_hue_lo, o.defringe_purple_hue_hi, 240.0f);
    const Range green = range_of(o.defringe_green_hue_lo, o.defringe_green_hue_hi, 90.0f);
    // Full strength is reached at amount 8; beyond that only the radius grows.
    const float sp = std::min(static_cast<float>(o.defringe_purple_amount) * 0.125f, 1.0f);
    const float sg = std::min(static_cast<float>(o.defringe_green_amount) * 0.125f, 1.0f);
    raster::par_rows(image, [&](std::size_t y, std::span<RgbF> row) {
        for (std::size_t x = 0; x < W; ++x) {
            const std::size_t i = y * W + x;
            // No effect up to a lightness difference of 0.08, half at 0.165 and full from 0.25.
            const float edge = S((lmax.pixels[i] - lmin.pixels[i] - 0.08f) / 0.17f);
            // Written as a negated comparison so that NaN, too, leaves the pixel as it is.
            if (!(edge > 0.0f)) continue;
            const RgbF l = lab.pixels[i];
            // Spares near-neutral pixels, whose hue is mostly noise: 0 up to a chroma of 0.015,
            // full from 0.05.
            const float cw = S((std::hypot(l.g, l.b) - 0.015f) / 0.035f);
            if (!(cw > 0.0f)) continue;
            float hue = std::atan2(l.b, l.g) * 180.0f / std::numbers::pi_v<float>;
            if (hue < 0.0f) hue += 360.0f;
            // A tiny negative hue plus 360 can round to exactly 360.
            if (hue >= 360.0f) hue -= 360.0f;
            // The stronger range wins rather than both adding up. With edge 1, sp 0.5, hue weight
            // 1 and cw 0.5, B is 0.25 and the colour axes keep 75 percent.
            const float B = edge * std::max(sp * purple.weight(hue), sg * green.weight(hue)) * cw;
            if (!(B > 0.0f)) continue;
            const float k = 1.0f - std::min(B, 1.0f);
            // Scaling both axes alike lowers the chroma without turning the hue.
            auto lms = mul(m.lab_to_lms, l.r, l.g * k, l.b * k);
            for (float& v : lms) v = v * v * v;
            const auto c = mul(m.lms_to_rgb, lms[0], lms[1], lms[2]);
            row[x] = {std::max(c[0], 0.0f), std::max(c[1], 0.0f), std::max(c[2], 0.0f)};
        }
    });
}

}  // namespace vm::pipeline::optics

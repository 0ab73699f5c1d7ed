/*
 * Fits a colour look, made of a matrix, an optional hue/saturation table and a tone curve with
 * chroma gains, that turns a raw file's camera proxy into its embedded preview. Control enters at
 * `fit_preview`, which makes the two proxies and offers a stored camera profile as candidate, then
 * passes through `fit_candidate` to `fit_pairs_on`. There pixels become colour pairs, and matrix,
 * table, tone and chroma are fitted in that order, because each stage works on the output of the
 * ones before it. A stage that lacks usable data gives none, except the chroma stage, which hands
 * back the tone it was given. The result must also clearly beat the plain filmic rendering, or no
 * look is returned.
 */
#include "preview/camera_look.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <color/space.hpp>
#include <cstdio>
#include <limits>
#include <pipeline/profile.hpp>
#include <raster/par_rows.hpp>
#include <raw/profile.hpp>

#include "preview/camera_profiles.hpp"
#include "preview/probe.hpp"
#include "preview/proxies.hpp"

namespace vm::preview::look {
namespace {

// Rec.2020 luminance weights. They sum to 1, so a grey has a luminance equal to its channel value,
// which `displayed` relies on.
constexpr Rgb kLuma{0.2627, 0.678, 0.0593};
constexpr std::size_t kMinCorePairs = 256;
// A divisor: one core pair in 20 must be colourful. The division is whole, so 256 core pairs need
// 12.
constexpr std::size_t kColourfulShare = 20;
constexpr std::size_t kMinTonePoints = 128;
// The median loop in `fit_tone` fills this many knots while its smoothing loop walks the whole
// array, so this has to equal the length of `CameraTone::Knots`.
constexpr std::size_t kKnots = 32;
constexpr std::size_t kMinChromaSamples = 64;
constexpr std::size_t kMinHueSatSamples = 64;
// Steps of 5° in hue and 0.25 in saturation and value. `fit_hue_sat` has these steps written out
// as 5.0 and 0.25, so they must change together with the counts.
constexpr std::size_t kHue = 72, kSat = 5, kVal = 5;
constexpr double kMaxMatrixEntry = 8.0;
// Determinants are tested as `!(abs >= kSingular)`, which refuses not-a-number as well as zero.
constexpr double kSingular = 1e-300;

float lumf(const std::array<float, 3>& c) {
    return 0.2627f * c[0] + 0.678f * c[1] + 0.0593f * c[2];
}

Rgb to_rgb(const raster::RgbF& p) {
    return {p.r, p.g, p.b};
}

Rgb apply(const color::Mat3& m, const Rgb& v) {
    return m.apply(v);
}

// M × camera triple, then the table when there is one.
Rgb rendered(const color::Mat3& m, const HueSat* hs, const Rgb& camera) {
    Rgb c = apply(m, camera);
    if (hs) {
        const auto o =
            hs->apply({static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])});
        c = {o[0], o[1], o[2]};
    }
    return c;
}

// Hue in degrees from 0 up to 360, saturation relative to the largest channel. The smallest
// channel is kept so that callers can detect greys and non-finite input.
struct Hsv {
    double h = 0, s = 0, v = 0, min = 0;
};
// A negative channel pushes saturation above 1: (1, 0.5, -0.25) gives 1.25. A largest channel of
// zero or less gives a meaningless saturation, so callers check `v > 0` first.
Hsv hsv(const Rgb& c) {
    const double mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
    Hsv out{0, 0, mx, mn};
    const double d = mx - mn;
    if (d == 0) return out;
    out.s = d / mx;
    // The double `fmod` brings negative sectors back into range: (1, 0, 0.5) gives -0.5, then 5.5,
    // so 330°.
    if (mx == c[0])
        out.h = 60.0 * std::fmod(std::fmod((c[1] - c[2]) / d, 6.0) + 6.0, 6.0);
    else if (mx == c[1])
        out.h = 60.0 * ((c[2] - c[0]) / d + 2.0);
    else
        out.h = 60.0 * ((c[0] - c[1]) / d + 4.0);
    return out;
}

// Places a linear value on the table's value axis: 0.25 becomes about 0.54, and anything above 1
// counts as 1.
double srgb_encode(double v) {
    v = std::min(v, 1.0);
    return v > 0.0031308 ? 1.055 * std::pow(v, 1.0 / 2.4) - 0.055 : 12.92 * v;
}

// Brings a hue difference into -180 up to, but not including, 180, so that it takes the short way
// round: from 350° to 10° is -340, which becomes 20.
double wrap180(double d) {
    d = std::fmod(d + 180.0, 360.0);
    if (d < 0) d += 360.0;
    return d - 180.0;
}

double trace(const color::Mat3& a) {
    return a.m[0][0] + a.m[1][1] + a.m[2][2];
}

}  // namespace

double luminance(const Rgb& c) {
    return kLuma[0] * c[0] + kLuma[1] * c[1] + kLuma[2] * c[2];
}

// Reads right to left: Rec.2020 to XYZ, D65 white to D50 white, XYZ to ProPhoto. Without the white
// adaptation a grey would arrive tinted and pick up a hue in the table lookup.
color::Mat3 working_to_prophoto() {
    using color::RgbSpace;
    return color::Mat3::mul(RgbSpace::from_xyz(color::spaces::prophoto),
                            color::Mat3::mul(color::bradford(0.3127, 0.329, 0.3457, 0.3585),
                                             RgbSpace::to_xyz(color::spaces::rec2020)));
}

std::optional<HueSat> HueSat::make(const raw::HsvTable& table) {
    const color::Mat3 w2p = working_to_prophoto();
    if (!(std::abs(w2p.det()) >= kSingular)) return std::nullopt;
    HueSat h;
    // Only the address is kept, so the table has to outlive this object and stay where it is.
    h.table_ = &table;
    h.to_prophoto_ = color::Mat3::to_f32(w2p);
    h.from_prophoto_ = color::Mat3::to_f32(w2p.inverse());
    return h;
}

// Runs the table in ProPhoto and then scales the result back to the input's luminance, so the
// table moves hue and saturation while brightness stays with the tone curve. An input of luminance
// 0.3 that comes back as 0.24 is multiplied by 1.25.
std::array<float, 3> HueSat::apply(const std::array<float, 3>& rgb) const {
    auto mul = [](const std::array<float, 9>& m, const std::array<float, 3>& v) {
        return std::array<float, 3>{m[0] * v[0] + m[1] * v[1] + m[2] * v[2],
                                    m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
                                    m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
    };
    const auto o = mul(from_prophoto_, raw::hsv_apply(*table_, mul(to_prophoto_, rgb)));
    const float li = lumf(rgb), lo = lumf(o);
    // Without two positive luminances the scale would be infinite, zero or negative, so the colour
    // passes through unchanged.
    if (!std::isfinite(o[0]) || !std::isfinite(o[1]) || !std::isfinite(o[2]) || !(li > 0) || !(lo > 0))
        return rgb;
    const float k = li / lo;
    return {o[0] * k, o[1] * k, o[2] * k};
}

// Sorts matching pixels into two sets. The strict `core` set feeds the matrix, table and tone fits
// and the final score; `wide` contains all of it plus brighter and partly clipped pixels, and
// feeds the chroma fit.
std::optional<Pairs> collect_pairs(const raster::Image<raster::RgbF>& camera,
                                   const raster::Image<raster::RgbF>& preview, bool edge_exclusion,
                                   double chroma_threshold) {
    if (camera.width != preview.width || camera.height != preview.height ||
        camera.pixels.size() != preview.pixels.size())
        return std::nullopt;
    const std::size_t w = camera.width, h = camera.height;
    auto flat_enough = [&](const raster::Image<raster::RgbF>& img, std::size_t x, std::size_t y) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (std::size_t yy = y ? y - 1 : 0; yy <= std::min(y + 1, h - 1); ++yy)
            for (std::size_t xx = x ? x - 1 : 0; xx <= std::min(x + 1, w - 1); ++xx) {
                const double l = luminance(to_rgb(img.pixels[yy * w + xx]));
                lo = std::min(lo, l);
                hi = std::max(hi, l);
            }
        // The brightest of the 3 × 3 neighbours may be at most three times the darkest: 0.1 beside
        // 0.3 passes, beside 0.4 does not. Not-a-number neighbours drop out of min and max; if all
        // are, `hi` stays at minus infinity and the pixel is refused.
        return std::isfinite(hi) && hi <= 3.0 * std::max(lo, 0.0001);
    };
    Pairs out;
    std::size_t colourful = 0;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            if (edge_exclusion && (!flat_enough(camera, x, y) || !flat_enough(preview, x, y))) continue;
            const Rgb c = to_rgb(camera.pixels[y * w + x]);
            const Rgb p = to_rgb(preview.pixels[y * w + x]);
            bool ok = true;
            for (int k = 0; k < 3; ++k) {
                // The finite tests also drop the not-a-number pixels that `reframe` leaves outside
                // the picture. Camera values may exceed 1, since highlights are not yet tone
                // mapped.
                ok = ok && std::isfinite(c[k]) && c[k] > 0.001 && c[k] < 1.5;
                ok = ok && std::isfinite(p[k]) && p[k] >= 0;
            }
            if (!ok) continue;
            const float L =
                lumf({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
            if (L >= 0.015f && L <= 1.0f) out.wide.push_back({c, p});
            // A preview channel near 0 or 1 may be clipped and then no longer follows the scene's
            // colour, which would bend the matrix and the table.
            const bool inside =
                p[0] > 0.004 && p[0] < 0.98 && p[1] > 0.004 && p[1] < 0.98 && p[2] > 0.004 && p[2] < 0.98;
            if (inside && L >= 0.015f && L < 0.85f) {
                out.core.push_back({c, p});
                if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > chroma_threshold)
                    ++colourful;
            }
        }
    // A nearly grey picture says too little about colour to fit from: 1000 core pairs need 50
    // colourful ones.
    if (out.core.size() < kMinCorePairs || colourful < out.core.size() / kColourfulShare) return std::nullopt;
    return out;
}

// Least squares for M in y = M × x, solved as B × A⁻¹ with A the sum of x·xᵀ and B the sum of
// y·xᵀ.
std::optional<color::Mat3> fit_matrix(const std::vector<Pair>& core) {
    color::Mat3 A, B;
    A.m = {};
    B.m = {};
    for (std::size_t i = 0; i < core.size(); ++i) {
        // The scoring loops further down take indices 0, 3, 6 and so on. `held_out` has to name
        // the same indices, or the look is judged on pairs it was fitted to.
        if (held_out(i)) continue;
        const double lx = luminance(core[i].camera), ly = luminance(core[i].preview);
        if (!(lx > 0) || !(ly > 0)) continue;
        Rgb x, y;
        // Dividing by luminance leaves only colour proportions, so dark and bright pixels count
        // alike and the brightness difference is left to `fit_tone`.
        for (int k = 0; k < 3; ++k) {
            x[k] = core[i].camera[k] / lx;
            y[k] = core[i].preview[k] / ly;
        }
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                A.m[r][c] += x[r] * x[c];
                B.m[r][c] += y[r] * x[c];
            }
    }
    if (!(std::abs(A.det()) >= kSingular)) return std::nullopt;
    const color::Mat3 Ai = A.inverse();
    const double tr = trace(A);
    // A cheap estimate of how badly conditioned A is: 9 for the identity, and huge when the
    // colours lie almost on one line or plane, where the inverse would amplify noise.
    const double cond = tr * (std::abs(Ai.m[0][0]) + std::abs(Ai.m[1][1]) + std::abs(Ai.m[2][2]));
    if (!(tr > 0) || !std::isfinite(cond) || cond > 1e6) return std::nullopt;
    // The same amount goes onto the diagonals of both A and B, which pulls a weakly determined
    // matrix towards the identity. Adding it to A alone would pull it towards zero and darken the
    // result.
    const double lambda = 0.0001 * tr;
    color::Mat3 Ar = A, Br = B;
    for (int k = 0; k < 3; ++k) {
        Ar.m[k][k] += lambda;
        Br.m[k][k] += lambda;
    }
    if (!(std::abs(Ar.det()) >= kSingular)) return std::nullopt;
    const color::Mat3 M = color::Mat3::mul(Br, Ar.inverse());
    for (const auto& row : M.m)
        for (double v : row)
            if (!std::isfinite(v) || std::abs(v) >= kMaxMatrixEntry) return std::nullopt;
    return M;
}

// Builds a smoothed table of what the matrix leaves over: the hue shift and saturation ratio from
// the matrix output to the preview. The value factor stays 1, because brightness belongs to the
// tone curve.
std::optional<raw::HsvTable> fit_hue_sat(const std::vector<Pair>& core, const color::Mat3& m) {
    struct Sample {
        double hue, sat, val, shift, logratio;
    };
    const color::Mat3 w2p = working_to_prophoto();
    const color::Mat3 cam = color::Mat3::mul(w2p, m);
    std::vector<std::vector<Sample>> bins(kHue);
    std::size_t count = 0;
    for (std::size_t i = 0; i < core.size(); ++i) {
        if (held_out(i)) continue;
        const Hsv c = hsv(apply(cam, core[i].camera));
        const Hsv p = hsv(apply(w2p, core[i].preview));
        if (!std::isfinite(c.v) || !(c.v > 0) || !std::isfinite(c.min)) continue;
        if (!std::isfinite(p.v) || !(p.v > 0) || !std::isfinite(p.min)) continue;
        // Near grey the hue is mostly noise and the saturation ratio unstable. The test also keeps
        // zero out of the logarithm below.
        if (c.s < 0.08 || p.v == p.min || p.s < 0.02) continue;
        // Limits a single sample to a 30° shift and a saturation factor between about 0.5 and 2,
        // so outliers cannot dominate a cell.
        Sample s{c.h, std::min(c.s, 1.0), srgb_encode(c.v), std::clamp(wrap180(p.h - c.h), -30.0, 30.0),
                 std::clamp(std::log(p.s / c.s), -0.7, 0.7)};
        double hue = std::fmod(s.hue, 360.0);
        if (hue < 0) hue += 360.0;
        // Hue 359.9 falls in bin 71; the `min` keeps a hue rounded up to 360 from indexing bin 72.
        bins[std::min<std::size_t>(static_cast<std::size_t>(hue / 5.0), kHue - 1)].push_back(s);
        ++count;
    }
    if (count < kMinHueSatSamples) return std::nullopt;
    raw::HsvTable t;
    t.hue_divisions = kHue;
    t.sat_divisions = kSat;
    t.val_divisions = kVal;
    // The samples' values went through `srgb_encode`, so the lookup must use the same encoded
    // axis.
    t.srgb_value = true;
    t.data.assign(kHue * kSat * kVal, {0.0f, 1.0f, 1.0f});
    std::vector<std::array<double, 3>> entries(t.data.size(), {0.0, 1.0, 1.0});
    // One row is the five saturation cells of one value and hue: row 100 is value step 1 and hue
    // step 28, or 140°. Each call writes only its own cells and just reads `bins`, so no lock is
    // needed.
    raster::par_rows(std::span(entries), kSat, [&](std::size_t row, std::span<std::array<double, 3>> cells) {
        const std::size_t v = row / kHue, h = row % kHue;
        // Cell 0, zero saturation, keeps its neutral entry so that greys stay grey.
        for (std::size_t s = 1; s < kSat; ++s) {
            double sw = 0, shift = 0, logr = 0;
            for (int d = -3; d <= 3; ++d) {
                // Adding `kHue` before subtracting keeps the unsigned index from wrapping below
                // zero: h = 0 with d = -3 gives 69, the bin from 345° to 350°.
                const auto& bin = bins[(h + kHue + static_cast<std::size_t>(d + 3) - 3) % kHue];
                for (const Sample& x : bin) {
                    const double dh = wrap180(x.hue - 5.0 * static_cast<double>(h));
                    if (std::abs(dh) > 10.0) continue;
                    const double dv = (x.val - 0.25 * static_cast<double>(v)) / 0.12;
                    const double ds = (x.sat - 0.25 * static_cast<double>(s)) / 0.15;
                    // A Gaussian in value, saturation and hue around the cell, weighted by
                    // saturation because stronger colours give steadier hues.
                    const double w = x.sat * std::exp(-0.5 * (dv * dv + ds * ds + (dh / 2.5) * (dh / 2.5)));
                    sw += w;
                    shift += w * x.shift;
                    logr += w * x.logratio;
                }
            }
            // The extra 5 draws thinly covered cells towards no change: a mean shift of 10° is
            // stored as 5° at a weight of 5, and as 9° at 45. Saturation is averaged as a
            // logarithm, so halving and doubling cancel out.
            if (sw > 0) cells[s] = {shift / (sw + 5.0), std::exp(logr / (sw + 5.0)), 1.0};
        }
    });
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (!std::isfinite(e[0]) || !std::isfinite(e[1]) || !std::isfinite(e[2])) return std::nullopt;
        t.data[i] = {static_cast<float>(e[0]), static_cast<float>(e[1]), static_cast<float>(e[2])};
    }
    return t;
}

// Sorts pairs by rendered luminance, cuts them into 32 groups of nearly equal count and takes the
// median of each as a knot, so knots lie densest where the picture has most pixels.
std::optional<pipeline::CameraTone> fit_tone(const std::vector<Pair>& core, const color::Mat3& m,
                                             const HueSat* hs) {
    std::vector<std::pair<double, double>> pts;
    for (std::size_t i = 0; i < core.size(); ++i) {
        if (held_out(i)) continue;
        Rgb c = rendered(m, hs, core[i].camera);
        // `displayed` zeroes negative channels before its curve lookup, so x here is the luminance
        // the curve will really be asked for.
        for (double& v : c) v = std::max(v, 0.0);
        const double x = luminance(c), y = luminance(core[i].preview);
        // One unusable luminance gives up the whole curve, and with it the candidate, rather than
        // skipping the pair.
        if (!std::isfinite(x) || !(x > 0) || !std::isfinite(y)) return std::nullopt;
        pts.emplace_back(x, y);
    }
    const std::size_t n = pts.size();
    if (n < kMinTonePoints) return std::nullopt;
    std::sort(pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    pipeline::CameraTone::Knots knots{};
    for (std::size_t k = 0; k < kKnots; ++k) {
        // With 130 points the first group is 0 to 3 and the last 125 to 129; from 128 points up no
        // group is empty.
        const std::size_t b = k * n / kKnots, e = (k + 1) * n / kKnots;
        if (b == e) return std::nullopt;
        std::vector<double> xs, ys;
        for (std::size_t i = b; i < e; ++i) {
            xs.push_back(pts[i].first);
            ys.push_back(pts[i].second);
        }
        auto median = [](std::vector<double>& v) {
            // The total order keeps the sort well defined for any double. An even count yields the
            // upper of the two middle values, and x and y get separate medians, so a knot need not
            // be an actual pair.
            std::sort(v.begin(), v.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
            return v[v.size() / 2];
        };
        knots[k] = {static_cast<float>(median(xs)), static_cast<float>(median(ys))};
    }
    // A curve needs some spread of brightness: if the first knot is at 0.2, the last has to reach
    // 0.3.
    if (!(knots[kKnots - 1].first >= 1.5f * knots[0].first)) return std::nullopt;
    // Pool adjacent violators: y never decreases.
    std::vector<std::pair<double, double>> blocks;  // (mean, weight)
    std::vector<std::size_t> sizes;
    for (const auto& kn : knots) {
        blocks.emplace_back(kn.second, 1.0);
        sizes.push_back(1);
        // Merging repeats because a new mean can undercut the block before it: 0.3, 0.4, 0.1 first
        // becomes 0.3, 0.25, 0.25 and then 0.267 three times.
        while (blocks.size() > 1 && blocks[blocks.size() - 2].first > blocks.back().first) {
            // Taken as copies, since `pop_back` destroys the block they come from.
            auto [m2, w2] = blocks.back();
            blocks.pop_back();
            const std::size_t s2 = sizes.back();
            sizes.pop_back();
            auto& [m1, w1] = blocks.back();
            m1 = (m1 * w1 + m2 * w2) / (w1 + w2);
            w1 += w2;
            sizes.back() += s2;
        }
    }
    std::size_t k = 0;
    // Spreads each block's mean over the knots merged into it. The sizes add up to the knot count,
    // and the x positions stay as they were.
    for (std::size_t b = 0; b < blocks.size(); ++b)
        for (std::size_t j = 0; j < sizes[b]; ++j) knots[k++].second = static_cast<float>(blocks[b].first);
    return pipeline::CameraTone::make(knots);
}

// Maps luminance through the curve, scales the channels along and then stretches them about the
// grey v by the chroma gain, which leaves the luminance at v. With L = 0.2, v = 0.4 and a gain of
// 0.5, a channel of 0.3 becomes 0.6 and then 0.5.
Rgb displayed(const Rgb& c_in, const pipeline::ToneMap& tm) {
    Rgb c = c_in;
    for (double& v : c) v = std::max(v, 0.0);
    const double L = luminance(c);
    if (!(L > 0)) return {0, 0, 0};
    const double v = tm.lookup(static_cast<float>(L));
    const double g = std::isfinite(v) ? tm.chroma_scale(static_cast<float>(v)) : 1.0;
    Rgb out;
    for (int k = 0; k < 3; ++k) out[k] = (c[k] * v / L - v) * g + v;
    return out;
}

// Estimates eight chroma gains at display luminances 0, 1/7 up to 1, from how much more or less
// colourful the preview is than the toned camera colour.
pipeline::CameraTone fit_chroma(const std::vector<Pair>& wide, const color::Mat3& m, const HueSat* hs,
                                const pipeline::CameraTone& tone) {
    const pipeline::ToneMap tm0 = pipeline::ToneMap::camera(tone, 0, 0, 0);
    // Distance from grey after dividing out luminance, so one colour at two brightnesses gives the
    // same figure. The callers make sure u is above 0.
    auto chroma_of = [](const Rgb& d, double u) {
        return std::sqrt((d[0] / u - 1) * (d[0] / u - 1) + (d[1] / u - 1) * (d[1] / u - 1) +
                         (d[2] / u - 1) * (d[2] / u - 1));
    };
    struct S {
        double u, cd, D;
    };
    std::vector<S> samples;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        if (held_out(i)) continue;
        const Rgb d = displayed(rendered(m, hs, wide[i].camera), tm0);
        const double u = luminance(d);
        if (!(u > 0)) continue;
        const double cd = chroma_of(d, u);
        if (!(cd > 0.05)) continue;
        const double up = luminance(wide[i].preview);
        if (!(up > 0)) continue;
        const double cy = chroma_of(wide[i].preview, up);
        // The bounds are the logarithms of 0.05 and 2.5, the smallest and largest gain a sample
        // can ask for. The floor of 0.001 keeps a grey preview pixel from giving minus infinity.
        const double D =
            std::clamp(std::log(std::max(cy, 0.001) / cd), -2.995732273553991, 0.9162907318741551);
        samples.push_back({u, cd, D});
    }
    if (samples.size() < kMinChromaSamples) return tone;
    std::array<float, 8> gains{};
    for (int j = 0; j < 8; ++j) {
        const double t = j / 7.0;
        double sw = 0, swd = 0;
        for (const S& s : samples) {
            const double w = std::exp(-0.5 * ((s.u - t) / 0.08) * ((s.u - t) / 0.08)) * s.cd;
            sw += w;
            swd += w * s.D;
        }
        // The extra 2 pulls towards a gain of 1: samples asking for 2 with a total weight of 2
        // give about 1.41, and no samples nearby give about 1.
        gains[static_cast<std::size_t>(j)] = static_cast<float>(std::exp(swd / (sw + 2.0)));
    }
    const auto with = pipeline::CameraTone::with_chroma(tone, gains);
    if (!with) return tone;
    const pipeline::ToneMap tm1 = pipeline::ToneMap::camera(*with, 0, 0, 0);
    double before = 0, after = 0;
    for (std::size_t i = 0; i < wide.size(); i += 3) {
        const Rgb c = rendered(m, hs, wide[i].camera);
        const Rgb a = displayed(c, tm0), b = displayed(c, tm1);
        for (int k = 0; k < 3; ++k) {
            before += (a[k] - wide[i].preview[k]) * (a[k] - wide[i].preview[k]);
            after += (b[k] - wide[i].preview[k]) * (b[k] - wide[i].preview[k]);
        }
    }
    if (pipeline::profiling())
        std::fputs(fmt::format("[profile] ARW chroma curve {}: held-out error {:.4f} -> {:.4f}\n", gains,
                               before, after)
                       .c_str(),
                   stderr);
    // The gains are kept only if they lower the squared error on every third wide pair; a tie or a
    // non-finite error keeps the plain tone.
    return std::isfinite(after) && after < before ? *with : tone;
}

// A given candidate brings its matrix and table, and only tone and chroma are fitted to it.
// Without one, the matrix is fitted here and competes with itself with and without the table.
std::optional<CameraLook> fit_pairs_on(const raster::Image<raster::RgbF>& camera,
                                       const raster::Image<raster::RgbF>& preview,
                                       const std::optional<Candidate>& candidate, bool edge_exclusion) {
    // A ready matrix needs less colour in the picture, so a much smaller channel spread already
    // counts as colourful.
    const auto pairs = collect_pairs(camera, preview, edge_exclusion, candidate ? 0.005 : 0.05);
    if (!pairs) return std::nullopt;
    std::vector<Candidate> list;
    if (candidate) {
        list.push_back(*candidate);
    } else {
        const auto M = fit_matrix(pairs->core);
        if (!M) return std::nullopt;
        list.push_back({*M, fit_hue_sat(pairs->core, *M)});
        list.push_back({*M, std::nullopt});
    }
    struct Scored {
        CameraLook look;
        double linear, gamma;
    };
    std::optional<Scored> best;
    double n = 0;
    for (Candidate& cand : list) {
        std::optional<HueSat> hs;
        // `hs` points into `cand`, which stays in `list` for the whole pass.
        if (cand.hue_sat) hs = HueSat::make(*cand.hue_sat);
        const HueSat* hsp = hs ? &*hs : nullptr;
        const auto tone = fit_tone(pairs->core, cand.matrix, hsp);
        if (!tone) continue;
        const pipeline::CameraTone full = fit_chroma(pairs->wide, cand.matrix, hsp, *tone);
        const pipeline::ToneMap tm = pipeline::ToneMap::camera(full, 0, 0, 0);
        double linear = 0, gamma = 0;
        n = 0;
        for (std::size_t i = 0; i < pairs->core.size(); i += 3) {
            const Rgb out = displayed(rendered(cand.matrix, hsp, pairs->core[i].camera), tm);
            for (int k = 0; k < 3; ++k) {
                const double p = pairs->core[i].preview[k];
                linear += (out[k] - p) * (out[k] - p);
                // Differences after a 2.2 gamma give shadows more say than linear ones, and this
                // error picks the winner. Negative channels are cut to 0, since `pow` would give
                // not-a-number.
                const double g =
                    std::pow(std::max(out[k], 0.0), 1 / 2.2) - std::pow(std::max(p, 0.0), 1 / 2.2);
                gamma += g * g;
            }
            n += 3;
        }
        if (!std::isfinite(linear) || !std::isfinite(gamma)) continue;
        if (!best || gamma < best->gamma) best = Scored{{cand.hue_sat, cand.matrix, full}, linear, gamma};
    }
    if (!best) return std::nullopt;
    // The yardstick is the unfitted camera colour through the plain filmic curve, over the same
    // pairs as the score.
    const pipeline::ToneMap plain = pipeline::ToneMap::filmic(0, 0, 0);
    double baseline = 0;
    for (std::size_t i = 0; i < pairs->core.size(); i += 3) {
        const Rgb out = displayed(pairs->core[i].camera, plain);
        for (int k = 0; k < 3; ++k)
            baseline += (out[k] - pairs->core[i].preview[k]) * (out[k] - pairs->core[i].preview[k]);
    }
    if (pipeline::profiling())
        std::fputs(fmt::format("[profile] camera look holdout RMS {:.5f} -> {:.5f} ({} channels{})\n",
                               std::sqrt(baseline / n), std::sqrt(best->linear / n), n,
                               edge_exclusion ? ", away from edges" : "")
                       .c_str(),
                   stderr);
    // Accepts a look only if its squared error is under 70% of the yardstick's and its RMS error
    // is at most 0.1. With 100 scored pairs n is 300, so the summed error may be at most 3.
    if (!(n > 0) || !(best->linear < 0.7 * baseline) || !(best->linear / n <= 0.1 * 0.1)) return std::nullopt;
    return best->look;
}

std::optional<CameraLook> fit_candidate(const raster::Image<raster::RgbF>& camera,
                                        const raster::Image<raster::RgbF>& preview,
                                        const std::optional<Candidate>& candidate) {
    // All pixels come first because they give the most data. Around edges a slight misalignment
    // pairs unrelated colours, so a failed fit is tried again on flat areas.
    if (auto look = fit_pairs_on(camera, preview, candidate, false)) return look;
    return fit_pairs_on(camera, preview, candidate, true);
}

std::optional<CameraLook> fit_preview(const raw::RawImage& raw, std::span<const std::uint8_t> bytes,
                                      const raw::color::CameraTransform& transform) {
    // A look is fitted only over the generic transform, and only for maker formats.
    if (!transform.generic || !files::is_maker_format(raw.format)) return std::nullopt;
    constexpr std::uint64_t kProxySize = 96;
    const auto pair = proxies(raw, bytes, transform, kProxySize);
    if (!pair) return std::nullopt;
    std::optional<Candidate> candidate;
    bool profile_found = false;
    if (raw.metadata.model) {
        if (const auto profile = camera_profiles::get(*raw.metadata.model)) {
            // The inverse below exists only for a non-singular transform; otherwise the profile is
            // passed over and the look is fitted from the picture.
            if (std::abs(transform.matrix.det()) >= kSingular) {
                color::Mat3 pm;
                pm.m = profile->matrix;
                // The proxy's colours have already been through `transform.matrix`, so the
                // candidate undoes that before applying the profile's matrix.
                candidate = Candidate{color::Mat3::mul(pm, transform.matrix.inverse()), profile->hue_sat};
                profile_found = true;
            }
        }
    }
    auto look = fit_candidate(pair->first, pair->second, candidate);
    // A profile that does not suit this preview is dropped, and matrix and table are fitted from
    // the picture instead.
    if (!look && candidate) look = fit_candidate(pair->first, pair->second, std::nullopt);
    if (!look) return std::nullopt;
    if (pipeline::profiling()) {
        const auto& m = look->matrix.m;
        std::fputs(
            fmt::format("\n[profile] {} camera look: [{}, {}, {}], tone {}, hue/sat table {}, camera profile "
                        "available {}\n",
                        raw::format_name(raw.format), m[0], m[1], m[2], look->tone.knots(),
                        look->hue_sat.has_value(), profile_found)
                .c_str(),
            stderr);
    }
    return look;
}

}  // namespace vm::preview::look

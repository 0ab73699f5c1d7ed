/*
 * Computes the blurred and edge-preserving planes that local adjustments read, and applies white
 * balance and noise reduction to linear images. Settings become blur sizes in plane_sigmas, and
 * prepare then fills the missing planes in a cache, evaluates the masks on them and returns shared
 * handles. The guided filter is split into coefficients and application, so the coefficients can
 * be worked out on a reduced picture and applied at full size. Temporary planes come from a shared
 * pool and are in many places handed back once read.
 */
#include <algorithm>
#include <cmath>
#include <color/cct.hpp>
#include <pipeline/camera_color.hpp>
#include <pipeline/local.hpp>
#include <pipeline/masks.hpp>
#include <pipeline/pool.hpp>
#include <pipeline/profile.hpp>
#include <raster/blur.hpp>
#include <raster/par_for.hpp>
#include <raster/resample.hpp>
#include <raw/color.hpp>

namespace vm::pipeline::local {
namespace {

using raster::GrayF;
using raster::RgbF;

// Runs a and b, possibly at the same time, on the shared pool.
template <class A, class B>
void both(A&& a, B&& b) {
    // Callers read the results of both tasks straight after this call. The tasks may overlap in
    // time, so a and b must not write to the same data.
    raster::par_for(2, [&](std::size_t i) {
        if (i == 0)
            a();
        else
            b();
    });
}

// A plane of f(pixel) for every pixel of the image, rows in parallel, from the pool.
template <class F>
Plane plane_of(const RgbImage& im, F&& f) {
    // The loop below writes each pixel, so whatever the pooled plane held before does not matter.
    Plane out = pool::take<GrayF>(im.width, im.height);
    const RgbF* s = im.pixels.data();
    const std::size_t w = im.width;
    raster::par_rows(out, [&](std::size_t y, std::span<float> row) {
        for (std::size_t x = 0; x < row.size(); ++x) row[x] = f(s[y * w + x]);
    });
    return out;
}

// The predicate is a plain function pointer, so it takes lambdas without captures and sees nothing
// but a mask's adjustments.
bool any_mask(const develop::DevelopSettings& s, bool (*pred)(const develop::LocalAdjustments&)) {
    return std::any_of(s.masks.begin(), s.masks.end(),
                       [&](const develop::Mask& m) { return pred(m.adjust); });
}

}  // namespace

namespace {

// Sigma capped at twice the image's long side.
template <class P>
float bounded_sigma(const raster::Image<P>& image, float sigma) {
    // For a 6000 × 4000 image the cap is 12000.
    const float cap = 2.0f * static_cast<float>(std::max(image.width, image.height));
    return sigma > cap ? cap : sigma;
}

// The chromaticity of every pixel blurred: made over one image taken from the pool, in place.
RgbImage blurred_chromaticity(const RgbImage& image, float sigma) {
    RgbImage b = pool::take<RgbF>(image.width, image.height);
    const std::size_t w = image.width;
    raster::par_rows(b, [&](std::size_t y, std::span<RgbF> row) {
        for (std::size_t x = 0; x < row.size(); ++x) row[x] = chromaticity(image.pixels[y * w + x]);
    });
    // Source and destination are the same image here, which saves a second colour image. The size
    // cap depends on the dimensions alone, so it can be taken from b.
    raster::blur::gaussian_into(b, bounded_sigma(b, sigma), b);
    return b;
}

}  // namespace

template <class P>
raster::Image<P> bounded_gaussian(const raster::Image<P>& image, float sigma) {
    raster::Image<P> out = pool::take<P>(image.width, image.height);
    raster::blur::gaussian_into(image, bounded_sigma(image, sigma), out);
    return out;
}
template Plane bounded_gaussian(const Plane&, float);
template RgbImage bounded_gaussian(const RgbImage&, float);

// Luminance in stops around middle grey, with the Rec. 2020 weights: 0.18 gives 0 and 0.36 gives
// 1. The floor keeps black and negative luminance finite, at about −20.8.
float log_lum(const RgbF& p) {
    const float y = 0.2627f * p.r + 0.6780f * p.g + 0.0593f * p.b;
    return std::log2(std::max(y, 1e-7f) / 0.18f);
}
float dark_of(const RgbF& p) {
    return std::min(p.r, std::min(p.g, p.b));
}
// Divides the pixel by its luminance, so a neutral grey of any brightness above the floor becomes
// (1, 1, 1), as the weights add up to 1. The floor avoids a division by zero: black stays (0, 0,
// 0).
RgbF chromaticity(const RgbF& p) {
    const float y = std::max(0.2627f * p.r + 0.6780f * p.g + 0.0593f * p.b, 1e-6f);
    return {p.r / y, p.g / y, p.b / y};
}

// An empty sigma means that no setting needs the plane, and prepare then skips it. Sizes follow
// the long side so that the look holds across output sizes. With a long side of 2000 the base is
// 30, capped to 24 unless uncapped, clarity is 24, texture 3.6, dark 40 and chroma 8. The lower
// limits keep the blurs meaningful on small pictures.
PlaneSigmas plane_sigmas(const develop::DevelopSettings& s, bool uncapped, double long_side) {
    const float L = static_cast<float>(long_side);
    PlaneSigmas r;
    if (s.light.highlights != 0.0 || s.light.shadows != 0.0 ||
        any_mask(s, [](const auto& a) { return a.highlights != 0.0 || a.shadows != 0.0; })) {
        float b = std::max(0.015f * L, 1.0f);
        if (!uncapped) b = std::min(b, 24.0f);
        r.base = b;
    }
    if (s.effects.clarity != 0.0 || any_mask(s, [](const auto& a) { return a.clarity != 0.0; }))
        r.clarity = std::max(0.012f * L, 1.0f);
    if (s.effects.texture != 0.0 || s.detail.sharpen_amount != 0.0 || any_mask(s, [](const auto& a) {
            return a.texture != 0.0 || a.sharpness != 0.0 || a.noise != 0.0 || a.defringe > 0.0;
        }))
        r.texture = std::max(0.0018f * L, 0.6f);
    if (s.effects.dehaze != 0.0 || any_mask(s, [](const auto& a) { return a.dehaze != 0.0; }))
        r.dark = std::max(0.02f * L, 1.0f);
    // Negative mask noise asks for the texture plane above but not for this one, hence the
    // different comparison.
    if (any_mask(s, [](const auto& a) { return a.moire != 0.0 || a.noise > 0.0; }))
        r.chroma = std::max(0.004f * L, 1.0f);
    return r;
}

// Coefficients of a guided filter whose guide is the plane itself. The local variance is the
// blurred square less the squared blurred mean, and a = var / (var + eps) says how much of the
// pixel to keep. On flat ground var is 0, so a is 0 and the output is the mean; at var = eps half
// the detail stays; at a strong edge a nears 1 and the edge survives. The caller owns both
// returned planes.
std::pair<Plane, Plane> guided_coeffs(const Plane& p, float radius, float eps) {
    Plane mean, corr;
    both([&] { mean = bounded_gaussian(p, radius); },
         [&] {
             Plane sq = pool::take<GrayF>(p.width, p.height);
             const float* s = p.pixels.data();
             const std::size_t w = p.width;
             raster::par_rows(sq, [&](std::size_t y, std::span<float> row) {
                 for (std::size_t x = 0; x < row.size(); ++x) row[x] = s[y * w + x] * s[y * w + x];
             });
             corr = bounded_gaussian(sq, radius);
             pool::give(std::move(sq));
         });
    Plane a = pool::take<GrayF>(p.width, p.height);
    Plane b = pool::take<GrayF>(p.width, p.height);
    const std::size_t w = p.width;
    raster::par_rows(a, [&](std::size_t y, std::span<float> row) {
        for (std::size_t x = 0; x < row.size(); ++x) {
            const std::size_t i = y * w + x;
            const float m = mean.pixels[i];
            // Rounding can leave the difference slightly below zero on flat areas, which would
            // make the coefficient negative.
            const float var = std::max(corr.pixels[i] - m * m, 0.0f);
            const float av = var / (var + eps);
            row[x] = av;
            // The loop runs over the rows of a but fills b as well. That is free of races because
            // a row touches its own indices alone.
            b.pixels[i] = m - av * m;
        }
    });
    pool::give(std::move(mean));
    pool::give(std::move(corr));
    Plane ab, bb;
    // The coefficients are blurred too, which averages the windows that overlap a pixel and avoids
    // hard steps between them.
    both([&] { ab = bounded_gaussian(a, radius); }, [&] { bb = bounded_gaussian(b, radius); });
    pool::give(std::move(a));
    pool::give(std::move(b));
    return {std::move(ab), std::move(bb)};
}

// Evaluates a · p + b per pixel. All three planes must have the same size, since one index serves
// them all.
Plane guided_apply(const Plane& p, const Plane& a, const Plane& b) {
    Plane q = pool::take<GrayF>(p.width, p.height);
    const std::size_t w = p.width;
    raster::par_rows(q, [&](std::size_t y, std::span<float> row) {
        for (std::size_t x = 0; x < row.size(); ++x) {
            const std::size_t i = y * w + x;
            row[x] = a.pixels[i] * p.pixels[i] + b.pixels[i];
        }
    });
    return q;
}

Plane guided(const Plane& p, float radius, float eps) {
    auto [a, b] = guided_coeffs(p, radius, eps);
    Plane q = guided_apply(p, a, b);
    pool::give(std::move(a));
    pool::give(std::move(b));
    return q;
}

// How far guided_fast may shrink the picture: a third of the radius, rounded down, between 1 and
// 16. The reduced radius thus stays at 3 cells or more whenever the picture is shrunk: 24 gives
// step 8, and 60 gives step 16 with a radius of 3.75 cells. A radius below 6 gives 1, meaning full
// size.
int guided_fast_step(float radius) {
    const float s = std::floor(radius / 3.0f);
    // Written as a negation so that a NaN radius also ends up here and never reaches the integer
    // conversion.
    if (!(s > 1.0f)) return 1;
    if (s >= 16.0f) return 16;
    return static_cast<int>(s);
}

Plane guided_fast(const Plane& p, float radius, float eps) {
    const int s = guided_fast_step(radius);
    if (s <= 1 || p.empty()) return guided(p, radius, eps);
    // Cells of s × s pixels from the top left corner (the last row and column keep what is left): a
    // window whose corner lies on a cell boundary is reduced to the same cells as the whole picture.
    namespace rs = raster::resample;
    const auto su = static_cast<std::uint64_t>(s);
    const Plane small =
        rs::resample(p, rs::cell_mean_weights(p.width, su), rs::cell_mean_weights(p.height, su));
    // The radius is now measured in cells, so it shrinks with the picture, while eps stays the
    // same because it compares values and not distances.
    const auto ab = guided_coeffs(small, radius / static_cast<float>(s), eps);
    const auto across = rs::cell_spread_weights(small.width, su, p.width),
               down = rs::cell_spread_weights(small.height, su, p.height);
    Plane A, B;
    both([&] { A = rs::resample(ab.first, across, down); },
         [&] { B = rs::resample(ab.second, across, down); });
    // The spread coefficients are smooth, but they are applied to the full-size plane, so its fine
    // edges are not lost to the reduction.
    Plane q = guided_apply(p, A, B);
    return q;
}

// Picks the value at the 99.5 % rank, so a few extreme highlights do not set the result. With 1000
// samples it is index 995, leaving four samples ranked above it. The vector is taken by value
// because the selection reorders it. No samples give 1, and the result is otherwise at least 0.05,
// so it can be divided by.
float airlight_of(std::vector<float> samples) {
    const std::size_t n = samples.size();
    if (n == 0) return 1.0f;
    // A NaN has no rank: it counts as 0.
    for (float& v : samples)
        if (v != v) v = 0.0f;
    const float kf = std::floor(0.995f * static_cast<float>(n));
    // The limit to n − 1 guards against the float product rounding up to n for very large counts.
    const std::size_t k = std::min(n - 1, static_cast<std::size_t>(kf));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(k), samples.end());
    const float v = samples[k];
    return v > 0.05f ? v : 0.05f;
}

namespace {
std::vector<float> every_seventh(const Plane& p) {
    std::vector<float> s;
    s.reserve(p.pixels.size() / 7 + 1);
    // The step runs through the pixels as one sequence, across row ends, so the sampled columns
    // shift from row to row unless the width is a multiple of 7.
    for (std::size_t i = 0; i < p.pixels.size(); i += 7) s.push_back(p.pixels[i]);
    return s;
}
}  // namespace

// Estimates the airlight from the framed picture sampled at the given size, after white balance,
// with the same dark channel, blur and rank that prepare uses for its dark plane.
float frame_airlight(const RgbImage& source, const SourceInfo& info, const develop::DevelopSettings& settings,
                     const geometry::Frame& frame, std::uint64_t width, std::uint64_t height) {
    RgbImage im = frame.sample(source, width, height);
    wb_gain(im, wb_matrix_for(info, settings), 1.0f);
    const Plane d = plane_of(im, dark_of);
    // The crop edges are fractions of the frame, so this is the crop's width in frame pixels.
    // width / cw is then the sampling scale, and the blur is 2 % of the whole frame's long side at
    // that scale. An uncropped 6000 × 4000 frame sampled 600 wide gives 0.02 · 0.1 · 6000 = 12.
    const double cw = (frame.crop.rect.x1 - frame.crop.rect.x0) * frame.ow;
    const float sigma = static_cast<float>(
        std::max(0.02 * static_cast<double>(width) / cw * std::max(frame.ow, frame.oh), 1.0));
    return airlight_of(every_seventh(bounded_gaussian(d, sigma)));
}

NrParams nr_params(const develop::DevelopSettings& s, std::uint64_t source_long, std::uint64_t output_long) {
    // The output scale, which shrinks the filters along with the picture: 6000 down to 1500 gives
    // 0.25. A source length of 0 counts as 1 to avoid a division by zero.
    const float m = std::clamp(
        static_cast<float>(output_long) / static_cast<float>(std::max<std::uint64_t>(source_long, 1)), 0.05f,
        1.0f);
    NrParams p;
    const float g = static_cast<float>(s.detail.nr_luminance / 100.0);
    if (g > 0.0f) {
        const float detail = static_cast<float>(s.detail.nr_detail / 100.0);
        // Radius, eps and strength. At full scale with an amount and detail of 50, the radius is
        // 2.25, eps is 0.0625 · 0.65 + 0.002 ≈ 0.043 and k is about 0.71. The added 0.002 keeps
        // eps above zero for tiny amounts. The scale is held at 0.4 or more, so that the radius
        // does not vanish in small outputs.
        p.luminance = NrParams::Luminance{std::max(m, 0.4f) * (1.0f + 2.5f * g),
                                          0.25f * g * g * (1.0f - 0.7f * detail) + 0.002f, std::sqrt(g)};
    }
    const float f = static_cast<float>(s.detail.nr_color / 100.0);
    if (f > 0.0f) {
        const float smooth = static_cast<float>(s.detail.nr_color_smoothness / 100.0);
        const float detail = static_cast<float>(s.detail.nr_color_detail / 100.0);
        // Blur size and blend amount. At full scale with all three sliders at 50, sigma is 1.5 ·
        // 4.5 = 6.75 and t is 0.75 · 0.5 = 0.375.
        p.colour = NrParams::Colour{(1.0f + smooth) * std::max(m, 0.35f) * (1.5f + 6.0f * f),
                                    (1.0f - 0.5f * detail) * f};
    }
    return p;
}

// Works in place, luminance first, so the colour step takes its chromaticity from pixels whose
// brightness is already smoothed. An amount of 0 leaves its step out entirely.
void denoise(RgbImage& image, const develop::DevelopSettings& settings, std::uint64_t source_long,
             std::uint64_t output_long) {
    const NrParams p = nr_params(settings, source_long, output_long);
    const std::size_t w = image.width;
    if (p.luminance) {
        timed("nr luminance", [&] {
            Plane L = plane_of(image, log_lum);
            Plane F = guided(L, p.luminance->radius, p.luminance->eps);
            const float k = p.luminance->k;
            raster::par_rows(image, [&](std::size_t y, std::span<RgbF> row) {
                for (std::size_t x = 0; x < row.size(); ++x) {
                    const std::size_t i = y * w + x;
                    // The difference of the planes is in stops, so it becomes one factor for all
                    // three channels and the hue is kept. With F one stop below L and k = 1, the
                    // pixel is halved.
                    row[x] = row[x] * std::exp2((F.pixels[i] - L.pixels[i]) * k);
                }
            });
            pool::give(std::move(L));
            pool::give(std::move(F));
        });
    }
    if (p.colour) {
        timed("nr colour", [&] {
            // One image besides the picture: each pixel's own chromaticity is taken again from the pixel.
            RgbImage B = blurred_chromaticity(image, p.colour->sigma);
            const float t = p.colour->t;
            raster::par_rows(image, [&](std::size_t y, std::span<RgbF> row) {
                for (std::size_t x = 0; x < row.size(); ++x) {
                    const std::size_t i = y * w + x;
                    const RgbF px = row[x];
                    const float yy = 0.2627f * px.r + 0.6780f * px.g + 0.0593f * px.b;
                    const RgbF c = chromaticity(px), b = B.pixels[i];
                    // Moves the pixel's chromaticity towards the blurred one and puts its own
                    // luminance back, so colour noise fades while brightness detail stays. The
                    // clamp that follows handles channels that come out negative.
                    const RgbF v = (c + (b - c) * t) * yy;
                    row[x] = {std::max(v.r, 0.0f), std::max(v.g, 0.0f), std::max(v.b, 0.0f)};
                }
            });
            // Freed, not held for another colour image: the planes and the 8-bit picture that the render
            // takes next are cut out of its memory instead of touching fresh pages beside it.
            B = RgbImage{};
        });
    }
}

// Returns nothing when the target equals the as-shot white, which lets wb_row skip the matrix.
// Otherwise the matrix takes pixels already rendered for the as-shot white to the target white.
std::optional<std::array<float, 9>> wb_matrix_for(const SourceInfo& info,
                                                  const develop::DevelopSettings& settings) {
    const auto [temp, tint] = wb_target(info, settings);
    if (std::fabs(temp - info.as_shot_temp) < 1e-6 && std::fabs(tint - info.as_shot_tint) < 1e-6)
        return std::nullopt;
    const color::Xy t = color::cct::temp_tint_to_xy(temp, tint);
    // A raw source with camera matrices is re-rendered from its camera data for the target white.
    if (info.raw && !info.fixed_wb && info.camera_color) {
        const CameraColor& cc = *info.camera_color;
        // When rebalance yields no matrix, control falls through to the general method below.
        if (const auto m = raw::color::rebalance(cc.color, cc.as_shot_white_xy, {t.x, t.y}))
            return color::Mat3::to_f32(*m);
    }
    // Otherwise the ratio of the two whites in the working space, keeping white's luminance.
    const auto& space = color::spaces::rec2020;
    const color::Xy a = color::cct::temp_tint_to_xy(info.as_shot_temp, info.as_shot_tint);
    const color::Mat3 Wt = color::cct::wb_matrix(space, t.x, t.y);
    const color::Mat3 Wa = color::cct::wb_matrix(space, a.x, a.y);
    // The inverse acts first: it undoes the as-shot adaptation, and then the target's is applied.
    // Swapping the factors would give a different matrix.
    color::Mat3 M = color::Mat3::mul(Wt, Wa.inverse());
    // A row sum is what that output channel becomes for white (1, 1, 1).
    const auto rs = [&](int r) { return M.m[r][0] + M.m[r][1] + M.m[r][2]; };
    // Scales the matrix so that white keeps a luminance of 1. Row sums of 1.2, 1.0 and 0.8 weigh
    // in at about 1.041, so the matrix is multiplied by about 0.961.
    const double norm = 1.0 / (0.2627 * rs(0) + 0.678 * rs(1) + 0.0593 * rs(2));
    for (auto& row : M.m)
        for (double& v : row) v *= norm;
    return color::Mat3::to_f32(M);
}

namespace {

// out = max(m · in × gain, 0) per pixel of a row; in and out may be the same row.
void wb_row(const RgbF* in, RgbF* out, std::size_t n, const std::optional<std::array<float, 9>>& m,
            float gain) {
    if (!m && gain == 1.0f) {
        // max(rgb · 1, 0) per channel.
        for (std::size_t x = 0; x < n; ++x) {
            // The pixel is copied before anything is written, which is what lets in and out be the
            // same row.
            const RgbF p = in[x];
            out[x] = {std::max(p.r, 0.0f), std::max(p.g, 0.0f), std::max(p.b, 0.0f)};
        }
        return;
    }
    for (std::size_t x = 0; x < n; ++x) {
        const RgbF p = in[x];
        RgbF q = p;
        if (m) {
            const auto& k = *m;
            q = {k[0] * p.r + k[1] * p.g + k[2] * p.b, k[3] * p.r + k[4] * p.g + k[5] * p.b,
                 k[6] * p.r + k[7] * p.g + k[8] * p.b};
        }
        q = q * gain;
        out[x] = {std::max(q.r, 0.0f), std::max(q.g, 0.0f), std::max(q.b, 0.0f)};
    }
}

}  // namespace

void wb_gain(RgbImage& image, const std::optional<std::array<float, 9>>& m, float gain) {
    raster::par_rows(image, [&](std::size_t, std::span<RgbF> row) {
        wb_row(row.data(), row.data(), row.size(), m, gain);
    });
}

// As wb_gain, but leaves the source untouched. Rows of the source are found with the width of out,
// so both images must have the same width, and the source at least as many rows.
void wb_gain_from(const RgbImage& source, RgbImage& out, const std::optional<std::array<float, 9>>& m,
                  float gain) {
    const RgbF* s = source.pixels.data();
    const std::size_t w = out.width;
    raster::par_rows(
        out, [&](std::size_t y, std::span<RgbF> row) { wb_row(s + y * w, row.data(), row.size(), m, gain); });
}

// Fills the cache in planes for these settings and returns the planes this render needs. A cached
// plane is reused when its radius matches, but nothing records which image it came from, so planes
// must belong to this same image. Planes the settings no longer need stay in the cache and are
// left out of the result.
Prepared prepare(double long_side, RgbPtr image, const develop::DevelopSettings& settings,
                 const geometry::Frame& frame, bool uncapped, Planes& planes,
                 std::shared_ptr<const Mattes> mattes, bool finish_only) {
    const RgbImage& im = *image;
    const PlaneSigmas r = plane_sigmas(settings, uncapped, long_side);
    // In this case the log plane is not built. If the cache holds none either, log_l and base are
    // null in the result.
    const bool only_finish_reads_l =
        finish_only && settings.masks.empty() && !r.base && !r.clarity && !r.texture;
    if (!planes.log_l && !only_finish_reads_l)
        planes.log_l = timed("log_l", [&] { return pool::share(plane_of(im, log_lum)); });
    // Compares bits, so a radius counts as unchanged only when it is exactly the same float, and a
    // NaN matches itself instead of forcing a rebuild.
    const auto same = [](float a, float b) {
        return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    };
    if (r.chroma && !(planes.chroma && same(planes.chroma_radius, *r.chroma))) {
        planes.chroma = timed("chroma", [&] { return pool::share(blurred_chromaticity(im, *r.chroma)); });
        planes.chroma_radius = *r.chroma;
    }
    // Null only when nothing below needs it: base, clarity and texture then have no radius, so
    // fill returns before make dereferences the pointer.
    const Plane* const L = planes.log_l.get();
    const auto fill = [&](Planes::Slot& slot, const std::optional<float>& radius, const char* label,
                          auto&& make) {
        if (!radius) return;
        if (slot.plane && same(slot.radius, *radius)) return;
        slot.plane = timed(label, [&] { return pool::share(make(*radius)); });
        slot.radius = *radius;
    };
    // Four jobs nested in pairs. They share L and the image for reading and write to different
    // slots, so they need no lock. The log plane must be complete before this point.
    both([&] { fill(planes.base, r.base, "base", [&](float rad) { return guided_fast(*L, rad, 0.35f); }); },
         [&] {
             both(
                 [&] {
                     fill(planes.clarity, r.clarity, "clarity",
                          [&](float rad) { return guided_fast(*L, rad, 0.8f); });
                 },
                 [&] {
                     both(
                         [&] {
                             fill(planes.texture, r.texture, "texture",
                                  [&](float rad) { return bounded_gaussian(*L, rad); });
                         },
                         [&] {
                             // Does the check of fill by hand, because this job stores the
                             // airlight along with the plane and the two must change together.
                             if (!r.dark || (planes.dark.plane && same(planes.dark.radius, *r.dark))) return;
                             timed("dehaze", [&] {
                                 Plane d = plane_of(im, dark_of);
                                 Plane b = bounded_gaussian(d, *r.dark);
                                 pool::give(std::move(d));
                                 planes.dark_airlight = airlight_of(every_seventh(b));
                                 planes.dark.plane = pool::share(std::move(b));
                                 planes.dark.radius = *r.dark;
                             });
                         });
                 });
         });
    Prepared p;
    timed("masks", [&] {
        // Without a log plane there are no masks either, as only_finish_reads_l requires an empty
        // mask list.
        if (!L) return;
        // The mask planes are kept with the others unless no one keeps them.
        p.masks =
            masks::evaluate_all(settings, frame, im, *L, mattes.get(), finish_only ? nullptr : &planes.masks);
        for (MaskPlane& m : planes.masks) m.mattes = mattes;
    });
    p.image = std::move(image);
    p.log_l = planes.log_l;
    // With no highlight or shadow setting the base is the log plane itself, so the difference
    // between the two is zero.
    p.base = r.base ? planes.base.plane : planes.log_l;
    if (r.clarity) p.clarity = planes.clarity.plane;
    if (r.texture) p.texture = planes.texture.plane;
    if (r.dark) p.dark = planes.dark.plane;
    if (r.chroma) p.chroma = planes.chroma;
    p.long_side = long_side;
    // Without dehaze the airlight is 1, the same value airlight_of gives for no samples.
    p.airlight = r.dark ? planes.dark_airlight : 1.0f;
    return p;
}

}  // namespace vm::pipeline::local

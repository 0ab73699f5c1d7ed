/*
 * Builds two small pictures of the same raw that can be compared pixel by pixel: one developed
 * from the sensor data and one taken from the embedded preview. proxies decodes the preview, cuts
 * it to the default crop if it shows the whole sensor, and bins the sensor data to a working size.
 * For CR3 it also lines the two up: estimate_cr3_framing searches for the scale and offset at
 * which their edges agree, and reframe applies the result. That search compares luminance, so CR3
 * data passes through render_camera before it, while other formats are rendered after the last
 * resize.
 */
#include "preview/proxies.hpp"

#include <fmt/format.h>

#include <cmath>
#include <codecs/decoded.hpp>
#include <cstdio>
#include <pipeline/profile.hpp>
#include <raster/par_rows.hpp>
#include <raster/resample.hpp>
#include <raw/develop.hpp>
#include <vector>

#include "preview/embedded.hpp"

namespace vm::preview::look {
namespace {

constexpr std::uint64_t kPreviewPixelLimit = 64'000'000;
// Serves both as the box for the preview decode and as the target for binning, so both pictures
// enter the comparison at a similar size.
constexpr std::uint32_t kWorkEdge = 384;
// Relative, not absolute: a preview of aspect 1.52 matches a crop of 1.5, being about 1.3 percent
// off, while 1.54 does not.
constexpr double kAspectTolerance = 0.02;
constexpr std::size_t kMinCut = 16;
constexpr std::uint64_t kFramingBox = 96;
constexpr std::size_t kMinEdgeRecords = 192;
constexpr float kClip = 0.99f;
using Filter = raster::resample::ResampleFilter;

// Rec. 2020 luminance weights, which sum to 1, so a neutral pixel keeps its value.
float lum(const raster::RgbF& p) {
    return 0.2627f * p.r + 0.678f * p.g + 0.0593f * p.b;
}

// Applies the white balance multipliers, then the row-major matrix, then the baseline exposure as
// a power of two, so an exposure of 1 doubles the result. The multipliers must act before the
// matrix mixes the channels. Pixels don't depend on each other, which lets the rows run in
// parallel.
void render_camera(Picture& p, const raw::color::CameraTransform& t) {
    const std::array<float, 9> m = color::Mat3::to_f32(t.matrix);
    const float e = std::exp2(static_cast<float>(t.baseline_exposure));
    const auto wb = t.multipliers;
    raster::par_rows(std::span(p.pixels), p.width, [&](std::size_t, std::span<raster::RgbF> row) {
        for (raster::RgbF& px : row) {
            const float r = px.r * wb[0], g = px.g * wb[1], b = px.b * wb[2];
            px = {(m[0] * r + m[1] * g + m[2] * b) * e, (m[3] * r + m[4] * g + m[5] * b) * e,
                  (m[6] * r + m[7] * g + m[8] * b) * e};
        }
    });
}

// One strong edge pixel of the preview: its gradient, the position of its middle and the
// gradient's length. Those marked held_out take no part in the search and serve to check its
// result.
struct Edge {
    float gx, gy, x, y, m;
    bool held_out;
};

// Weighted mean of the cosine between each preview gradient and the camera gradient at the mapped
// position: 1 for the same direction, 0 for a right angle, -1 for opposite. Gradients (0.1, 0) and
// (0.06, 0.08) give 0.006 / (0.1 * 0.1) = 0.6. The lengths cancel out, so a difference in contrast
// does not lower the score.
std::optional<double> score(const std::vector<Edge>& edges, const Picture& grad, const Cr3Framing& f,
                            bool held_out) {
    const float W = static_cast<float>(grad.width), H = static_cast<float>(grad.height);
    std::size_t considered = 0, matches = 0;
    double weight = 0, sum = 0;
    for (const Edge& e : edges) {
        if (e.held_out != held_out) continue;
        ++considered;
        const auto [mx, my] = map_position(f, e.x, e.y, W, H);
        // The outermost pixels of the gradient picture are never filled. Position 1.5 is the
        // middle of the second pixel, so this margin keeps bilinear sampling from mixing in that
        // border. The negated form also drops NaN positions.
        if (!(mx >= 1.5f && mx <= W - 1.5f && my >= 1.5f && my <= H - 1.5f)) continue;
        const raster::RgbF gc = grad.sample_bilinear(mx, my);
        const float gm = std::hypot(gc.r, gc.g);
        if (!(gm > 0.01f) || !std::isfinite(gm)) continue;
        // The cap stops a few very hard edges from deciding the mean.
        const double w = std::min(e.m, 0.25f);
        sum += w * (e.gx * gc.r + e.gy * gc.g) / (static_cast<double>(e.m) * gm);
        weight += w;
        ++matches;
    }
    // At least 64 edges and four fifths of those considered must match. Without the second
    // condition a framing could gain by pushing badly fitting edges out of the picture.
    if (matches <= 63 || 5 * matches < 4 * considered || !(weight > 0)) return std::nullopt;
    return sum / weight;
}

}  // namespace

// Scales about the middle of the frame and then shifts by an offset given as a fraction of the
// side, so one framing holds at different picture sizes. With w 96, scale 1.1, offset 0.01 and x
// 58, the result is 10 * 1.1 + 0.51 * 96 = 59.96.
std::array<float, 2> map_position(const Cr3Framing& f, float x, float y, float w, float h) {
    return {(x - w / 2) * f.scale + (f.offset[0] + 0.5f) * w,
            (y - h / 2) * f.scale + (f.offset[1] + 0.5f) * h};
}

Picture reframe(const Picture& picture, const Cr3Framing& f) {
    Picture out(picture.width, picture.height);
    const float W = static_cast<float>(picture.width), H = static_cast<float>(picture.height);
    // NaN marks output pixels whose source lies outside the picture, so that they are not taken
    // for black.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t y = 0; y < picture.height; ++y)
        for (std::size_t x = 0; x < picture.width; ++x) {
            const auto [mx, my] =
                map_position(f, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, W, H);
            out.pixels[y * picture.width + x] = mx >= 0.5f && mx <= W - 0.5f && my >= 0.5f && my <= H - 0.5f
                                                    ? picture.sample_bilinear(mx, my)
                                                    : raster::RgbF{nan, nan, nan};
        }
    return out;
}

// Searches for the framing in two passes, coarse and then fine, and accepts it after a check on
// edges the search did not use. No result means that the camera picture should keep its framing,
// not that something failed.
std::optional<Cr3Framing> estimate_cr3_framing(const Picture& camera, const Picture& preview) {
    const Picture c = raster::resample::fit(camera, kFramingBox, kFramingBox, Filter::Cubic);
    const std::size_t W = c.width, H = c.height;
    if (W < 16 || H < 16) return std::nullopt;
    const Picture p = raster::resample::fit(preview, W, H, Filter::Cubic);
    // Both pictures must share one pixel grid, as edge positions from one are looked up in the
    // other.
    if (p.width != W || p.height != H) return std::nullopt;
    // A picture used as a store for gradients: red holds the horizontal difference and green the
    // vertical one.
    Picture grad(W, H);
    for (std::size_t y = 1; y + 1 < H; ++y)
        for (std::size_t x = 1; x + 1 < W; ++x)
            grad.pixels[y * W + x] = {lum(c.pixels[y * W + x + 1]) - lum(c.pixels[y * W + x - 1]),
                                      lum(c.pixels[(y + 1) * W + x]) - lum(c.pixels[(y - 1) * W + x]), 0.0f};
    std::vector<Edge> edges;
    for (std::size_t y = 1; y + 1 < H; ++y)
        for (std::size_t x = 1; x + 1 < W; ++x) {
            const float gx = lum(p.pixels[y * W + x + 1]) - lum(p.pixels[y * W + x - 1]);
            const float gy = lum(p.pixels[(y + 1) * W + x]) - lum(p.pixels[(y - 1) * W + x]);
            const float m = std::hypot(gx, gy);
            const float L = lum(p.pixels[y * W + x]);
            // Weak gradients have no reliable direction, and near black or near white the tone is
            // likely cut off. The negated comparisons reject NaN too.
            if (!(m > 0.03f) || !std::isfinite(m) || !(L >= 0.02f && L < 0.9f)) continue;
            // The remainder is zero exactly where x + y is a multiple of 3, so about a third of
            // the edges, spread over the frame in diagonals, is held out.
            edges.push_back({gx, gy, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, m,
                             (17 * x + 11 * y) % 3 == 0});
        }
    if (edges.size() < kMinEdgeRecords) return std::nullopt;
    const Cr3Framing identity;
    const auto s0 = score(edges, grad, identity, false);
    if (!s0) return std::nullopt;
    Cr3Framing best = identity;
    double best_score = *s0;
    const float fw = static_cast<float>(W), fh = static_cast<float>(H);
    // The coarse pass covers scales from 0.90 to 1.10 in steps of 0.01 and shifts of up to 2
    // pixels in half-pixel steps, 1701 framings in all. A candidate must beat the best score
    // strictly, so a tie keeps the earlier one, starting with the identity.
    for (int k = -10; k <= 10; ++k)
        for (int i = -4; i <= 4; ++i)
            for (int j = -4; j <= 4; ++j) {
                const Cr3Framing f{1.0f + 0.01f * static_cast<float>(k),
                                   {0.5f * static_cast<float>(i) / fw, 0.5f * static_cast<float>(j) / fh}};
                if (const auto s = score(edges, grad, f, false); s && *s > best_score) {
                    best = f;
                    best_score = *s;
                }
            }
    // Copied because best changes during the fine pass, whose grid has to stay around one fixed
    // point. Steps shrink to 0.002 in scale and an eighth of a pixel, and the limits of the coarse
    // pass still hold.
    const Cr3Framing centre = best;
    for (int k = -5; k <= 5; ++k) {
        const float sc = centre.scale + 0.002f * static_cast<float>(k);
        if (sc < 0.9f || sc > 1.1f) continue;
        for (int i = -4; i <= 4; ++i) {
            const float ox = centre.offset[0] + 0.125f * static_cast<float>(i) / fw;
            if (std::abs(ox) > 2.0f / fw) continue;
            for (int j = -4; j <= 4; ++j) {
                const float oy = centre.offset[1] + 0.125f * static_cast<float>(j) / fh;
                if (std::abs(oy) > 2.0f / fh) continue;
                const Cr3Framing f{sc, {ox, oy}};
                if (const auto s = score(edges, grad, f, false); s && *s > best_score) {
                    best = f;
                    best_score = *s;
                }
            }
        }
    }
    const auto h0 = score(edges, grad, identity, true);
    const auto hb = score(edges, grad, best, true);
    if (!h0 || !hb) return std::nullopt;
    // Both sets of edges must reach 0.9 and gain at least 0.04 over the identity. Held-out scores
    // of 0.88 before and 0.93 after pass this part; 0.93 and 0.95 do not, as the gain is too
    // small.
    if (!(best_score >= 0.9 && *hb >= 0.9 && *hb >= *h0 + 0.04 && best_score >= *s0 + 0.04))
        return std::nullopt;
    if (pipeline::profiling())
        std::fputs(
            fmt::format(
                "[profile] CR3 JPEG framing Cr3Framing {{ scale: {}, offset: [{}, {}] }}, held-out edge "
                "agreement {:.4f} -> {:.4f}\n",
                best.scale, best.offset[0], best.offset[1], *h0, *hb)
                .c_str(),
            stderr);
    return best;
}

// Rounds the division up so that the binned long edge does not exceed the working edge, then
// raises odd results to the next even number. A long edge of 5500 gives 15 and so 16; one of 6000
// gives 16 at once. The least factor is 2.
std::size_t proxy_bin_factor(std::size_t w, std::size_t h) {
    std::size_t r = std::max<std::size_t>(2, (std::max(w, h) + kWorkEdge - 1) / kWorkEdge);
    return r + (r % 2);
}

std::optional<std::pair<Picture, Picture>> proxies(const raw::RawImage& raw,
                                                   std::span<const std::uint8_t> bytes,
                                                   const raw::color::CameraTransform& transform,
                                                   std::uint64_t size) {
    codecs::DecodeOptions options;
    options.max_pixels = kPreviewPixelLimit;
    options.fit = std::pair{kWorkEdge, kWorkEdge};
    auto decoded = files::decode_raw_preview(bytes, options);
    if (!decoded) return std::nullopt;
    Picture preview = codecs::Decoded::to_working(*decoded);
    // Frees the decoded preview before the raw is developed, which needs memory of its own.
    decoded.reset();
    const raw::Rect crop = raw.default_crop.clipped(raw.width, raw.height);
    if (preview.width == 0 || preview.height == 0 || crop.width == 0 || crop.height == 0) return std::nullopt;
    const double a = static_cast<double>(preview.width) / static_cast<double>(preview.height);
    const double crop_aspect = static_cast<double>(crop.width) / static_cast<double>(crop.height);
    const double sensor_aspect = static_cast<double>(raw.width) / static_cast<double>(raw.height);
    // The crop's aspect is tried first, so a preview that fits it is used uncut. One that fits the
    // whole sensor instead is cut to the crop, and one that fits neither is given up.
    if (std::abs(a / crop_aspect - 1) > kAspectTolerance) {
        if (std::abs(a / sensor_aspect - 1) > kAspectTolerance) return std::nullopt;
        // Scales the crop from sensor to preview pixels. With a 6000 wide sensor and a 384 wide
        // preview sx is 0.064, so a crop at x 100 with width 5800 becomes x 6 and width 371.
        const double sx = static_cast<double>(preview.width) / static_cast<double>(raw.width);
        const double sy = static_cast<double>(preview.height) / static_cast<double>(raw.height);
        const auto cw = static_cast<std::size_t>(std::round(static_cast<double>(crop.width) * sx));
        const auto ch = static_cast<std::size_t>(std::round(static_cast<double>(crop.height) * sy));
        const auto cx = static_cast<std::size_t>(std::round(static_cast<double>(crop.x) * sx));
        const auto cy = static_cast<std::size_t>(std::round(static_cast<double>(crop.y) * sy));
        // Offset and size are rounded separately and may together pass the edge by a pixel, so the
        // sum is checked before the cut.
        if (cw < kMinCut || ch < kMinCut || cx + cw > preview.width || cy + ch > preview.height)
            return std::nullopt;
        preview = std::move(preview).into_crop(cx, cy, cw, ch);
    }
    Picture camera;
    const std::size_t factor = proxy_bin_factor(crop.width, crop.height);
    auto binned = raw::develop_binned(raw, factor, kClip);
    // The result has two layers: an error ends the attempt, while an empty success leads to a full
    // develop, which is accepted for three-channel data without a mosaic.
    if (!binned) return std::nullopt;
    if (*binned) {
        camera = std::move(**binned);
    } else {
        if (raw.channels != 3 || raw.cfa) return std::nullopt;
        auto whole = raw::develop(raw, 0);
        if (!whole) return std::nullopt;
        camera = raster::resample::fit(*whole, kWorkEdge, kWorkEdge, Filter::Cubic);
    }
    const bool cr3 = raw.format == raw::RawFormat::Cr3;
    if (cr3) {
        const auto o = geom::orientation_from_exif(raw.orientation + 1).value_or(geom::Orientation::Normal);
        // Both pictures are turned together, since the edge search needs them to lie over each
        // other.
        if (o != geom::Orientation::Normal) {
            camera = camera.oriented(o);
            preview = preview.oriented(o);
        }
        render_camera(camera, transform);
        if (const auto f = estimate_cr3_framing(camera, preview)) camera = reframe(camera, *f);
    }
    Picture cam_proxy = raster::resample::fit(camera, size, size, Filter::Cubic);
    Picture pre_proxy = raster::resample::fit(preview, cam_proxy.width, cam_proxy.height, Filter::Cubic);
    // The transform is linear, so it can wait until the picture is small and touch far fewer
    // pixels.
    if (!cr3) render_camera(cam_proxy, transform);
    return std::pair{std::move(cam_proxy), std::move(pre_proxy)};
}

}  // namespace vm::preview::look

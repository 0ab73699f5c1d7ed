#include <algorithm>
#include <base/cast.hpp>
#include <cmath>
#include <pipeline/frame.hpp>
#include <pipeline/transform.hpp>
#include <pipeline/upright.hpp>
#include <raster/par_rows.hpp>
#include <raster/resample.hpp>
#include <vector>

#include "affine.hpp"
#include "oriented_view.hpp"
#include "text.hpp"

namespace vm::pipeline::geometry {
namespace {

using raster::Image;
using raster::RgbF;

// Rounding half away from zero to an unsigned size of at least 1.
std::uint64_t round_size(double v) {
    const double r = std::round(v);
    if (!(r >= 1.0)) return 1;
    if (r >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(r);
}

// Widens [a, b] to `min_len` about its centre when it is narrower (or not a number).
void widen(double& a, double& b, double min_len) {
    if (b - a >= min_len) return;
    double c = (a + b) / 2.0;
    if (!std::isfinite(c)) c = 0.5;
    a = c - min_len / 2.0;
    b = c + min_len / 2.0;
}

// One axis of an axis-aligned affine sampling: for each output index along it, the two clamped source
// indices that `OrientedView::bilinear` reads and the weight between them, found by the same operations.
struct AxisTaps {
    std::vector<std::uint64_t> lo, hi;
    std::vector<float> frac;
};

AxisTaps axis_taps(std::size_t n, std::uint64_t extent, const auto& position) {
    AxisTaps t;
    t.lo.resize(n);
    t.hi.resize(n);
    t.frac.resize(n);
    const auto clamp = [extent](std::int64_t v) {
        return v < 0 ? std::uint64_t{0} : std::min(static_cast<std::uint64_t>(v), extent - 1);
    };
    for (std::size_t k = 0; k < n; ++k) {
        const float u = static_cast<float>(position(static_cast<double>(k) + 0.5)) - 0.5f;
        const float f0 = std::floor(u);
        const auto i = base::saturating_cast<std::int64_t>(f0);
        t.lo[k] = clamp(i);
        t.hi[k] = clamp(i == INT64_MAX ? i : i + 1);
        t.frac[k] = u - f0;
    }
    return t;
}

// The affine sampling of an unturned, unflipped base whose affine keeps the axes apart (no shear or
// turn): every column reads the same source columns and every row the same source rows, so the
// positions are worked out once per column and once per row. With the cross terms zero, each product
// of one is a zero that leaves the sum as it was, so the values are those of the per-pixel road.
void sample_axis_aligned(const Image<RgbF>& base, const geom::Affine& a, Image<RgbF>& out) {
    const AxisTaps cols = axis_taps(out.width, base.width, [&](double x) { return a.apply({x, 0.5}).x; });
    const AxisTaps rows = axis_taps(out.height, base.height, [&](double y) { return a.apply({0.5, y}).y; });
    const std::size_t bw = base.width;
    raster::par_rows(out, [&](std::size_t y, std::span<RgbF> row) {
        const RgbF* r0 = base.pixels.data() + rows.lo[y] * bw;
        const RgbF* r1 = base.pixels.data() + rows.hi[y] * bw;
        const float fv = rows.frac[y];
        for (std::size_t x = 0; x < row.size(); ++x) {
            const std::uint64_t i0 = cols.lo[x], i1 = cols.hi[x];
            const float fu = cols.frac[x];
            const RgbF top = r0[i0] + (r0[i1] - r0[i0]) * fu;
            const RgbF bottom = r1[i0] + (r1[i1] - r1[i0]) * fu;
            row[x] = top + (bottom - top) * fv;
        }
    });
}

geom::Homography inverse(const geom::Homography& p, bool& ok) {
    const auto& m = p.h;
    const double c00 = m[4] * m[8] - m[5] * m[7];
    const double c01 = m[5] * m[6] - m[3] * m[8];
    const double c02 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    ok = std::fabs(det) >= 1e-300;
    if (!ok) return {};
    return {{c00 / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det, c01 / det,
             (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det, c02 / det,
             (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det}};
}

// The mirror of the flips for a W × H output.
geom::Affine flips(bool h, bool v, double W, double H) {
    return {{h ? -1.0 : 1.0, 0.0, 0.0, v ? -1.0 : 1.0, h ? W : 0.0, v ? H : 0.0}};
}

}  // namespace

Frame Frame::with_lens(std::uint64_t src_w, std::uint64_t src_h, const develop::DevelopSettings& settings,
                       bool apply_crop, const std::optional<develop::EmbeddedLens>& lens) {
    Frame f;
    f.src_w = src_w;
    f.src_h = src_h;
    f.orient = settings.orientation;
    const bool swap = geom::swaps_axes(f.orient);
    f.ow = static_cast<double>(swap ? src_h : src_w);
    f.oh = static_cast<double>(swap ? src_w : src_h);
    if (apply_crop) f.crop = settings.crop.geometry;
    // A crop side under one source pixel would make the output scale (and every radius) infinite.
    widen(f.crop.rect.x0, f.crop.rect.x1, 1.0 / std::max(f.ow, 1.0));
    widen(f.crop.rect.y0, f.crop.rect.y1, 1.0 / std::max(f.oh, 1.0));

    optics::Warp w;
    w.w = f.ow;
    w.h = f.oh;
    if (settings.section_enabled("optics")) {
        const auto& o = settings.optics;
        w.k1 = o.distortion * -0.2 / 100.0;
        w.vig_stops = o.vignetting * 1.5 / 100.0;
        w.vig_power = std::clamp(o.vignetting_midpoint / 100.0, 0.0, 1.0) * 6.0 + 1.0;
        w.ca = {o.ca_red * 0.003 / 100.0, 0.0, o.ca_blue * 0.003 / 100.0};
        if (lens && o.lens_profile) {
            w.lens = optics::reorient_lens(*lens, f.orient, static_cast<double>(src_w),
                                           static_cast<double>(src_h));
            w.lens_dist = std::clamp(o.profile_distortion / 100.0, 0.0, 2.0);
            w.lens_vig = std::clamp(o.profile_vignetting / 100.0, 0.0, 2.0);
        }
    }
    geom::Homography p = geom::Homography::identity();
    if (settings.section_enabled("geometry")) {
        // The upright correction U applies first: P = M · U.
        p = transform::manual(settings).mul(upright::homography(settings, f.ow, f.oh));
    }
    bool ok = true;
    const geom::Homography pinv = inverse(p, ok);
    if (p != geom::Homography::identity() && ok) {
        w.persp = p;
        w.persp_inv = pinv;
    }
    const bool dist = w.lens_dist != 0.0 && w.lens && w.lens->warp;
    const bool vig = w.lens_vig != 0.0 && w.lens && w.lens->vignette;
    if (w.persp != geom::Homography::identity() || w.k1 != 0.0 || w.ca[0] != 0.0 || w.ca[2] != 0.0 ||
        w.vig_stops != 0.0 || dist || vig)
        f.warp = w;
    if (apply_crop) {
        f.flip_h = settings.crop.flip_h;
        f.flip_v = settings.crop.flip_v;
        if (settings.geometry.constrain_crop && f.warp) f.constrain_to_image();
    }
    return f;
}

void Frame::constrain_to_image() {
    if (!warp || !warp->moves()) return;
    const geom::Affine a = geom::CropGeometry::output_to_source(crop, ow, oh, 1.0, 1.0);
    const auto passes = [&](double s) {
        for (int i = 0; i <= 48; ++i) {
            const double c = i / 48.0 - 0.5;
            const Point pts[4] = {{0.5 + c * s, 0.5 - s / 2},
                                  {0.5 + c * s, 0.5 + s / 2},
                                  {0.5 - s / 2, 0.5 + c * s},
                                  {0.5 + s / 2, 0.5 + c * s}};
            for (const Point& p : pts) {
                const Point q = warp->to_source(1, a.apply(p));
                if (!(q.x >= -1e-6 * ow && q.x <= 1.000001 * ow && q.y >= -1e-6 * oh && q.y <= 1.000001 * oh))
                    return false;
            }
        }
        return true;
    };
    if (passes(1.0)) return;
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 30; ++i) {
        const double s = (lo + hi) / 2.0;
        (passes(s) ? lo : hi) = s;
    }
    const double f = std::max(lo, 0.02);
    auto& r = crop.rect;
    const double cx = (r.x0 + r.x1) / 2.0, cy = (r.y0 + r.y1) / 2.0;
    const double hw = f * (r.x1 - r.x0) / 2.0, hh = f * (r.y1 - r.y0) / 2.0;
    r = {cx - hw, cy - hh, cx + hw, cy + hh};
}

SamplePlan Frame::sample_plan(std::uint64_t w, std::uint64_t h, std::uint64_t W, std::uint64_t H) const {
    SamplePlan p;
    const bool swap = geom::swaps_axes(orient);
    const std::uint64_t wo = swap ? h : w, ho = swap ? w : h;
    p.w = wo;
    p.h = ho;
    const double ratio = (crop.rect.x1 - crop.rect.x0) * ow / static_cast<double>(W);
    std::uint64_t bw = wo, bh = ho;
    if (ratio > 1.25) {
        bw = round_size(static_cast<double>(wo) / ratio);
        bh = round_size(static_cast<double>(ho) / ratio);
        p.shrink = std::pair{bw, bh};
        p.sx = static_cast<double>(bw) / static_cast<double>(wo);
        p.sy = static_cast<double>(bh) / static_cast<double>(ho);
    }
    const geom::Affine F = flips(flip_h, flip_v, static_cast<double>(W), static_cast<double>(H));
    const geom::Affine C =
        geom::CropGeometry::output_to_source(crop, ow, oh, static_cast<double>(W), static_cast<double>(H));
    if (!warp) {
        const bool whole =
            crop.angle == 0.0 && crop.rect == geom::Rect{0.0, 0.0, 1.0, 1.0} && !flip_h && !flip_v;
        if (whole && W == bw && H == bh) {
            p.kind = SampleKind::Copy;
        } else {
            p.kind = SampleKind::Affine;
            p.affine = affine_mul(affine_scale(p.sx, p.sy), affine_mul(C, F));
        }
    } else {
        p.kind = SampleKind::Warped;
        p.affine = affine_mul(C, F);
    }
    return p;
}

Image<RgbF> Frame::sample(const Image<RgbF>& image, std::uint64_t W, std::uint64_t H) const {
    auto out = Image<RgbF>::uninitialized(W, H);
    sample_into(image, out);
    return out;
}

bool Frame::copies_rows(const Image<RgbF>& image, std::uint64_t W, std::uint64_t H) const {
    if (image.empty() || orient != geom::Orientation::Normal || image.width != W || image.height != H)
        return false;
    const SamplePlan plan = sample_plan(image.width, image.height, W, H);
    return plan.kind == SampleKind::Copy && !plan.shrink;
}

void Frame::sample_into(const Image<RgbF>& image, Image<RgbF>& out) const {
    const std::uint64_t W = out.width, H = out.height;
    if (image.empty()) {
        // Nothing to read: every output pixel is uncovered.
        raster::par_rows(out, [&](std::size_t, std::span<RgbF> row) {
            for (RgbF& p : row) p = {kUncoveredFill, kUncoveredFill, kUncoveredFill};
        });
        return;
    }
    const SamplePlan plan = sample_plan(image.width, image.height, W, H);
    // The base image: the source read through the orientation, or its pre-shrunk oriented copy.
    std::optional<Image<RgbF>> shrunk;
    if (plan.shrink) {
        const Image<RgbF> oriented =
            orient == geom::Orientation::Normal ? Image<RgbF>() : image.oriented(orient);
        shrunk = raster::resample::resize(orient == geom::Orientation::Normal ? image : oriented,
                                          plan.shrink->first, plan.shrink->second,
                                          raster::resample::ResampleFilter::Cubic);
    }
    const OrientedView base(shrunk ? *shrunk : image, shrunk ? geom::Orientation::Normal : orient);
    const std::size_t w = W;
    switch (plan.kind) {
        case SampleKind::Copy:
            if (copies_rows(image, W, H)) {
                // The rows of the source as they are.
                raster::par_rows(out, [&](std::size_t y, std::span<RgbF> row) {
                    raster::detail::copy_bytes(row.data(), image.pixels.data() + y * w, w * sizeof(RgbF));
                });
                return;
            }
            raster::par_rows(out, [&](std::size_t y, std::span<RgbF> row) {
                for (std::size_t x = 0; x < w; ++x) row[x] = base.at(x, y);
            });
            return;
        case SampleKind::Affine: {
            const geom::Affine a = plan.affine;
            if ((shrunk || orient == geom::Orientation::Normal) && a.m[1] == 0.0 && a.m[2] == 0.0) {
                sample_axis_aligned(shrunk ? *shrunk : image, a, out);
                return;
            }
            raster::par_rows(out, [&](std::size_t y, std::span<RgbF> row) {
                for (std::size_t x = 0; x < w; ++x) {
                    const Point p = a.apply({static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5});
                    row[x] = base.bilinear(static_cast<float>(p.x), static_cast<float>(p.y));
                }
            });
            return;
        }
        case SampleKind::Warped:
            break;
    }
    const optics::Warp& wp = *warp;
    const bool per_channel = wp.per_channel();
    const bool shades = wp.shades();
    const double sx = plan.sx, sy = plan.sy;
    const auto at = [&](Point s) {
        return base.bilinear(static_cast<float>(s.x * sx), static_cast<float>(s.y * sy));
    };
    raster::par_rows(out, [&](std::size_t y, std::span<RgbF> row) {
        for (std::size_t x = 0; x < w; ++x) {
            const auto hit = wp.frame(plan.affine, x, y);
            if (!hit) {
                row[x] = {kUncoveredFill, kUncoveredFill, kUncoveredFill};
                continue;
            }
            const auto [c, s] = *hit;
            RgbF rgb = at(s);
            if (per_channel) {
                rgb.r = at(wp.corrected_to_source_real(0, c)).r;
                rgb.b = at(wp.corrected_to_source_real(2, c)).b;
            }
            if (shades) rgb = rgb * wp.gain(s);
            row[x] = rgb;
        }
    });
}

geom::Affine Frame::out_to_norm(double W, double H) const {
    const geom::Affine F = flips(flip_h, flip_v, W, H);
    const geom::Affine C = geom::CropGeometry::output_to_source(crop, ow, oh, W, H);
    return affine_mul(affine_scale(1.0 / ow, 1.0 / oh), affine_mul(C, F));
}

geom::Affine Frame::norm_to_out(double W, double H) const {
    return affine_inverse(out_to_norm(W, H));
}

std::uint64_t Frame::output_long(std::uint64_t W, std::uint64_t H) const {
    if (view) return base::saturating_cast<std::uint64_t>(std::max(view->full_w, view->full_h));
    return std::max(W, H);
}

std::array<Point, 4> Frame::crop_quad_norm() const {
    const auto& r = crop.rect;
    const geom::Affine turn = geom::Affine::rotate_about(-crop.angle * M_PI / 180.0, {ow / 2.0, oh / 2.0});
    std::array<Point, 4> q{Point{r.x0, r.y0}, Point{r.x1, r.y0}, Point{r.x1, r.y1}, Point{r.x0, r.y1}};
    for (auto& p : q) {
        const Point t = turn.apply({p.x * ow, p.y * oh});
        p = {t.x / ow, t.y / oh};
    }
    return q;
}

Point Frame::corrected_to_transformed(double x, double y) const {
    if (!warp) return {x, y};
    Point p{x * ow, y * oh};
    if (warp->persp != geom::Homography::identity()) {
        const double cx = warp->w / 2.0, cy = warp->h / 2.0, r = std::max(warp->w, warp->h) / 2.0;
        const Point q = warp->persp.apply({(p.x - cx) / r, (p.y - cy) / r});
        p = {q.x * r + cx, q.y * r + cy};
    }
    return {p.x / ow, p.y / oh};
}

Point Frame::transformed_to_corrected(double x, double y) const {
    if (!warp) return {x, y};
    const Point p = warp->to_corrected({x * ow, y * oh});
    return {p.x / ow, p.y / oh};
}

void Frame::append_text(std::string& out) const {
    out += "Frame{";
    text::num(out, "src_w", src_w);
    text::num(out, "src_h", src_h);
    text::num(out, "orient", static_cast<std::uint64_t>(orient));
    text::num(out, "ow", ow);
    text::num(out, "oh", oh);
    fmt::format_to(std::back_inserter(out), "crop=CropGeometry{{rect={},{},{},{};angle={}}};", crop.rect.x0,
                   crop.rect.y0, crop.rect.x1, crop.rect.y1, crop.angle);
    text::flag(out, "flip_h", flip_h);
    text::flag(out, "flip_v", flip_v);
    if (warp) {
        text::field(out, "warp");
        warp->append_text(out);
    } else {
        text::none(out, "warp");
    }
    if (view)
        fmt::format_to(std::back_inserter(out), "view=ViewWindow{{x={};y={};full_w={};full_h={}}};", view->x,
                       view->y, view->full_w, view->full_h);
    else
        text::none(out, "view");
    out += "}";
}

}  // namespace vm::pipeline::geometry

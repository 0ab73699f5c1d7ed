/*
 * Maps output pixels back to source positions through perspective, radial, lens and chromatic
 * corrections, and computes the brightness gain at a source position. frame handles one pixel:
 * affine, then to_corrected, then corrected_to_source_real. block_coverage runs the same chain on
 * intervals to settle a whole block at once, so a change to one must be made in the other.
 * reorient_lens carries embedded lens data over to a rotated or mirrored image.
 */
#include <cmath>
#include <geom/real.hpp>
#include <pipeline/warp.hpp>

#include "text.hpp"

namespace vm::pipeline::optics {
namespace {

bool is_identity(const geom::Homography& h) {
    return h == geom::Homography::identity();
}

// Positions within half a pixel of the image count as inside.
bool inside(double x, double y, double w, double h) {
    return x >= -0.5 && x <= w + 0.5 && y >= -0.5 && y <= h + 0.5;
}

using geom::Interval;

Interval sq(Interval a) {
    return a * a;
}

}  // namespace

// Applies the radial term, the lens model and the channel scale in this order; each works on the
// result of the one before. A strength of 0 skips its step and leaves p untouched. ch must be a
// valid index into ca.
Point Warp::corrected_to_source_real(int ch, Point p) const {
    const double cx = w / 2.0, cy = h / 2.0;
    if (k1 != 0.0) {
        // R is half the diagonal, so f is 1 + k1 in the corners: k1 = -0.1 samples them at 0.9 of
        // their distance.
        const double R = std::max(std::hypot(w, h) / 2.0, 1e-9);
        const double dx = p.x - cx, dy = p.y - cy;
        const double f = 1.0 + k1 * (dx * dx + dy * dy) / (R * R);
        p = {cx + dx * f, cy + dy * f};
    }
    if (lens_dist != 0.0 && lens && lens->warp) {
        const auto& lw = *lens->warp;
        const auto& k = lw.planes[static_cast<std::size_t>(std::min(ch, 2))];
        const double ccx = lw.center.x * w, ccy = lw.center.y * h;
        const double m = std::max(std::max(w, h) * lw.radius, 1e-9);
        const double dx = (p.x - ccx) / m, dy = (p.y - ccy) / m;
        const double r2 = dx * dx + dy * dy;
        const double f = k[0] + r2 * (k[1] + r2 * (k[2] + r2 * k[3]));
        const double ex = f * dx + 2.0 * k[4] * dx * dy + k[5] * (r2 + 2.0 * dx * dx);
        const double ey = f * dy + 2.0 * k[5] * dx * dy + k[4] * (r2 + 2.0 * dy * dy);
        const double sx = ccx + m * ex, sy = ccy + m * ey;
        // lens_dist blends between the unchanged point at 0 and the full lens model at 1.
        p = {p.x + lens_dist * (sx - p.x), p.y + lens_dist * (sy - p.y)};
    }
    const double c = ca[static_cast<std::size_t>(ch)];
    if (c != 0.0) p = {cx + (p.x - cx) * (1.0 + c), cy + (p.y - cy) * (1.0 + c)};
    return p;
}

Point Warp::to_corrected(Point p) const {
    if (is_identity(persp)) return p;
    const double cx = w / 2.0, cy = h / 2.0, r = std::max(w, h) / 2.0;
    const double qx = (p.x - cx) / r, qy = (p.y - cy) / r;
    const auto& m = persp_inv.h;
    const double X = m[0] * qx + m[1] * qy + m[2];
    const double Y = m[3] * qx + m[4] * qy + m[5];
    double Z = m[6] * qx + m[7] * qy + m[8];
    // A point on the horizon has Z = 0; the tiny value sends it far away instead of dividing by 0.
    if (std::fabs(Z) < 1e-300) Z = 1e-300;
    return {cx + r * (X / Z), cy + r * (Y / Z)};
}

// Samples at the pixel centre. Channel 1 alone decides whether the pixel is covered; the result
// holds the corrected and the source position.
std::optional<std::pair<Point, Point>> Warp::frame(const geom::Affine& affine, std::uint64_t x,
                                                   std::uint64_t y) const {
    const Point t = affine.apply({static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5});
    const Point c = to_corrected(t);
    const Point s = corrected_to_source_real(1, c);
    if (!inside(s.x, s.y, w, h)) return std::nullopt;
    return std::pair{c, s};
}

// True means that each pixel centre of the block lands inside the source, false that each lands
// outside, and no value that pixels must be tested one by one. Intervals can come out wider than
// the real range, which costs a decision but doesn't give a wrong one.
std::optional<bool> Warp::block_coverage(const geom::Affine& affine, std::uint64_t x0, std::uint64_t x1,
                                         std::uint64_t y0, std::uint64_t y1) const {
    if (x0 >= x1 || y0 >= y1) return std::nullopt;
    // x1 and y1 are exclusive: 0 to 8 covers the centres 0.5 to 7.5.
    const Interval X{static_cast<double>(x0) + 0.5, static_cast<double>(x1) - 0.5};
    const Interval Y{static_cast<double>(y0) + 0.5, static_cast<double>(y1) - 0.5};
    const auto& a = affine.m;
    Interval px = X * a[0] + Y * a[2] + a[4];
    Interval py = X * a[1] + Y * a[3] + a[5];
    const double cx = w / 2.0, cy = h / 2.0;
    if (!is_identity(persp)) {
        const double r = std::max(w, h) / 2.0;
        auto [qx, qy] = persp_inv.apply_real((px - cx) / r, (py - cy) / r);
        px = qx * r + cx;
        py = qy * r + cy;
    }
    if (k1 != 0.0) {
        const double R = std::max(std::hypot(w, h) / 2.0, 1e-9);
        const Interval dx = px - cx, dy = py - cy;
        const Interval f = (sq(dx) + sq(dy)) * (k1 / (R * R)) + 1.0;
        px = dx * f + cx;
        py = dy * f + cy;
    }
    if (lens_dist != 0.0 && lens && lens->warp) {
        const auto& lw = *lens->warp;
        const auto& k = lw.planes[1];
        const double ccx = lw.center.x * w, ccy = lw.center.y * h;
        const double m = std::max(std::max(w, h) * lw.radius, 1e-9);
        const Interval dx = (px - ccx) / m, dy = (py - ccy) / m;
        const Interval r2 = sq(dx) + sq(dy);
        const Interval f = (r2 * (r2 * (r2 * k[3] + k[2]) + k[1])) + k[0];
        const Interval ex = f * dx + dx * dy * (2.0 * k[4]) + (r2 + sq(dx) * 2.0) * k[5];
        const Interval ey = f * dy + dx * dy * (2.0 * k[5]) + (r2 + sq(dy) * 2.0) * k[4];
        const Interval sx = ex * m + ccx, sy = ey * m + ccy;
        px = px + (sx - px) * lens_dist;
        py = py + (sy - py) * lens_dist;
    }
    if (ca[1] != 0.0) {
        px = (px - cx) * (1.0 + ca[1]) + cx;
        py = (py - cy) * (1.0 + ca[1]) + cy;
    }
    if (!px.valid() || !py.valid()) return std::nullopt;
    if (px.lo >= -0.5 && px.hi <= w + 0.5 && py.lo >= -0.5 && py.hi <= h + 0.5) return true;
    // One axis fully beyond an edge is enough. The margins must equal those of inside, or blocks
    // and single pixels would disagree.
    if (px.lo > w + 0.5 || px.hi < -0.5 || py.lo > h + 0.5 || py.hi < -0.5) return false;
    return std::nullopt;
}

float Warp::gain(Point s) const {
    double g = 1.0;
    if (vig_stops != 0.0) {
        // e is 1 in the corners and capped at 1.5. With vig_stops = 1 and vig_power = 2, e = 0.5
        // gives 2^0.25 = 1.19 and a corner gives 2.
        const double e = std::hypot(s.x - w / 2.0, s.y - h / 2.0) / std::max(std::hypot(w, h) / 2.0, 1e-9);
        g = std::exp2(std::pow(std::min(e, 1.5), vig_power) * vig_stops);
    }
    if (lens_vig != 0.0 && lens && lens->vignette) {
        const auto& v = *lens->vignette;
        const double ccx = v.center.x * w, ccy = v.center.y * h;
        const double m = std::max(std::max(w, h) * v.radius, 1e-9);
        const double r2 = ((s.x - ccx) * (s.x - ccx) + (s.y - ccy) * (s.y - ccy)) / (m * m);
        const double G = 1.0 + r2 * (v.k[0] + r2 * (v.k[1] + r2 * (v.k[2] + r2 * (v.k[3] + r2 * v.k[4]))));
        g = g * (1.0 + lens_vig * (G - 1.0));
    }
    return static_cast<float>(g);
}

// Tests the same conditions as gain, so false means that gain is 1 everywhere.
bool Warp::shades() const {
    return vig_stops != 0.0 || (lens_vig != 0.0 && lens && lens->vignette);
}

// Tells whether channels can land on different source positions; if not, one position serves all
// three.
bool Warp::per_channel() const {
    if (ca[0] != ca[1] || ca[1] != ca[2]) return true;
    if (lens_dist != 0.0 && lens && lens->warp) {
        const auto& p = lens->warp->planes;
        return !(p[0] == p[1] && p[1] == p[2]);
    }
    return false;
}

bool Warp::moves() const {
    return !is_identity(persp) || k1 != 0.0 || ca[0] != 0.0 || ca[2] != 0.0 ||
           (lens_dist != 0.0 && lens && lens->warp);
}

// An absent lens, warp or vignette is written explicitly, so it can't be confused with one whose
// values are 0. A new field shows up in the text only if it's added here.
void Warp::append_text(std::string& out) const {
    out += "Warp{";
    text::num(out, "w", w);
    text::num(out, "h", h);
    text::field(out, "persp");
    for (const double v : persp.h) fmt::format_to(std::back_inserter(out), "{},", v);
    text::field(out, "persp_inv");
    for (const double v : persp_inv.h) fmt::format_to(std::back_inserter(out), "{},", v);
    text::num(out, "k1", k1);
    text::num(out, "vig_stops", vig_stops);
    text::num(out, "vig_power", vig_power);
    text::field(out, "ca");
    for (const double v : ca) fmt::format_to(std::back_inserter(out), "{},", v);
    if (!lens) {
        text::none(out, "lens");
    } else {
        text::field(out, "lens");
        out += "EmbeddedLens{";
        if (const auto& lw = lens->warp) {
            out += "warp=EmbeddedWarp{planes=[";
            for (const auto& pl : lw->planes)
                for (const double v : pl) fmt::format_to(std::back_inserter(out), "{},", v);
            fmt::format_to(std::back_inserter(out), "];center={},{};radius={}}};", lw->center.x, lw->center.y,
                           lw->radius);
        } else {
            text::none(out, "warp");
        }
        if (const auto& lv = lens->vignette) {
            out += "vignette=EmbeddedVignette{k=[";
            for (const double v : lv->k) fmt::format_to(std::back_inserter(out), "{},", v);
            fmt::format_to(std::back_inserter(out), "];center={},{};radius={}}};", lv->center.x, lv->center.y,
                           lv->radius);
        } else {
            text::none(out, "vignette");
        }
        out += "};";
    }
    text::num(out, "lens_dist", lens_dist);
    text::num(out, "lens_vig", lens_vig);
    out += "};";
}

EmbeddedLens reorient_lens(const EmbeddedLens& lens, geom::Orientation o, double w, double h) {
    if (o == geom::Orientation::Normal) return lens;
    const bool swap = geom::swaps_axes(o);
    const double w2 = swap ? h : w, h2 = swap ? w : h;
    const bool mirror = geom::mirrors(o);
    const int turns = geom::quarter_turns(o);
    // A pixel position of the w × h image to the oriented image.
    const auto map = [&](Point p) {
        double W = w, H = h;
        // Mirrors first, then turns clockwise; the order matters. In a 6 x 4 image one turn takes
        // (1, 1) to (3, 1) in the 4 x 6 result.
        if (mirror) p.x = W - p.x;
        for (int i = 0; i < turns; ++i) {
            p = {H - p.y, p.x};
            std::swap(W, H);
        }
        return p;
    };
    EmbeddedLens out = lens;
    if (out.warp) {
        auto& lw = *out.warp;
        const Point c{lens.warp->center.x * w, lens.warp->center.y * h};
        const Point nc = map(c);
        lw.center = {nc.x / w2, nc.y / h2};
        for (auto& pl : lw.planes) {
            // pl[5] and pl[4] act as the x and y of a vector, so they turn with the image.
            // Subtracting the mapped centre removes the shift: one turn makes (k5, k4) into (-k4,
            // k5). The radial terms depend on distance alone and stay.
            const Point d = map({c.x + pl[5], c.y + pl[4]});
            pl[5] = d.x - nc.x;
            pl[4] = d.y - nc.y;
        }
    }
    if (out.vignette) {
        const Point nc = map({lens.vignette->center.x * w, lens.vignette->center.y * h});
        out.vignette->center = {nc.x / w2, nc.y / h2};
    }
    return out;
}

}  // namespace vm::pipeline::optics

#include <algorithm>
#include <cmath>
#include <optional>
#include <pipeline/local.hpp>
#include <pipeline/masks.hpp>
#include <pipeline/smoothstep.hpp>
#include <raster/par_rows.hpp>
#include <vector>

#include "mask_shapes.hpp"

namespace vm::pipeline::masks {
namespace {

// Whether a disc of radius r at c touches the w × h image.
bool touches(geom::Point c, double r, double w, double h) {
    const double dx = c.x < 0.0 ? -c.x : (c.x > w ? c.x - w : 0.0);
    const double dy = c.y < 0.0 ? -c.y : (c.y > h ? c.y - h : 0.0);
    return dx * dx + dy * dy <= r * r;
}

// The part t0..t1 of the segment P + t(Q − P), 0 ≤ t ≤ 1, inside the box [lo, hi]² per axis; none
// when the segment misses it.
std::optional<std::pair<double, double>> clip(geom::Point P, geom::Point Q, double x0, double y0, double x1,
                                              double y1) {
    double t0 = 0.0, t1 = 1.0;
    const auto axis = [&](double p, double d, double lo, double hi) {
        if (d == 0.0) return p >= lo && p <= hi;
        double a = (lo - p) / d, b = (hi - p) / d;
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        return t0 <= t1;
    };
    if (!axis(P.x, Q.x - P.x, x0, x1) || !axis(P.y, Q.y - P.y, y0, y1)) return std::nullopt;
    return std::pair{t0, t1};
}

}  // namespace

BrushDabs brush_dabs(const develop::BrushStroke& stroke, const geometry::Frame& frame, std::uint64_t width,
                     std::uint64_t height) {
    BrushDabs d;
    const double W = static_cast<double>(width), H = static_cast<double>(height);
    const double L = long_edge(frame, width);
    const double R = std::max(L * stroke.size, 0.5);
    d.radius = std::isfinite(R) ? R : 0.5;
    d.hard = (1.0 - std::clamp(stroke.feather / 100.0, 0.0, 1.0)) * d.radius;
    d.flow = static_cast<float>(std::clamp(stroke.flow / 100.0, 0.0, 1.0));
    d.density = static_cast<float>(std::clamp(stroke.density / 100.0, 0.0, 1.0));
    d.erase = stroke.erase;
    d.auto_mask = stroke.auto_mask;
    if (width == 0 || height == 0) return d;
    const double r = d.radius;
    const double spacing = std::max(0.25 * r, 0.5);
    const geom::Affine to_out = frame.norm_to_out(W, H);
    const auto keep = [&](geom::Point c) {
        if (touches(c, r, W, H)) d.centres.push_back(c);
    };
    std::optional<geom::Point> prev;
    for (const geom::Point& np : stroke.points) {
        const geom::Point q = to_out.apply(np);
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) continue;
        if (prev) {
            const geom::Point p = *prev;
            const double n = std::ceil(std::hypot(q.x - p.x, q.y - p.y) / spacing);
            // Only the stretch of the segment whose dabs can touch the image is walked, so a stroke
            // far outside the photo costs nothing.
            if (n > 1.0) {
                if (const auto t = clip(p, q, -r, -r, W + r, H + r)) {
                    const double k0 = std::max(std::ceil(t->first * n), 1.0);
                    const double k1 = std::min(std::floor(t->second * n), n - 1.0);
                    // Counted in integers: k0 may be too large for k += 1 to move it.
                    const double count = k1 - k0 + 1.0;
                    for (std::uint64_t i = 0; static_cast<double>(i) < count; ++i) {
                        const double k = k0 + static_cast<double>(i);
                        keep({p.x + (k / n) * (q.x - p.x), p.y + (k / n) * (q.y - p.y)});
                    }
                }
            }
        }
        keep(q);
        prev = q;
    }
    return d;
}

namespace detail {

// The pixel box a dab of radius r at c visits, clipped to the w × h image; empty when x0 ≥ x1 or y0 ≥ y1.
struct Box {
    std::size_t x0, x1, y0, y1;
};
Box dab_box(const geom::Point& c, double r, std::size_t w, std::size_t h) {
    return {static_cast<std::size_t>(std::max(std::floor(c.x - r), 0.0)),
            static_cast<std::size_t>(std::min(std::ceil(c.x + r), static_cast<double>(w))),
            static_cast<std::size_t>(std::max(std::floor(c.y - r), 0.0)),
            static_cast<std::size_t>(std::min(std::ceil(c.y + r), static_cast<double>(h)))};
}

Plane brush_plane(const develop::shape::Brush& brush, const Scene& sc) {
    // The shape plane stays unallocated until a stroke paints into it (it is zero until then).
    std::optional<Plane> A;
    if (sc.width == 0 || sc.height == 0) return Plane(sc.width, sc.height);
    const std::size_t w = sc.width, h = sc.height;
    for (const auto& stroke : brush.strokes) {
        const BrushDabs d = brush_dabs(stroke, sc.frame, sc.width, sc.height);
        if (d.centres.empty()) continue;
        // The stroke plane covers the box its dabs visit (the whole image for an edge-aware stroke, whose
        // guided filter reaches further); outside it the stroke is zero and changes nothing.
        Box sb{w, 0, h, 0};
        if (d.auto_mask) {
            sb = {0, w, 0, h};
        } else {
            for (const geom::Point& c : d.centres) {
                const Box b = dab_box(c, d.radius, w, h);
                if (b.x0 >= b.x1 || b.y0 >= b.y1) continue;
                sb = {std::min(sb.x0, b.x0), std::max(sb.x1, b.x1), std::min(sb.y0, b.y0),
                      std::max(sb.y1, b.y1)};
            }
            if (sb.x0 >= sb.x1 || sb.y0 >= sb.y1) continue;
        }
        const std::size_t sw = sb.x1 - sb.x0;
        Plane S(sw, sb.y1 - sb.y0);
        const float R = static_cast<float>(d.radius), Hh = static_cast<float>(d.hard);
        // Each dab's box and, for an edge-aware stroke, the brightness and colour under its centre.
        struct Dab {
            geom::Point c;
            Box b;
            float ref_l = 0.0f;
            raster::RgbF ref_c{};
        };
        std::vector<Dab> dabs;
        dabs.reserve(d.centres.size());
        for (const geom::Point& c : d.centres) {
            const Box b = dab_box(c, d.radius, w, h);
            if (b.x0 >= b.x1 || b.y0 >= b.y1) continue;
            Dab& dab = dabs.emplace_back(Dab{c, b});
            if (d.auto_mask) {
                const auto rx =
                    static_cast<std::size_t>(std::clamp(std::floor(c.x), 0.0, static_cast<double>(w - 1)));
                const auto ry =
                    static_cast<std::size_t>(std::clamp(std::floor(c.y), 0.0, static_cast<double>(h - 1)));
                dab.ref_l = sc.log_l.pixels[ry * w + rx];
                dab.ref_c = local::chromaticity(sc.image.pixels[ry * w + rx]);
            }
        }
        // Squared distances above this are outside the disc whatever the rounding of hypot, so the
        // corners of a dab's box are passed over without it.
        const double outside2 = d.radius * d.radius * (1.0 + 1e-9);
        // Squared distances below this are inside the hard core whatever the rounding of hypot: the dab
        // covers such a pixel fully without it.
        const double core2 = d.hard * d.hard * (1.0 - 1e-9);
        // Row y of the image, row y − sb.y0 of the stroke plane: the dabs that reach it, in stroke order,
        // so that every pixel takes the dabs in the order they are laid.
        const auto paint_row = [&](std::size_t y, float* row) {
            for (const Dab& dab : dabs) {
                if (y < dab.b.y0 || y >= dab.b.y1) continue;
                const double dy = static_cast<double>(y) + 0.5 - dab.c.y;
                for (std::size_t x = dab.b.x0; x < dab.b.x1; ++x) {
                    float& s = row[x - sb.x0];
                    // Coverage never passes the density, and a pixel already there keeps it whatever a
                    // dab adds. (An edge-aware dab is worked out always: its weight may not be a number.)
                    if (!d.auto_mask && s >= d.density) continue;
                    const double dx = static_cast<double>(x) + 0.5 - dab.c.x;
                    const double d2 = dx * dx + dy * dy;
                    if (d2 > outside2) continue;
                    float f = 1.0f;
                    if (!(d2 < core2)) {  // a hard radius that is not a number takes this road too
                        const double dd = std::hypot(dx, dy);
                        if (dd > d.radius) continue;
                        const float df = static_cast<float>(dd);
                        f = df <= Hh ? 1.0f : 1.0f - smoothstep(Hh, R, df);
                    }
                    if (d.auto_mask) {
                        const raster::RgbF ch = local::chromaticity(sc.image.pixels[y * w + x]);
                        const float cr = ch.r - dab.ref_c.r, cg = ch.g - dab.ref_c.g, cb = ch.b - dab.ref_c.b;
                        const float cd = 4.0f * std::sqrt(cr * cr + cg * cg + cb * cb);
                        const float ld = 2.0f * (sc.log_l.pixels[y * w + x] - dab.ref_l);
                        f *= 1.0f - smoothstep(0.5f, 1.0f, std::sqrt(cd * cd + ld * ld));
                    }
                    s = std::min(s + (1.0f - s) * f * d.flow, d.density);
                }
            }
        };
        raster::par_rows(S, [&](std::size_t j, std::span<float> row) { paint_row(sb.y0 + j, row.data()); });
        if (d.auto_mask) {
            const Plane g = guided_cross(sc.log_l, S, std::max(0.25f * R, 1.0f), 0.02f);
            raster::par_rows(S, [&](std::size_t y, std::span<float> row) {
                const float* q = g.pixels.data() + y * w;
                for (std::size_t x = 0; x < row.size(); ++x) row[x] = std::max(row[x], q[x]);
            });
        }
        const bool whole = sb.x0 == 0 && sb.y0 == 0 && sb.x1 == w && sb.y1 == h;
        if (!A) {
            // Erasing an empty plane leaves it empty; painting one gives the stroke itself.
            if (d.erase) continue;
            if (whole) {
                A = std::move(S);
                continue;
            }
            A = Plane(sc.width, sc.height);
        }
        const std::span<float> rows(A->pixels.data() + sb.y0 * w, (sb.y1 - sb.y0) * w);
        raster::par_rows(rows, w, [&](std::size_t j, std::span<float> row) {
            const float* q = S.pixels.data() + j * sw;
            for (std::size_t x = sb.x0; x < sb.x1; ++x) {
                float& a = row[x];
                const float v = q[x - sb.x0];
                a = d.erase ? a * (1.0f - v) : std::max(a, v);
            }
        });
    }
    return A ? std::move(*A) : Plane(sc.width, sc.height);
}

}  // namespace detail
}  // namespace vm::pipeline::masks

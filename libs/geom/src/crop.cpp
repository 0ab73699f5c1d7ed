/*
 * Fits crops to a turned image and applies handle drags to them, testing the crop corners against
 * the image bounds. A drag first makes the start crop fit, then works in pixels, searches for how
 * much of the requested motion the image allows, and converts back to normalised numbers. That
 * order matters: the bisections along a motion take the unmoved crop as fitting without testing
 * it.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <geom/crop.hpp>
#include <numbers>

namespace vm::geom {

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;

// The corner test of a crop with the cosine and sine of -angle already computed.
bool corners_within(const Rect& r, double W, double H, double c, double s) {
    // The image is convex, so the crop lies inside it when its four corners do. In a 400 x 200
    // image at 90 degrees c is 0 and s is -1, so the corner (0, 0) maps to (100, 300) and fails on
    // Y.
    const double xs[4] = {r.x0, r.x1, r.x1, r.x0};
    const double ys[4] = {r.y0, r.y0, r.y1, r.y1};
    const double hw = W / 2.0;
    const double hh = H / 2.0;
    for (int i = 0; i < 4; ++i) {
        const double px = xs[i] * W;
        const double py = ys[i] * H;
        const double X = hw + c * (px - hw) - s * (py - hh);
        const double Y = hh + s * (px - hw) + c * (py - hh);
        // Written so that a NaN anywhere fails the test.
        if (!(X >= -1e-6 * W && X <= 1.000001 * W && Y >= -1e-6 * H && Y <= 1.000001 * H)) {
            return false;
        }
    }
    return true;
}

// A crop centred on (cx, cy) pixels with half size (tx, ty), normalised to W x H.
Rect centred_rect(double cx, double cy, double tx, double ty, double W, double H) {
    return {(cx - tx) / W, (cy - ty) / H, (cx + tx) / W, (cy + ty) / H};
}

}  // namespace

bool CropGeometry::is_within_image(const CropGeometry& crop, double W, double H) {
    const double theta = -crop.angle * kDegToRad;
    return corners_within(crop.rect, W, H, std::cos(theta), std::sin(theta));
}

CropGeometry CropGeometry::constrained(const CropGeometry& crop, double W, double H) {
    if (is_within_image(crop, W, H)) return crop;
    const double theta = -crop.angle * kDegToRad;
    const double rc = std::cos(theta);
    const double rs = std::sin(theta);

    const double p0x = crop.rect.x0 * W, p0y = crop.rect.y0 * H;
    const double p1x = crop.rect.x1 * W, p1y = crop.rect.y1 * H;
    const double ox = (p0x + p1x) / 2.0, oy = (p0y + p1y) / 2.0;
    const double tx = (p1x - p0x) / 2.0, ty = (p1y - p0y) / 2.0;
    const double hx = W / 2.0, hy = H / 2.0;

    // The size is kept while the centre moves; i = 32 puts it on the image centre. In an unturned
    // 100 x 100 image a crop 40 wide centred at x = 10 first fits at i = 8, with its centre at 20.
    for (int i = 1; i <= 32; ++i) {
        const double f = i / 32.0;
        const Rect r = centred_rect(ox + f * (hx - ox), oy + f * (hy - oy), tx, ty, W, H);
        if (corners_within(r, W, H, rc, rs)) return {r, crop.angle};
    }

    const double a = crop.angle * kDegToRad;
    const double s = std::sin(std::fabs(a));
    const double c = std::cos(a);
    // The turned crop reaches c*tx + s*ty sideways and c*ty + s*tx vertically from its centre. A
    // full 100 x 100 crop at 45 degrees reaches 70.7, so v is 0.707 and the half size drops from
    // 50 to 35.4.
    const double v = std::fmin((W / 2.0) / (c * tx + s * ty), (H / 2.0) / (c * ty + s * tx));
    return {centred_rect(hx, hy, v * tx, v * ty, W, H), crop.angle};
}

Affine CropGeometry::output_to_source(const CropGeometry& crop, double W, double H, double out_w,
                                      double out_h) {
    const double theta = -crop.angle * kDegToRad;
    const Affine rot = Affine::rotate_about(theta, {W / 2.0, H / 2.0});
    // Crop pixels per output pixel on each axis. For a 400 x 200 image, an unturned crop from 0.25
    // to 0.75 both ways and a 100 x 50 output, both are 2 and output (10, 10) lands on (120, 70).
    const double sx = (crop.rect.x1 - crop.rect.x0) * W / out_w;
    const double sy = (crop.rect.y1 - crop.rect.y0) * H / out_h;
    const Point corner = rot.apply({crop.rect.x0 * W, crop.rect.y0 * H});
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    return Affine{{sx * c, sx * s, -sy * s, sy * c, corner.x, corner.y}};
}

// ---- handles ---------------------------------------------------------------------------------

namespace {
// Indexed by enumerator value in both directions, so the order must stay that of CropHandle.
constexpr std::array<std::string_view, 9> kHandleNames = {
    "topLeft", "topRight", "bottomRight", "bottomLeft", "top", "right", "bottom", "left", "move",
};
}  // namespace

std::string_view crop_handle_name(CropHandle h) {
    // A value past the last enumerator reads as "move" instead of indexing outside the table.
    return kHandleNames[std::min<std::size_t>(static_cast<std::size_t>(h), 8)];
}

std::optional<CropHandle> crop_handle_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kHandleNames.size(); ++i) {
        if (kHandleNames[i] == name) return static_cast<CropHandle>(i);
    }
    return std::nullopt;
}

// ---- crop_fit_angle --------------------------------------------------------------------------

CropGeometry crop::crop_fit_angle(std::optional<double> aspect, double W, double H, double angle) {
    const double a = aspect ? *aspect : W / H;
    double bw = W, bh = H;
    // A size or aspect that is not positive (NaN included) keeps the whole image as the base.
    if (W > 0.0 && H > 0.0 && a > 0.0) {
        // The base fills the side that limits it: in 400 x 200, aspect 1 gives 200 x 200 and
        // aspect 4 gives 400 x 100.
        if (a < W / H) {
            bw = H * a;
            bh = H;
        } else {
            bw = W;
            bh = W / a;
        }
    }
    const double bx = bw / 2.0, by = bh / 2.0;
    const double rad = angle * kDegToRad;
    const double s = std::sin(std::fabs(rad));
    const double c = std::cos(rad);
    double v = std::fmin((W / 2.0) / (c * bx + s * by), (H / 2.0) / (c * by + s * bx));
    v = std::fmin(v, 1.0);  // a NaN v becomes 1
    return {centred_rect(W / 2.0, H / 2.0, v * bx, v * by, W, H), angle};
}

// ---- dragging --------------------------------------------------------------------------------

namespace {

template <class Fits>
double bisect(const Fits& fits) {
    // The fitting values must form one run starting at 0, which straight-line corner motion in a
    // convex image gives. lo is 0 or a value that passed, so the result never oversteps. With a
    // limit at 0.3, 0.5 fails, 0.25 passes and 0.375 fails.
    if (fits(1.0)) return 1.0;
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 48; ++i) {
        const double mid = (lo + hi) / 2.0;
        if (fits(mid)) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return lo;
}

bool finite_rect(const Rect& r) {
    return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

Rect shifted(const Rect& r, double ox, double oy) {
    return {r.x0 + ox, r.y0 + oy, r.x1 + ox, r.y1 + oy};
}

Rect lerp_rect(const Rect& a, const Rect& b, double e) {
    return {a.x0 + e * (b.x0 - a.x0), a.y0 + e * (b.y0 - a.y0), a.x1 + e * (b.x1 - a.x1),
            a.y1 + e * (b.y1 - a.y1)};
}

// Which rectangle edges a handle moves when no aspect is locked.
struct Edges {
    bool left, top, right, bottom;
};

Edges edges_of(CropHandle h) {
    switch (h) {
        case CropHandle::TopLeft:
            return {true, true, false, false};
        case CropHandle::TopRight:
            return {false, true, true, false};
        case CropHandle::BottomRight:
            return {false, false, true, true};
        case CropHandle::BottomLeft:
            return {true, false, false, true};
        case CropHandle::Top:
            return {false, true, false, false};
        case CropHandle::Right:
            return {false, false, true, false};
        case CropHandle::Bottom:
            return {false, false, false, true};
        case CropHandle::Left:
            return {true, false, false, false};
        case CropHandle::Move:
            break;
    }
    return {false, false, false, false};
}

// The fit test of a pixel rectangle in the straightened frame.
class FitTest {
  public:
    FitTest(double W, double H, double angle)
        : W_(W),
          H_(H),
          straight_(angle == 0.0),
          c_(std::cos(-angle * kDegToRad)),
          s_(std::sin(-angle * kDegToRad)) {}

    bool operator()(const Rect& r) const {
        // Unlike the turned case, this test has no tolerance. The cosine and sine are stored
        // because one locked resize can run the test thousands of times.
        if (straight_) return r.x0 >= 0.0 && r.y0 >= 0.0 && r.x1 <= W_ && r.y1 <= H_;
        return corners_within({r.x0 / W_, r.y0 / H_, r.x1 / W_, r.y1 / H_}, W_, H_, c_, s_);
    }

  private:
    double W_, H_;
    bool straight_;
    double c_, s_;
};

Rect resize_free(Rect p, Edges edges, double dx, double dy, double m, const FitTest& fits) {
    // Each axis is applied by itself, the second from the result of the first, so a crop blocked
    // sideways still follows the pointer vertically.
    const double motions[2][2] = {{dx, 0.0}, {0.0, dy}};
    for (const auto& motion : motions) {
        const double ex = motion[0], ey = motion[1];
        const Rect r = p;
        Rect target = r;
        // The dragged edge stops m short of the opposite one: with x0 = 10, x1 = 50 and m = 2, a
        // push of 60 gives 48. If the crop is already smaller than m, the edge is pushed outward.
        if (edges.left) target.x0 = std::min(r.x0 + ex, r.x1 - m);
        if (edges.top) target.y0 = std::min(r.y0 + ey, r.y1 - m);
        if (edges.right) target.x1 = std::max(r.x1 + ex, r.x0 + m);
        if (edges.bottom) target.y1 = std::max(r.y1 + ey, r.y0 + m);
        if (fits(target)) {
            p = target;
        } else {
            const double e = bisect([&](double t) { return fits(lerp_rect(r, target, t)); });
            p = lerp_rect(r, target, e);
        }
    }
    return p;
}

Rect resize_locked(const Rect& p, CropHandle handle, double aspect, double dx, double dy, double m, double W,
                   double H, const FitTest& fits) {
    const double S = std::clamp(aspect, 0.05, 20.0);
    // The smallest size with both sides at least m: for m = 10, S = 2 gives 20 x 10 and S = 0.5
    // gives 10 x 20.
    const double w_min = std::max(m, m * S);
    const double h_min = std::max(m, m / S);
    const Edges edges = edges_of(handle);
    const double sx = edges.left ? -1.0 : 1.0;
    const double sy = edges.bottom ? 1.0 : -1.0;

    const bool corner = handle == CropHandle::TopLeft || handle == CropHandle::TopRight ||
                        handle == CropHandle::BottomRight || handle == CropHandle::BottomLeft;
    const bool vertical_edge = handle == CropHandle::Left || handle == CropHandle::Right;

    // Anchor (the edge or corner that stays) and the dragged edge or corner.
    const double ax = edges.left ? p.x1 : p.x0;
    const double ay = edges.bottom ? p.y0 : p.y1;
    const double mx = edges.left ? p.x0 : p.x1;
    const double my = edges.bottom ? p.y1 : p.y0;
    const double cx = (p.x0 + p.x1) / 2.0;
    const double cy = (p.y0 + p.y1) / 2.0;

    double w_t;
    if (corner) {
        // Averages the width asked for by x with the one implied by y. With S = 2 and the anchor
        // at (0, 0), pulling the bottom right corner to (100, 30) gives (100 + 60) / 2 = 80.
        w_t = ((mx + dx - ax) * sx + (my + dy - ay) * sy * S) / 2.0;
        w_t = std::max(w_t, w_min);
    } else if (vertical_edge) {
        w_t = std::max((mx + dx - ax) * sx, w_min);
    } else {
        w_t = std::max((my + dy - ay) * sy, h_min) * S;
    }
    // A fitting crop's diagonal cannot exceed the image's, which keeps its width below this cap;
    // the cap only bounds the search.
    w_t = std::min(w_t, 2.0 * std::max(W, S * H));

    // An edge handle keeps the opposite edge and resizes evenly about the middle of the other
    // axis, moved by d. Corner handles ignore d.
    auto place = [&](double w, double d) -> Rect {
        const double h = w / S;
        if (corner) {
            const double xa = ax, xb = ax + sx * w, ya = ay, yb = ay + sy * h;
            return {std::min(xa, xb), std::min(ya, yb), std::max(xa, xb), std::max(ya, yb)};
        }
        if (vertical_edge) {
            const double xa = ax, xb = ax + sx * w, c = cy + d;
            return {std::min(xa, xb), c - h / 2.0, std::max(xa, xb), c + h / 2.0};
        }
        const double ya = ay, yb = ay + sy * h, c = cx + d;
        return {c - w / 2.0, std::min(ya, yb), c + w / 2.0, std::max(ya, yb)};
    };

    // A placement of width w that fits, shifting an edge-handle crop sideways when needed.
    auto trial = [&](double w) -> std::optional<Rect> {
        const Rect at0 = place(w, 0.0);
        if (fits(at0)) return at0;
        if (corner) return std::nullopt;
        const double E = vertical_edge ? H : W;
        const double step = E / 128.0;
        // Steps outward, positive side first, then narrows the gap between the last failing and
        // the first fitting shift, so the crop moves little more than it must. With E = 1280, a
        // hit at k = 3 is refined between 20 and 30.
        for (int k = 1; k <= 128; ++k) {
            for (const double side : {1.0, -1.0}) {
                if (!fits(place(w, side * k * step))) continue;
                double miss = (k - 1) * step;
                double hit = k * step;
                for (int i = 0; i < 40; ++i) {
                    const double mid = (miss + hit) / 2.0;
                    if (fits(place(w, side * mid))) {
                        hit = mid;
                    } else {
                        miss = mid;
                    }
                }
                return place(w, side * hit);
            }
        }
        return std::nullopt;
    };

    // Establishes that w_min has a placement. The loop below moves lo only to widths that have one
    // too, which is what makes the final dereference valid.
    if (!trial(w_min)) return p;
    w_t = std::max(w_t, w_min);
    if (auto r = trial(w_t)) return *r;
    double lo = w_min, hi = w_t;
    for (int i = 0; i < 48; ++i) {
        const double mid = (lo + hi) / 2.0;
        if (trial(mid)) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return *trial(lo);
}

}  // namespace

double crop_drag::bisect_range(const std::function<bool(double)>& fits) {
    return bisect(fits);
}

CropGeometry crop_drag::drag_crop(const CropGeometry& start, CropHandle handle, std::optional<double> aspect,
                                  Point from, Point to, double W, double H) {
    // Finiteness is checked first because a NaN would slip through the <= comparisons below.
    if (!std::isfinite(from.x) || !std::isfinite(from.y) || !std::isfinite(to.x) || !std::isfinite(to.y) ||
        !std::isfinite(W) || !std::isfinite(H) || !finite_rect(start.rect) || !std::isfinite(start.angle)) {
        return start;
    }
    if (W <= 0.0 || H <= 0.0) return start;
    if (start.rect.x1 <= start.rect.x0 || start.rect.y1 <= start.rect.y0) return start;
    if (aspect && !(std::isfinite(*aspect) && *aspect > 0.0)) return start;

    CropGeometry base = CropGeometry::constrained(start, W, H);
    // The check in constrained tolerates a small overshoot, the unturned drag test none. Without
    // the clamp, a start at x0 = -1e-7 would break the assumption that t = 0 fits.
    if (base.angle == 0.0) {
        base.rect = {std::clamp(base.rect.x0, 0.0, 1.0), std::clamp(base.rect.y0, 0.0, 1.0),
                     std::clamp(base.rect.x1, 0.0, 1.0), std::clamp(base.rect.y1, 0.0, 1.0)};
    }
    Rect p{base.rect.x0 * W, base.rect.y0 * H, base.rect.x1 * W, base.rect.y1 * H};

    // The difference of two finite numbers can overflow to infinity; the clamp makes it finite
    // again.
    const double dx = std::clamp((to.x - from.x) * W, -2.0 * W, 2.0 * W);
    const double dy = std::clamp((to.y - from.y) * H, -2.0 * H, 2.0 * H);
    const double m = 0.02 * std::min(W, H);
    const FitTest fits(W, H, base.angle);

    if (handle == CropHandle::Move) {
        // In an unturned image 100 wide, a crop from 20 to 60 dragged by 80 fails at t = 1 and
        // gets t1 = 0.5. The vertical search starts from there, so the crop slides along a border.
        const double t1 = bisect([&](double t) { return fits(shifted(p, t * dx, 0.0)); });
        p = shifted(p, t1 * dx, 0.0);
        const double t2 = bisect([&](double t) { return fits(shifted(p, 0.0, t * dy)); });
        p = shifted(p, 0.0, t2 * dy);
    } else if (!aspect) {
        p = resize_free(p, edges_of(handle), dx, dy, m, fits);
    } else {
        p = resize_locked(p, handle, *aspect, dx, dy, m, W, H, fits);
    }

    const Rect out{p.x0 / W, p.y0 / H, p.x1 / W, p.y1 / H};
    if (!finite_rect(out)) return start;
    return {out, base.angle};
}

}  // namespace vm::geom

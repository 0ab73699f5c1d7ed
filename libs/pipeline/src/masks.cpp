/*
 * Turns the masks of the develop settings into alpha planes of the output's size. evaluate_all
 * gathers the inputs into one Scene and, for a visible mask with components, either reuses a kept
 * plane whose plane_key matches or calls evaluate_one. That folds the component planes from
 * shape_alpha together in list order, then refines, inverts and scales the result. Geometric
 * shapes work on normalised positions, range shapes read the image or its log luminance, and
 * semantic or segmented shapes are handed to the detail functions.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <color/perceptual.hpp>
#include <develop/schema.hpp>
#include <json/schema.hpp>
#include <numbers>
#include <pipeline/local.hpp>
#include <pipeline/masks.hpp>
#include <pipeline/pool.hpp>
#include <pipeline/smoothstep.hpp>
#include <raster/par_rows.hpp>

#include "mask_shapes.hpp"
#include "siphash.hpp"

namespace vm::pipeline::masks {
namespace {

using raster::RgbF;

// f runs on several rows at once, so it must not write to shared state.
template <class F>
void each(Plane& p, F&& f) {
    raster::par_rows(p, [&](std::size_t, std::span<float> row) {
        for (float& v : row) v = f(v);
    });
}

// Combines b into a pixel by pixel.
template <class F>
void combine(Plane& a, const Plane& b, F&& f) {
    // b is indexed with a's width and has no bounds check, so both planes must have the same size.
    const std::size_t w = a.width;
    raster::par_rows(a, [&](std::size_t y, std::span<float> row) {
        const float* q = b.pixels.data() + y * w;
        for (std::size_t x = 0; x < row.size(); ++x) row[x] = f(row[x], q[x]);
    });
}

// Multiplies a normalised position into long-edge units.
struct LongEdge {
    // Dividing both sides by the longer one makes a distance mean the same in x and y: a 6000 ×
    // 4000 frame gives sx = 1 and sy = 0.667. Without it circles would stretch with the aspect
    // ratio. The tiny floor avoids dividing by zero for an empty frame.
    double sx, sy;
    explicit LongEdge(const geometry::Frame& f) {
        const double m = std::max({f.ow, f.oh, 1e-300});
        sx = f.ow / m;
        sy = f.oh / m;
    }
    geom::Point operator()(geom::Point p) const { return {p.x * sx, p.y * sy}; }
};

// Projects each pixel onto the line from start to end. Alpha is 1 at and before the start, 0 at
// and past the end, and 0.5 halfway.
Plane linear(const develop::shape::Linear& s, const Scene& sc) {
    Plane out(sc.width, sc.height);
    const LongEdge le(sc.frame);
    const geom::Point A = le(s.start), E = le(s.end);
    const double dx = E.x - A.x, dy = E.y - A.y;
    // When start and end coincide, dx and dy are 0, so the floor makes t = 0 and the whole plane 1
    // instead of NaN.
    const double d2 = std::max(dx * dx + dy * dy, 1e-12);
    detail::per_norm(out, sc, [&](std::size_t, std::size_t, geom::Point p) {
        const geom::Point P = le(p);
        const double t = ((P.x - A.x) * dx + (P.y - A.y) * dy) / d2;
        return 1.0f - smoothstep(0.0f, 1.0f, static_cast<float>(t));
    });
    return out;
}

// Measures each pixel in the ellipse's own axes, where r = 1 is the outline. The radii are in
// long-edge units, like the positions they divide.
Plane radial(const develop::shape::Radial& s, const Scene& sc) {
    Plane out(sc.width, sc.height);
    const LongEdge le(sc.frame);
    const geom::Point c = le(s.center);
    // The negative sign turns the pixel's offset back by the shape's angle, so the ellipse itself
    // can be treated as unrotated.
    const double ang = -s.angle * std::numbers::pi / 180.0;
    const double co = std::cos(ang), si = std::sin(ang);
    const double rx = std::max(s.rx, 1e-6), ry = std::max(s.ry, 1e-6);
    const float f = std::clamp(static_cast<float>(s.feather / 100.0), 0.0f, 1.0f);
    // The fade runs inwards from the outline: feather 50 starts it at r = 0.5, feather 100 at the
    // centre. At least 0.01 is kept so that the two smoothstep edges never meet.
    const float t0 = 1.0f - std::max(f, 0.01f);
    detail::per_norm(out, sc, [&](std::size_t, std::size_t, geom::Point p) {
        const geom::Point P = le(p);
        const double ux = P.x - c.x, uy = P.y - c.y;
        const double vx = (co * ux - si * uy) / rx, vy = (co * uy + si * ux) / ry;
        const float r = static_cast<float>(std::sqrt(vx * vx + vy * vy));
        const float a = 1.0f - smoothstep(t0, 1.0f, r);
        // This is the shape's own flag. evaluate_one applies the component's flag afterwards, so
        // setting both cancels out.
        return s.invert ? 1.0f - a : a;
    });
    return out;
}

// Selects pixels by their distance to the nearest sample in a perceptual space. Pixels go through
// exposure and tone compression first, so the samples have to be lightness, a, b triples from the
// same steps.
Plane color_range(const develop::shape::ColorRange& s, const Scene& sc) {
    Plane out(sc.width, sc.height);
    if (s.samples.empty() || sc.image.empty()) return out;
    // Exposure counts in stops, so +1 doubles the linear values.
    const float g = std::exp2(sc.exposure);
    const auto& m = color::perceptual::mats();
    const float tol = color_range_tolerance(s.refine);
    std::vector<std::array<float, 3>> samples;
    for (const auto& v : s.samples)
        samples.push_back({static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])});
    const std::size_t w = sc.width;
    raster::par_rows(out, [&](std::size_t y, std::span<float> row) {
        for (std::size_t x = 0; x < row.size(); ++x) {
            const RgbF px = sc.image.pixels[y * w + x];
            float v[3] = {px.r * g, px.g * g, px.b * g};
            // Compresses open-ended highlights to below 1: a linear 1 becomes 0.5 and a 3 becomes
            // 0.75.
            for (float& q : v) q = q / (1.0f + q);
            float lms[3], lab[3];
            for (int k = 0; k < 3; ++k)
                lms[k] = std::cbrt(m.rgb_to_lms[k * 3] * v[0] + m.rgb_to_lms[k * 3 + 1] * v[1] +
                                   m.rgb_to_lms[k * 3 + 2] * v[2]);
            for (int k = 0; k < 3; ++k)
                lab[k] = m.lms_to_lab[k * 3] * lms[0] + m.lms_to_lab[k * 3 + 1] * lms[1] +
                         m.lms_to_lab[k * 3 + 2] * lms[2];
            // Starting at infinity lets the first sample always win the minimum.
            float d = INFINITY;
            for (const auto& sm : samples) {
                const float da = lab[1] - sm[1], db = lab[2] - sm[2], dl = lab[0] - sm[0];
                // The 0.25 inside the root halves the lightness difference, so a shadow on a
                // coloured object drops out later than a change of hue would.
                d = std::min(d, std::sqrt(da * da + db * db + 0.25f * dl * dl));
            }
            // Full alpha up to half the tolerance, none from the tolerance on. With refine 50 the
            // tolerance is 0.045 and the fade starts at 0.0225.
            row[x] = 1.0f - smoothstep(0.5f * tol, tol, d);
        }
    });
    return out;
}

// The range from lo to hi has full alpha, and the feathers fade outside it. With lo 0.3 and
// lo_feather 0.1, alpha rises between 0.2 and 0.3.
Plane luminance_range(const develop::shape::LuminanceRange& s, const Scene& sc) {
    Plane out(sc.width, sc.height);
    const float lo = static_cast<float>(s.lo), hi = static_cast<float>(s.hi);
    // The floors keep the edges of each smoothstep apart when a feather is 0.
    const float lf = std::max(static_cast<float>(s.lo_feather), 0.001f);
    const float hf = std::max(static_cast<float>(s.hi_feather), 0.001f);
    const std::size_t w = sc.width;
    raster::par_rows(out, [&](std::size_t y, std::span<float> row) {
        for (std::size_t x = 0; x < row.size(); ++x) {
            // Maps -8..+4 stops, after exposure, to 0..1, the scale of lo and hi. A log value of 0
            // at no exposure lands on 8/12 = 0.667.
            const float v = std::clamp((sc.log_l.pixels[y * w + x] + sc.exposure + 8.0f) / 12.0f, 0.0f, 1.0f);
            row[x] = smoothstep(lo - lf, lo, v) * (1.0f - smoothstep(hi, hi + hf, v));
        }
    });
    return out;
}

void invert(Plane& p) {
    each(p, [](float v) { return 1.0f - v; });
}

}  // namespace

// Runs from 0.015 at 0 through 0.045 at 50 to 0.075 at 100. Amounts outside 0..100 are clamped.
float color_range_tolerance(double amount) {
    return static_cast<float>(0.015 + 0.06 * std::clamp(amount / 100.0, 0.0, 1.0));
}

// Takes pixel coordinates with centres at halves, so x = 0.5 hits the first column exactly.
// Positions outside repeat the border. The plane needs at least one pixel, because width - 1 is
// unsigned.
float bilinear(const Plane& p, double x, double y) {
    const double fx = x - 0.5, fy = y - 0.5;
    const double W = static_cast<double>(p.width - 1), H = static_cast<double>(p.height - 1);
    // clamp would let a NaN through, and casting that to an integer is undefined, so it becomes 0
    // first.
    const double cx = std::clamp(std::isnan(fx) ? 0.0 : fx, 0.0, W);
    const double cy = std::clamp(std::isnan(fy) ? 0.0 : fy, 0.0, H);
    const auto x0 = static_cast<std::uint64_t>(cx), y0 = static_cast<std::uint64_t>(cy);
    const std::uint64_t x1 = std::min(x0 + 1, p.width - 1), y1 = std::min(y0 + 1, p.height - 1);
    const float tx = static_cast<float>(cx - static_cast<double>(x0));
    const float ty = static_cast<float>(cy - static_cast<double>(y0));
    const auto at = [&](std::uint64_t i, std::uint64_t j) { return p.pixels[j * p.width + i]; };
    const float a = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * tx;
    const float b = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * tx;
    return a + (b - a) * ty;
}

// Length in output pixels of the uncropped frame's longer side, so that radii derived from it keep
// their size relative to the picture under any crop. A 6000 × 4000 frame cropped to 3000 wide and
// rendered at 1500 gives 3000. The crop width must not be 0.
double long_edge(const geometry::Frame& f, std::uint64_t width) {
    const double cw = (f.crop.rect.x1 - f.crop.rect.x0) * f.ow;
    return std::max(f.ow, f.oh) * static_cast<double>(width) / cw;
}

// Reaches 4 % of the long side at refine 100: refine 50 on 3000 pixels gives 60. It never falls
// below one pixel.
float refine_radius(double refine, double long_side) {
    const double u = std::min(refine / 100.0, 1.0);
    return static_cast<float>(std::max(long_side * 0.04 * u, 1.0));
}

// A guided filter with Gaussian windows: it fits p ≈ a · I + b around each pixel, then averages
// the coefficients and applies them to I, so edges of p settle on edges of the guide. Both planes
// must have the same size.
Plane guided_cross(const Plane& I, const Plane& p, float radius, float eps) {
    const std::size_t w = I.width;
    const auto per_pixel = [&](Plane& out, auto&& f) {
        raster::par_rows(out, [&](std::size_t y, std::span<float> row) {
            for (std::size_t x = 0; x < row.size(); ++x) row[x] = f(y * w + x);
        });
    };
    Plane ip(I.width, I.height), ii(I.width, I.height);
    per_pixel(ip, [&](std::size_t k) { return I.pixels[k] * p.pixels[k]; });
    per_pixel(ii, [&](std::size_t k) { return I.pixels[k] * I.pixels[k]; });
    const Plane mI = local::bounded_gaussian(I, radius), mp = local::bounded_gaussian(p, radius);
    const Plane mIp = local::bounded_gaussian(ip, radius), mII = local::bounded_gaussian(ii, radius);
    // ip and ii become the coefficients a and b.
    Plane& a = ip;
    // The products may be overwritten from here on, since their means are already in mIp and mII.
    Plane& b = ii;
    per_pixel(a, [&](std::size_t k) {
        // Rounding can push the variance of a flat area just below 0. The clamp keeps the divisor
        // at eps or more.
        const float var = std::max(mII.pixels[k] - mI.pixels[k] * mI.pixels[k], 0.0f);
        // Where the guide is flat a tends to 0 and the result is a plain blur; where its variance
        // far exceeds eps it follows the guide. Covariance 0.09 over variance 0.18 with eps 0.02
        // gives 0.45.
        return (mIp.pixels[k] - mI.pixels[k] * mp.pixels[k]) / (var + eps);
    });
    // Reads the finished a, so it has to follow the pass above.
    per_pixel(b, [&](std::size_t k) { return mp.pixels[k] - a.pixels[k] * mI.pixels[k]; });
    const Plane ma = local::bounded_gaussian(a, radius), mb = local::bounded_gaussian(b, radius);
    Plane out(I.width, I.height);
    per_pixel(out, [&](std::size_t k) {
        // The linear fit can overshoot at strong edges.
        return std::clamp(ma.pixels[k] * I.pixels[k] + mb.pixels[k], 0.0f, 1.0f);
    });
    return out;
}

Plane shape_alpha(const develop::MaskShape& shape, const Scene& sc) {
    using namespace develop::shape;
    return std::visit(
        [&](const auto& s) -> Plane {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, Brush>) {
                return detail::brush_plane(s, sc);
            } else if constexpr (std::is_same_v<T, Linear>) {
                return linear(s, sc);
            } else if constexpr (std::is_same_v<T, Radial>) {
                return radial(s, sc);
            } else if constexpr (std::is_same_v<T, ColorRange>) {
                return color_range(s, sc);
            } else if constexpr (std::is_same_v<T, LuminanceRange>) {
                return luminance_range(s, sc);
            } else if constexpr (std::is_same_v<T, Subject>) {
                return detail::semantic_plane(detail::Semantic::Subject, {}, sc);
            } else if constexpr (std::is_same_v<T, Sky>) {
                return detail::semantic_plane(detail::Semantic::Sky, {}, sc);
            } else if constexpr (std::is_same_v<T, Background>) {
                // The complement of the subject, whether that came from mattes or from the
                // estimate.
                Plane p = detail::semantic_plane(detail::Semantic::Subject, {}, sc);
                invert(p);
                return p;
            } else if constexpr (std::is_same_v<T, People>) {
                return detail::semantic_plane(detail::Semantic::People, s.parts, sc);
            } else if constexpr (std::is_same_v<T, Object>) {
                // Logits come first. Failing those, a hint selects the subject estimate directly,
                // without looking at the mattes.
                if (auto p = detail::seg_plane(s.seg, s.detail, s.edge, sc)) return std::move(*p);
                if (!s.hint.empty()) return detail::subject_estimate(sc);
                return Plane(sc.width, sc.height);
            } else if constexpr (std::is_same_v<T, Prompt>) {
                // A prompt has no estimate to fall back on, unlike an object.
                if (auto p = detail::seg_plane(s.seg, s.detail, s.edge, sc)) return std::move(*p);
                return Plane(sc.width, sc.height);
            } else {
                // Depth range and landscape have nothing to evaluate.
                return Plane(sc.width, sc.height);
            }
        },
        shape);
}

// The order of the last steps matters. Amount scales the inverted alpha: 0.2 inverted is 0.8, and
// amount 50 makes it 0.4, whereas scaling first would give 0.9.
Plane evaluate_one(const develop::Mask& mask, const Scene& sc) {
    Plane plane;
    bool first = true;
    for (const auto& c : mask.components) {
        Plane v = shape_alpha(c.shape, sc);
        if (c.invert) invert(v);
        // The first plane is taken as it is, so a leading "subtract" acts like an "add".
        if (first) {
            // A first "intersect" meets the empty plane and leaves it empty.
            plane = c.op != develop::MaskOp::Intersect ? std::move(v) : Plane(sc.width, sc.height);
            first = false;
            continue;
        }
        switch (c.op) {
            case develop::MaskOp::Add:
                // A NaN in the added plane leaves the alpha gathered so far.
                combine(plane, v, [](float a, float b) { return std::isnan(b) ? a : std::max(a, b); });
                break;
            case develop::MaskOp::Subtract:
                // Subtraction is proportional: 0.8 less a component of 0.5 leaves 0.4.
                combine(plane, v, [](float a, float b) { return a * (1.0f - b); });
                break;
            case develop::MaskOp::Intersect:
                combine(plane, v, [](float a, float b) { return a * b; });
                break;
        }
    }
    if (first) plane = Plane(sc.width, sc.height);
    if (mask.refine > 0.0 && !plane.empty()) {
        const double u = std::min(mask.refine / 100.0, 1.0);
        // With a view the radius comes from its full size, not from the plane's, so it does not
        // depend on how much of the picture is being rendered.
        const double E = sc.frame.view ? std::max(sc.frame.view->full_w, sc.frame.view->full_h)
                                       : static_cast<double>(std::max(sc.width, sc.height));
        const float radius = refine_radius(mask.refine, E);
        const Plane q = guided_cross(sc.log_l, plane, radius, 0.02f);
        // The square root makes low settings visible early: refine 25 already blends in half of
        // the filtered plane.
        const float su = static_cast<float>(std::sqrt(u));
        combine(plane, q, [su](float a, float b) { return a + (b - a) * su; });
    }
    if (mask.invert) invert(plane);
    // Amount 100 is the neutral value and skips the pass. Nothing is clamped here, so a larger
    // amount can lift alpha above 1.
    const float t = static_cast<float>(mask.adjust.amount / 100.0);
    if (std::fabs(t - 1.0f) > 1e-6f) each(plane, [t](float v) { return v * t; });
    return plane;
}

// Hashes the mask's settings, the exposure where it may matter, and the mattes' address. Frame,
// image and log luminance are not in the key, so kept planes may only be reused while those stay
// the same. Any new setting read by evaluate_one has to be added here.
std::uint64_t plane_key(const develop::Mask& mask, const Scene& sc) {
    SipHasher13 h;
    h.u64(mask.components.size());
    for (const auto& c : mask.components) h.u64(json::hash64(c));
    // Brushes and gradients are drawn without reading the exposure; the other shapes may read it.
    const bool reads_exposure =
        std::any_of(mask.components.begin(), mask.components.end(), [](const auto& c) {
            return !std::holds_alternative<develop::shape::Brush>(c.shape) &&
                   !std::holds_alternative<develop::shape::Linear>(c.shape) &&
                   !std::holds_alternative<develop::shape::Radial>(c.shape);
        });
    // A constant 0 stands in for an unread exposure, so moving that slider keeps the planes of
    // brushes and gradients.
    const double numbers[3] = {mask.refine, mask.adjust.amount,
                               reads_exposure ? static_cast<double>(sc.exposure) : 0.0};
    h.doubles(numbers);
    h.u64(mask.invert ? 1 : 0);
    // Only the address counts: mattes changed in place keep the same key.
    h.u64(std::bit_cast<std::uintptr_t>(sc.mattes));
    return h.finish();
}

std::vector<Evaluated> evaluate_all(const develop::DevelopSettings& settings, const geometry::Frame& frame,
                                    const raster::Image<raster::RgbF>& image, const Plane& log_l,
                                    const Mattes* mattes, std::vector<MaskPlane>* kept) {
    std::vector<Evaluated> out;
    std::vector<MaskPlane> made;
    const Scene sc{frame, image.width, image.height, image, static_cast<float>(settings.light.exposure),
                   log_l, mattes};
    for (const auto& m : settings.masks) {
        // Skipped masks get no entry, so positions in the result can differ from those in
        // settings.masks; the id ties them together.
        if (!m.visible || m.components.empty()) continue;
        // Without a kept list no key is computed and each plane is evaluated anew.
        if (!kept) {
            out.push_back({pool::share(evaluate_one(m, sc)), m.adjust, m.id});
            continue;
        }
        const std::uint64_t key = plane_key(m, sc);
        const auto was =
            std::find_if(kept->begin(), kept->end(), [&](const MaskPlane& p) { return p.key == key; });
        PlanePtr alpha = was != kept->end() ? was->alpha : pool::share(evaluate_one(m, sc));
        // Stores its own reference before the next line moves alpha away.
        made.push_back({key, alpha, nullptr});
        out.push_back({std::move(alpha), m.adjust, m.id});
    }
    // Only planes used in this call survive, so hiding a mask drops its plane and showing it again
    // evaluates it afresh.
    if (kept) *kept = std::move(made);
    return out;
}

// The pointers refer into masks and stay valid only while its masks, components and strokes are
// neither moved nor destroyed.
std::vector<const develop::BrushStroke*> auto_mask_strokes(const std::vector<develop::Mask>& masks) {
    std::vector<const develop::BrushStroke*> out;
    for (const auto& m : masks) {
        if (!m.visible) continue;
        for (const auto& c : m.components)
            if (const auto* b = std::get_if<develop::shape::Brush>(&c.shape))
                for (const auto& s : b->strokes)
                    if (s.auto_mask) out.push_back(&s);
    }
    return out;
}

}  // namespace vm::pipeline::masks

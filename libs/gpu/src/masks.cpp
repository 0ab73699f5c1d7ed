/*
 * Renders the visible masks of a plan into one buffer of alpha planes, n = width × height floats
 * apiece, with an optional copy of the chroma image behind them. A component is drawn into the
 * scratch plane c by a kernel, or computed on the processor and uploaded, and is then combined
 * into its mask's plane; finalize closes a mask after its last component. The order of components
 * and strokes matters, since each combine works on what the earlier ones left. The parameter words
 * are positional, so their order here and in the kernels has to change together.
 */
#include "gpu/masks.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <pipeline/finish_params.hpp>
#include <pipeline/pool.hpp>

#include "cx.hpp"

namespace vm::gpu::render {
namespace {

// Goes to the shape kernel as word 2, so the numbers are part of the kernel's interface and cannot
// be renumbered here alone.
enum ShapeKind : std::uint32_t { kLinear = 0, kRadial = 1, kLumRange = 2, kColorRange = 3, kBrush = 4 };
enum CombineOp : std::uint32_t { kCopy = 0, kAdd = 1, kSubtract = 2, kIntersect = 3 };
constexpr std::uint32_t kMaskTile = 16;
constexpr float kAutoMaskEps = 0.02f;

std::uint32_t fw(float v) {
    return std::bit_cast<std::uint32_t>(v);
}
std::uint32_t fw(double v) {
    return std::bit_cast<std::uint32_t>(static_cast<float>(v));
}

// Scales normalised positions into long-edge units: x by ow/m, y by oh/m.
struct LongEdge {
    // A frame of 6000 by 4000 gives sx = 1 and sy = 0.667, so one unit is the same distance in
    // both directions and circles stay round. The 1e-300 floor avoids a division by zero for an
    // empty frame.
    double sx = 1.0, sy = 1.0;
    explicit LongEdge(const pipeline::geometry::Frame& f) {
        const double m = std::max({f.ow, f.oh, 1e-300});
        sx = f.ow / m;
        sy = f.oh / m;
    }
};

// Words 0 to 9 of the shape kernel.
std::vector<std::uint32_t> common_words(const pipeline::Plan& plan, std::uint32_t kind, bool invert) {
    const auto W = static_cast<std::uint32_t>(plan.width), H = static_cast<std::uint32_t>(plan.height);
    const LongEdge le(plan.frame);
    const auto a = plan.frame.out_to_norm(static_cast<double>(W), static_cast<double>(H));
    std::vector<std::uint32_t> p = {W, H, kind, invert ? 1u : 0u};
    // The six matrix entries alternate between the x and y results, so entries 0, 2 and 4 take sx
    // and entries 1, 3 and 5 take sy. The kernel thus maps an output pixel straight to long-edge
    // units, the same units the shape positions are given in below.
    for (std::size_t i = 0; i < 6; ++i) p.push_back(fw(a.m[i] * (i % 2 == 0 ? le.sx : le.sy)));
    return p;
}

// What the dispatches of one masks() call share. It holds references, so it must not outlive that
// call's arguments. The three methods bind the same five buffers in the same order, with aux null
// where a kernel gets no list.
struct Scratch {
    Cx& cx;
    const pipeline::Plan& plan;
    const ctx::Buf& wbnr;
    const ctx::Buf& log_lum;
    std::uint64_t n;

    void shape(const std::vector<std::uint32_t>& words, const ctx::Buf* aux, const ctx::Buf& c,
               const ctx::Buf& alpha) {
        cx.run("shape", words, {&wbnr, &log_lum, aux, &c, &alpha},
               ctx::groups2(static_cast<std::uint32_t>(plan.width), static_cast<std::uint32_t>(plan.height),
                            kMaskTile, kMaskTile));
    }
    // Merges the single plane c into plane number `plane` of alpha; op is a CombineOp. A buffer of
    // one plane, such as a brush accumulator, is addressed as plane 0.
    void combine(const ctx::Buf& c, const ctx::Buf& alpha, std::uint32_t plane, std::uint32_t op) {
        const std::uint32_t p[] = {static_cast<std::uint32_t>(n), 0u, plane, op};
        cx.run("combine", p, {&wbnr, &log_lum, nullptr, &c, &alpha}, render::map(n));
    }
    void finalize(const ctx::Buf& c, const ctx::Buf& alpha, std::uint32_t plane, bool invert, float amount) {
        const std::uint32_t p[] = {static_cast<std::uint32_t>(n), 0u, plane, invert ? 1u : 0u, fw(amount)};
        cx.run("finalize", p, {&wbnr, &log_lum, nullptr, &c, &alpha}, render::map(n));
    }
};

// The auto-mask refinement of a stroke's plane p: max(p, the cross-guided filter of p by log luminance).
ctx::Buf refine_stroke(Scratch& s, const ctx::Buf& p, float R) {
    const auto W = static_cast<std::uint32_t>(s.plan.width), H = static_cast<std::uint32_t>(s.plan.height);
    // The filter radius is a quarter of the brush radius but at least 1: R = 40 gives 10, R = 2
    // gives 1 rather than 0.5.
    const float r = std::max(0.25f * R, 1.0f);
    auto X = s.cx.gpu().buffer(2 * s.n), Y = s.cx.gpu().buffer(2 * s.n);
    // The order is that of a guided filter: the first word picks which pair of per-pixel terms a
    // pass writes, the pairs are blurred into window means, and coefficients are derived from the
    // means. Those are blurred again before they are applied to the log luminance. Blurring p
    // directly would smear the stroke across edges instead.
    map(s.cx, "xguided_pre", s.n, {0u}, &s.log_lum, &p, nullptr, X);
    map(s.cx, "xguided_pre", s.n, {1u}, &s.log_lum, &p, nullptr, Y);
    auto Xb = blur(s.cx, X, W, H, 2, r), Yb = blur(s.cx, Y, W, H, 2, r);
    auto K = s.cx.gpu().buffer(2 * s.n);
    map(s.cx, "xguided_ab", s.n, {fw(kAutoMaskEps)}, &Xb, &Yb, nullptr, K);
    auto Kb = blur(s.cx, K, W, H, 2, r);
    auto out = s.cx.gpu().buffer(s.n);
    map(s.cx, "xguided_apply", s.n, {}, &s.log_lum, &Kb, &p, out);
    return out;
}

}  // namespace

// Packs strokes for the brush kernel: one record of kStrokeWords floats per stroke, then the
// centres of all strokes as x, y pairs. Word 0 of a record is the index in this same array where
// its centres begin. With strokes of 3 and 5 dabs the centres begin at 2 · kStrokeWords and 2 ·
// kStrokeWords + 6. Indices are stored as floats, which are exact for whole numbers up to 2^24.
std::vector<float> brush_aux(const std::vector<pipeline::masks::BrushDabs>& strokes, bool with_erase) {
    std::vector<float> aux(kStrokeWords * strokes.size(), 0.0f);
    std::size_t first = aux.size();
    for (std::size_t k = 0; k < strokes.size(); ++k) {
        const auto& d = strokes[k];
        float* r = aux.data() + kStrokeWords * k;
        r[0] = static_cast<float>(first);
        r[1] = static_cast<float>(d.centres.size());
        r[2] = static_cast<float>(d.radius);
        r[3] = static_cast<float>(d.hard);
        r[4] = d.flow;
        r[5] = d.density;
        // Without with_erase the record never says erase: the stroke is then drawn as plain
        // coverage, and the caller subtracts it in its own combine.
        r[6] = with_erase && d.erase ? 1.0f : 0.0f;
        // The box around the dabs, radius included. A stroke without centres keeps the inverted
        // infinite box, which contains no point.
        double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
        for (const auto& c : d.centres) {
            x0 = std::min(x0, c.x - d.radius);
            y0 = std::min(y0, c.y - d.radius);
            x1 = std::max(x1, c.x + d.radius);
            y1 = std::max(y1, c.y + d.radius);
        }
        r[7] = static_cast<float>(x0);
        r[8] = static_cast<float>(y0);
        r[9] = static_cast<float>(x1);
        r[10] = static_cast<float>(y1);
        r[11] = d.auto_mask ? 1.0f : 0.0f;
        first += 2 * d.centres.size();
    }
    // Has to walk the strokes in the same order as the loop above, or the stored start indices
    // point at another stroke's centres.
    for (const auto& d : strokes)
        for (const auto& c : d.centres) {
            aux.push_back(static_cast<float>(c.x));
            aux.push_back(static_cast<float>(c.y));
        }
    return aux;
}

// Fills the processor's copies of the image on first need and keeps what is already there, so
// several shapes and masks share one readback. A Host must therefore stay with the one image it
// was filled from.
void ensure_host(Cx& cx, const pipeline::Plan& plan, const ctx::Buf& wbnr, const ctx::Buf& log_lum,
                 Host& host) {
    const std::uint64_t n = plan.width * plan.height;
    if (!host.wbnr) {
        auto v = cx.read(wbnr, 3 * n);
        pipeline::RgbImage im(plan.width, plan.height);
        // Copies 3n floats in one go, which relies on the pixels being three tightly packed
        // floats.
        std::memcpy(static_cast<void*>(im.pixels.data()), v.data(), v.size() * sizeof(float));
        host.wbnr = std::move(im);
    }
    if (!host.log_lum) {
        auto v = cx.read(log_lum, n);
        pipeline::Plane p(plan.width, plan.height);
        std::copy(v.begin(), v.end(), p.pixels.begin());
        host.log_lum = std::move(p);
    }
}

// Plane k, rows[k] and ids[k] of the result describe the same mask. Hidden masks and masks without
// components take no plane, so k is not an index into settings.masks: with the first of three
// hidden, the other two get planes 0 and 1. When nothing is left the result is returned before any
// buffer is made.
MaskPlanes masks(Cx& cx, const pipeline::Plan& plan, const ctx::Buf& wbnr, const ctx::Buf& log_lum,
                 const ctx::Buf* chroma, Host& host) {
    MaskPlanes out;
    const auto& settings = plan.settings();
    std::vector<const develop::Mask*> taken;
    for (const auto& m : settings.masks)
        if (m.visible && !m.components.empty()) taken.push_back(&m);
    if (taken.empty()) return out;
    const std::uint64_t n = plan.width * plan.height;
    const std::uint64_t nm = taken.size();
    // The chroma image sits right after the last plane. Two masks of 1,000,000 pixels put it at
    // float 2,000,000 in a buffer of 5,000,000.
    auto planes = cx.zeroed(nm * n + (chroma ? 3 * n : 0));
    if (chroma) cx.gpu().copy_range(cx.enc(), *chroma, 0, planes, nm * n, 3 * n);
    // Reused by the components in turn, so a component has to be combined before the next one is
    // drawn.
    auto c = cx.gpu().buffer(n);
    Scratch s{cx, plan, wbnr, log_lum, n};
    const float exposure = static_cast<float>(settings.light.exposure);
    // The fallback for what the kernels do not draw. It inverts the plane itself, because combine
    // has no word for inversion.
    const auto on_processor = [&](const develop::MaskShape& shape, bool invert) {
        ++out.on_processor;
        ensure_host(cx, plan, wbnr, log_lum, host);
        const pipeline::masks::Scene sc{plan.frame, plan.width,    plan.height,      *host.wbnr,
                                        exposure,   *host.log_lum, plan.mattes.get()};
        auto v = pipeline::masks::shape_alpha(shape, sc);
        if (invert)
            for (float& a : v.pixels) a = 1.0f - a;
        return cx.gpu().upload(v.pixels);
    };

    for (std::size_t k = 0; k < taken.size(); ++k) {
        const develop::Mask& mask = *taken[k];
        const auto plane = static_cast<std::uint32_t>(k);
        out.rows.push_back(pipeline::finish::mask_terms(mask.adjust));
        out.ids.push_back(mask.id);
        if (mask.refine > 0.0) {
            // The refined mask is the processor's own plane, amount and inversion included.
            ensure_host(cx, plan, wbnr, log_lum, host);
            const pipeline::masks::Scene sc{plan.frame, plan.width,    plan.height,      *host.wbnr,
                                            exposure,   *host.log_lum, plan.mattes.get()};
            auto v = pipeline::masks::evaluate_one(mask, sc);
            auto up = cx.gpu().upload(v.pixels);
            s.combine(up, planes, plane, kCopy);
            continue;
        }
        bool first = true;
        for (const auto& comp : mask.components) {
            // The first component has nothing before it to add to or subtract from, so Add and
            // Subtract both become a copy. A first Intersect stays one and meets the zeroed plane.
            const std::uint32_t op = first ? (comp.op == develop::MaskOp::Intersect ? kIntersect : kCopy)
                                           : (comp.op == develop::MaskOp::Add        ? kAdd
                                              : comp.op == develop::MaskOp::Subtract ? kSubtract
                                                                                     : kIntersect);
            first = false;
            std::optional<ctx::Buf> value;  // when not in c
            const LongEdge le(plan.frame);
            if (const auto* lin = std::get_if<develop::shape::Linear>(&comp.shape)) {
                auto p = common_words(plan, kLinear, comp.invert);
                // Start point, direction and squared length in long-edge units. From (0.5, 0) to
                // (0.5, 1) in a 3:2 frame, dy is 0.667 and the squared length 0.444. The floor of
                // 1e-12 keeps the length above zero when start and end coincide.
                const double ax = lin->start.x * le.sx, ay = lin->start.y * le.sy;
                const double dx = lin->end.x * le.sx - ax, dy = lin->end.y * le.sy - ay;
                for (double v : {ax, ay, dx, dy, std::max(dx * dx + dy * dy, 1e-12)}) p.push_back(fw(v));
                s.shape(p, nullptr, c, planes);
            } else if (const auto* rad = std::get_if<develop::shape::Radial>(&comp.shape)) {
                auto p = common_words(plan, kRadial, comp.invert);
                // The angle is in degrees and negated, so the cosine and sine describe the inverse
                // rotation: 90 gives cos 0 and sin -1. The centre is scaled to long-edge units,
                // while rx and ry go in as they are and so must already be in those units.
                const double a = -rad->angle * std::numbers::pi / 180.0;
                for (double v : {rad->center.x * le.sx, rad->center.y * le.sy, std::cos(a), std::sin(a),
                                 std::max(rad->rx, 1e-6), std::max(rad->ry, 1e-6)})
                    p.push_back(fw(v));
                p.push_back(fw(std::clamp(static_cast<float>(rad->feather / 100.0), 0.0f, 1.0f)));
                // The shape's own inversion is a word apart from the component's, which
                // common_words has put in word 3.
                p.push_back(rad->invert ? 1u : 0u);
                s.shape(p, nullptr, c, planes);
            } else if (const auto* lr = std::get_if<develop::shape::LuminanceRange>(&comp.shape)) {
                auto p = common_words(plan, kLumRange, comp.invert);
                p.push_back(fw(static_cast<float>(lr->lo)));
                p.push_back(fw(static_cast<float>(lr->hi)));
                // A feather of zero would make a ramp without width, so both are held at 0.001 or
                // more.
                p.push_back(fw(std::max(static_cast<float>(lr->lo_feather), 0.001f)));
                p.push_back(fw(std::max(static_cast<float>(lr->hi_feather), 0.001f)));
                p.push_back(fw(exposure));
                s.shape(p, nullptr, c, planes);
            } else if (const auto* cr = std::get_if<develop::shape::ColorRange>(&comp.shape)) {
                auto p = common_words(plan, kColorRange, comp.invert);
                p.push_back(fw(pipeline::masks::color_range_tolerance(cr->refine)));
                // Exposure is in stops and goes in as a linear gain: +1 gives 2, -1 gives 0.5. The
                // luminance range above takes the stops themselves.
                p.push_back(fw(std::exp2(exposure)));
                p.push_back(static_cast<std::uint32_t>(cr->samples.size()));
                std::vector<float> aux;
                for (const auto& sm : cr->samples)
                    for (double v : sm) aux.push_back(static_cast<float>(v));
                auto abuf = cx.gpu().upload(aux);
                s.shape(p, &abuf, c, planes);
            } else if (const auto* br = std::get_if<develop::shape::Brush>(&comp.shape)) {
                std::vector<pipeline::masks::BrushDabs> dabs;
                std::size_t total = 0;
                bool any_auto = false;
                for (const auto& st : br->strokes) {
                    dabs.push_back(pipeline::masks::brush_dabs(st, plan.frame, plan.width, plan.height));
                    total += dabs.back().centres.size();
                    any_auto = any_auto || dabs.back().auto_mask;
                }
                // The limit is on the dabs of all strokes in the component together; beyond it the
                // whole component is computed on the processor.
                if (total > kMaxCardDabs) {
                    value = on_processor(comp.shape, comp.invert);
                } else if (!any_auto) {
                    // With no auto-masked stroke, one dispatch draws the whole brush and the
                    // records carry the erase flags.
                    auto p = common_words(plan, kBrush, comp.invert);
                    p.push_back(static_cast<std::uint32_t>(dabs.size()));
                    auto abuf = cx.gpu().upload(brush_aux(dabs, true));
                    s.shape(p, &abuf, c, planes);
                } else {
                    // Refinement needs a stroke's own plane, so the strokes are drawn one at a
                    // time and merged into acc in painting order; an erasing stroke then affects
                    // what was painted before it and not what follows. Inversion is held back from
                    // the single strokes and applied once to the finished sum.
                    auto acc = cx.zeroed(n);
                    for (const auto& d : dabs) {
                        auto p = common_words(plan, kBrush, false);
                        p.push_back(1u);
                        auto abuf = cx.gpu().upload(brush_aux({d}, false));
                        s.shape(p, &abuf, c, planes);
                        if (d.auto_mask) {
                            auto refined = refine_stroke(s, c, static_cast<float>(d.radius));
                            s.combine(refined, acc, 0, d.erase ? kSubtract : kAdd);
                        } else {
                            s.combine(c, acc, 0, d.erase ? kSubtract : kAdd);
                        }
                    }
                    if (comp.invert) s.finalize(c, acc, 0, true, 1.0f);
                    value = std::move(acc);
                }
            } else {
                value = on_processor(comp.shape, comp.invert);
            }
            s.combine(value ? *value : c, planes, plane, op);
        }
        // The amount is a percentage, so 80 becomes 0.8. This runs once per mask after its last
        // component; a refined mask has left the loop earlier, since its plane already includes
        // both terms.
        s.finalize(c, planes, plane, mask.invert, static_cast<float>(mask.adjust.amount / 100.0));
    }
    out.planes = std::move(planes);
    return out;
}

}  // namespace vm::gpu::render

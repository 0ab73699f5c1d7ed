#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <pipeline/local.hpp>
#include <pipeline/masks.hpp>
#include <pipeline/smoothstep.hpp>
#include <raster/par_rows.hpp>
#include <utility>
#include <vector>

#include "dab_row.hpp"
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
namespace {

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

// One stroke ready to paint: its dabs and the box they visit (the whole image for an edge-aware stroke,
// whose guided filter reaches further); outside the box the stroke is zero and changes nothing.
struct Stroke {
    // A dab's box and, for an edge-aware stroke, the brightness and colour under its centre.
    struct Dab {
        geom::Point c;
        Box b;
        float ref_l = 0.0f;
        raster::RgbF ref_c{};
    };
    BrushDabs d;
    Box box{};
    std::vector<Dab> dabs;
    // For each row of the box, how many dabs' hard cores reach it (counted for painting strokes).
    std::vector<std::uint32_t> cores;
    // What every dab of the stroke shares on any row.
    DabRow shared;

    // How much of row y (inside the box) the stroke's hard cores cover, as a count of dabs.
    std::uint32_t cores_on(std::size_t y) const { return cores.empty() ? 0 : cores[y - box.y0]; }

    // The dab as row y sees it; none when the row misses its disc.
    std::optional<DabRow> row_of(const Dab& dab, std::size_t y) const {
        if (y < dab.b.y0 || y >= dab.b.y1) return std::nullopt;
        DabRow r = shared;
        r.cx = dab.c.x;
        r.dy = static_cast<double>(y) + 0.5 - dab.c.y;
        r.dy2 = r.dy * r.dy;
        if (r.dy2 > r.outside2) return std::nullopt;
        return r;
    }
};

// The columns x0 … x1 − 1 of the dab's box that its chord on the row reaches, with a pixel to spare on
// each side: the dab changes no other pixel of the row.
std::pair<std::size_t, std::size_t> chord(const Stroke::Dab& dab, const DabRow& r) {
    const double half = std::sqrt(r.outside2 - r.dy2) + 1.0;
    if (!std::isfinite(half)) return {dab.b.x0, dab.b.x1};
    const double lo = static_cast<double>(dab.b.x0), hi = static_cast<double>(dab.b.x1);
    const double a = r.cx - half, b = r.cx + half;
    // Between lo and hi (both whole and at least 0) the floor of a is its whole part, the ceiling of b
    // its whole part or the next.
    const std::size_t x0 = a <= lo ? dab.b.x0 : a >= hi ? dab.b.x1 : static_cast<std::size_t>(a);
    std::size_t x1 = b <= lo ? dab.b.x0 : b >= hi ? dab.b.x1 : static_cast<std::size_t>(b);
    if (b > lo && b < hi && static_cast<double>(x1) < b) ++x1;
    return {x0, x1};
}

// Counts for each row of the stroke's box the dabs whose hard core reaches it.
void count_cores(Stroke& s) {
    const double hard = s.d.hard;
    if (!(hard > 0.0) || !std::isfinite(hard)) return;
    const std::size_t rows = s.box.y1 - s.box.y0;
    // Each dab adds one to its rows' counts: one at its first row, minus one after its last.
    std::vector<std::int64_t> steps(rows + 1, 0);
    const double top = static_cast<double>(s.box.y0), bottom = static_cast<double>(s.box.y1);
    for (const Stroke::Dab& dab : s.dabs) {
        const double from = std::max(std::floor(dab.c.y - hard), top);
        const double to = std::min(std::ceil(dab.c.y + hard), bottom);
        if (!(from < to)) continue;
        ++steps[static_cast<std::size_t>(from - top)];
        --steps[static_cast<std::size_t>(to - top)];
    }
    s.cores.resize(rows);
    std::int64_t n = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        n += steps[r];
        s.cores[r] = static_cast<std::uint32_t>(n);
    }
}

// The stroke's dabs laid out on the scene; none when it touches no pixel.
std::optional<Stroke> lay_out(const develop::BrushStroke& stroke, const Scene& sc) {
    const std::size_t w = sc.width, h = sc.height;
    Stroke s;
    s.d = brush_dabs(stroke, sc.frame, sc.width, sc.height);
    if (s.d.centres.empty()) return std::nullopt;
    s.box = s.d.auto_mask ? Box{0, w, 0, h} : Box{w, 0, h, 0};
    s.dabs.reserve(s.d.centres.size());
    for (const geom::Point& c : s.d.centres) {
        const Box b = dab_box(c, s.d.radius, w, h);
        if (b.x0 >= b.x1 || b.y0 >= b.y1) continue;
        Stroke::Dab& dab = s.dabs.emplace_back(Stroke::Dab{c, b});
        if (s.d.auto_mask) {
            const auto rx =
                static_cast<std::size_t>(std::clamp(std::floor(c.x), 0.0, static_cast<double>(w - 1)));
            const auto ry =
                static_cast<std::size_t>(std::clamp(std::floor(c.y), 0.0, static_cast<double>(h - 1)));
            dab.ref_l = sc.log_l.pixels[ry * w + rx];
            dab.ref_c = local::chromaticity(sc.image.pixels[ry * w + rx]);
        } else {
            s.box = {std::min(s.box.x0, b.x0), std::max(s.box.x1, b.x1), std::min(s.box.y0, b.y0),
                     std::max(s.box.y1, b.y1)};
        }
    }
    if (s.box.x0 >= s.box.x1 || s.box.y0 >= s.box.y1) return std::nullopt;
    if (!s.d.erase && !s.d.auto_mask) count_cores(s);
    s.shared.radius = s.d.radius;
    s.shared.outside2 = s.d.radius * s.d.radius * (1.0 + 1e-9);
    s.shared.core2 = s.d.hard * s.d.hard * (1.0 - 1e-9);
    s.shared.rim = static_cast<float>(s.d.radius);
    s.shared.hard = static_cast<float>(s.d.hard);
    s.shared.flow = s.d.flow;
    s.shared.density = s.d.density;
    return s;
}

// Paints row y of an edge-aware stroke into `row` (from column 0): the dabs that reach the row, in stroke
// order, so that every pixel takes the dabs in the order they are laid, each weighed by how near the
// pixel's brightness and colour are to those under the dab's centre.
void paint_edge_row(const Stroke& s, const Scene& sc, std::size_t y, float* row) {
    const std::size_t w = sc.width;
    for (const Stroke::Dab& dab : s.dabs) {
        const auto r = s.row_of(dab, y);
        if (!r) continue;
        const auto [x0, x1] = chord(dab, *r);
        for (std::size_t x = x0; x < x1; ++x) {
            const double dx = static_cast<double>(x) + 0.5 - r->cx;
            auto f = dab_weight(*r, dx, dx * dx + r->dy2);
            if (!f) continue;
            // (Its weight is worked out always: it may not be a number.)
            const raster::RgbF ch = local::chromaticity(sc.image.pixels[y * w + x]);
            const float cr = ch.r - dab.ref_c.r, cg = ch.g - dab.ref_c.g, cb = ch.b - dab.ref_c.b;
            const float cd = 4.0f * std::sqrt(cr * cr + cg * cg + cb * cb);
            const float ld = 2.0f * (sc.log_l.pixels[y * w + x] - dab.ref_l);
            *f *= 1.0f - smoothstep(0.5f, 1.0f, std::sqrt(cd * cd + ld * ld));
            float& v = row[x];
            v = std::min(v + (1.0f - v) * *f * r->flow, r->density);
        }
    }
}

// Adds (or, erasing, takes away) the stroke's coverage `v` (from its box's left edge) of the row pixels
// `from` … `to` − 1 into `a`; with `assign`, the coverage replaces what `a` holds.
void fold(const Stroke& s, float* a, const float* v, std::size_t from, std::size_t to, bool assign = false) {
    const float* const c = v + (from - s.box.x0);
    const std::size_t n = to - from;
    float* const out = a + from;
    if (assign)
        std::copy(c, c + n, out);
    else if (s.d.erase)
        for (std::size_t i = 0; i < n; ++i) out[i] = out[i] * (1.0f - c[i]);
    else
        for (std::size_t i = 0; i < n; ++i) out[i] = std::max(out[i], c[i]);
}

// An edge-aware stroke, whose guided filter reads the whole stroke plane: painted whole, refined, then
// folded into `A` (made when the stroke paints the first coverage).
void add_edge_aware(const Stroke& s, const Scene& sc, std::optional<Plane>& A) {
    const std::size_t w = sc.width;
    Plane S(w, sc.height);
    raster::par_rows(S, [&](std::size_t y, std::span<float> row) { paint_edge_row(s, sc, y, row.data()); });
    const Plane g = guided_cross(sc.log_l, S, std::max(0.25f * static_cast<float>(s.d.radius), 1.0f), 0.02f);
    raster::par_rows(S, [&](std::size_t y, std::span<float> row) {
        const float* q = g.pixels.data() + y * w;
        for (std::size_t x = 0; x < row.size(); ++x) row[x] = std::max(row[x], q[x]);
    });
    if (!A) {
        // Erasing an empty plane leaves it empty; painting one gives the stroke itself.
        if (!s.d.erase) A = std::move(S);
        return;
    }
    raster::par_rows(
        *A, [&](std::size_t y, std::span<float> row) { fold(s, row.data(), S.pixels.data() + y * w, 0, w); });
}

// Columns from `from` up to `to`.
struct Run {
    std::size_t from, to;
};

// Runs of pixels closer than this are painted as one: the gap costs less than another pass over the dabs.
constexpr std::size_t kRunGap = 16;
// Beyond this many runs a row is painted from the first to the last.
constexpr std::size_t kMostRuns = 8;

// The runs of `row` pixels from x0 up to x1 below `density` (a painting stroke changes no other pixel),
// gaps shorter than kRunGap joined.
void below_density(const float* row, std::size_t x0, std::size_t x1, float density, std::vector<Run>& runs) {
    for (std::size_t x = x0; x < x1;) {
        x = first_below(row, x, x1, density);
        if (x == x1) break;
        const std::size_t start = x;
        x = first_at(row, x, x1, density);
        if (!runs.empty() && start - runs.back().to < kRunGap)
            runs.back().to = x;
        else
            runs.push_back({start, x});
    }
    if (runs.size() > kMostRuns) runs = {{runs.front().from, runs.back().to}};
}

// Strokes without edge awareness, one row of `A` at a time: each row takes every stroke that reaches
// it, so no stroke waits for the rows of the one before. While `A` is empty, erasing leaves it empty;
// the first stroke that paints makes it, its coverage as it is when the stroke covers the whole image,
// else over a zero plane. Erasing strokes are taken in stroke order. Painting strokes between them fold
// their coverage in by the larger value, which gives the same plane in any order (a value that is not
// a number stays, and one a stroke gives is passed over, in every order); on each row those whose hard
// cores reach it most go first, so that the others find most of the row at their density already and
// pass it over.
void add_plain(std::span<const Stroke> strokes, const Scene& sc, std::optional<Plane>& A) {
    const Stroke* first = nullptr;
    if (!A) {
        const auto paints =
            std::find_if(strokes.begin(), strokes.end(), [](const Stroke& s) { return !s.d.erase; });
        if (paints == strokes.end()) return;
        strokes = strokes.subspan(static_cast<std::size_t>(paints - strokes.begin()));
        A = Plane(sc.width, sc.height);
        const Box& b = paints->box;
        if (b.x0 == 0 && b.y0 == 0 && b.x1 == sc.width && b.y1 == sc.height) first = &*paints;
    }
    std::size_t widest = 0;
    for (const Stroke& s : strokes) widest = std::max(widest, s.box.x1 - s.box.x0);
    raster::par_rows(*A, [&](std::size_t y, std::span<float> a) {
        thread_local std::vector<float> v;
        if (v.size() < widest) v.resize(widest);
        thread_local std::vector<Run> runs;
        const auto paint = [&](const Stroke& s) {
            const bool assign = &s == first;
            runs.clear();
            if (!s.d.erase && !assign)
                below_density(a.data(), s.box.x0, s.box.x1, s.d.density, runs);
            else
                runs.push_back({s.box.x0, s.box.x1});
            if (runs.empty()) return;
            // Each dab over the runs its chord reaches, in stroke order: every pixel takes the dabs in the
            // order they are laid.
            // v holds the stroke's coverage from its box's left edge.
            const auto cover = [&](std::size_t x) { return v.data() + (x - s.box.x0); };
            for (const Run& r : runs) std::fill(cover(r.from), cover(r.to), 0.0f);
            const float* const above = s.d.erase || assign ? nullptr : a.data();
            for (const Stroke::Dab& dab : s.dabs) {
                // Most dabs of a row that is mostly at the density miss all its runs.
                if (y < dab.b.y0 || y >= dab.b.y1 ||
                    std::none_of(runs.begin(), runs.end(),
                                 [&](const Run& r) { return r.from < dab.b.x1 && dab.b.x0 < r.to; }))
                    continue;
                const auto d = s.row_of(dab, y);
                if (!d) continue;
                const auto [x0, x1] = chord(dab, *d);
                for (const Run& r : runs) {
                    const std::size_t from = std::max(x0, r.from), to = std::min(x1, r.to);
                    if (from < to) paint_dab_row(*d, from, to, cover(from), above ? above + from : nullptr);
                }
            }
            for (const Run& r : runs) fold(s, a.data(), v.data(), r.from, r.to, assign);
        };
        // The painting strokes of one run between erasing ones that reach the row, by how much of it
        // their hard cores cover, the most first (in stroke order among equals).
        thread_local std::vector<std::pair<std::uint32_t, std::size_t>> order;
        const auto reaches = [&](const Stroke& s) { return y >= s.box.y0 && y < s.box.y1; };
        const auto paints = [&](const Stroke& s) { return !s.d.erase && &s != first; };
        for (std::size_t i = 0; i < strokes.size();) {
            if (!paints(strokes[i])) {
                if (reaches(strokes[i])) paint(strokes[i]);
                ++i;
                continue;
            }
            order.clear();
            for (; i < strokes.size() && paints(strokes[i]); ++i)
                if (reaches(strokes[i])) order.emplace_back(strokes[i].cores_on(y), i);
            std::sort(order.begin(), order.end(), [](const auto& p, const auto& q) {
                return p.first != q.first ? p.first > q.first : p.second < q.second;
            });
            for (const auto& [cores, at] : order) paint(strokes[at]);
        }
    });
}

}  // namespace

Plane brush_plane(const develop::shape::Brush& brush, const Scene& sc) {
    if (sc.width == 0 || sc.height == 0) return Plane(sc.width, sc.height);
    // The plane stays unallocated until a stroke paints into it (it is zero until then).
    std::optional<Plane> A;
    std::vector<Stroke> plain;
    for (const auto& stroke : brush.strokes) {
        auto s = lay_out(stroke, sc);
        if (!s) continue;
        if (!s->d.auto_mask) {
            plain.push_back(std::move(*s));
            continue;
        }
        add_plain(plain, sc, A);
        plain.clear();
        add_edge_aware(*s, sc, A);
    }
    add_plain(plain, sc, A);
    return A ? std::move(*A) : Plane(sc.width, sc.height);
}

}  // namespace detail
}  // namespace vm::pipeline::masks

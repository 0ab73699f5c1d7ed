/*
 * Retouches spots in a float RGB image by blending in pixels from elsewhere in the same image, and
 * works out which pixels that takes. apply() runs the spots one after another on the image itself,
 * so a later spot reads what earlier ones wrote. A spot without its own offset gets one from
 * ranked_sources(), which compares rings of samples taken by ring_stats(); pick_source() runs the
 * same ranking on a small preview. window_for_reads_checked() grows a requested window to hold the
 * pixels the spots read, so its margins depend on the search distances and radii used here.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <pipeline/local.hpp>
#include <pipeline/masks.hpp>
#include <pipeline/spots.hpp>
#include <raster/par_rows.hpp>

namespace vm::pipeline::spots {
namespace {

using raster::RgbF;
using Plane = raster::Image<raster::GrayF>;

constexpr int kAngles = 24;
// In spot radii. The ring starts just outside the disc, so the pixels about to be covered do not
// influence the comparison.
constexpr float kRingIn = 1.05f, kRingOut = 1.6f;
// In spot radii. The largest, 4.2, is repeated as a literal in window_for_reads_checked(); the two
// must change together, or the search could read outside the window.
constexpr float kDistances[] = {2.4f, 3.2f, 4.2f};
constexpr int kDirections = 16;
constexpr float kFallbackOffset = 2.5f;
// Pixels with a blend weight below this serve as the untouched surroundings from which the colour
// correction is measured.
constexpr float kEdgeWeight = 0.02f;

// Differences of square roots give a step in the shadows more weight than an equal step in the
// highlights. Negative values count as 0, which avoids a NaN.
float sqrt0(float v) {
    return std::sqrt(std::max(v, 0.0f));
}

// The total order of 32-bit floats as an integer key.
std::int32_t order_key(float v) {
    // Positive floats already sort like their bits. For negative ones the magnitude bits are
    // flipped so that larger magnitudes sort lower: -1 becomes 0xC07FFFFF and -2 becomes
    // 0xBFFFFFFF, the smaller signed integer. -0 maps to -1, just below +0.
    const auto i = std::bit_cast<std::int32_t>(v);
    return i < 0 ? i ^ 0x7fffffff : i;
}

// Works in two passes over the spot's bounding window: the first copies source and destination
// pixels and computes the weights, the second writes the image. The split matters because source
// and destination may overlap, and the rows run in parallel.
void apply_one(raster::Image<RgbF>& image, const develop::Spot& spot, const geom::Affine& A, double scale) {
    const std::size_t W = image.width, H = image.height;
    if (spot.points.empty() || W == 0 || H == 0) return;
    const float r = static_cast<float>(std::max(spot.size * scale, 1.0));
    std::vector<std::pair<float, float>> pts;
    for (const auto& p : spot.points) {
        const geom::Point q = A.apply(p);
        pts.emplace_back(static_cast<float>(q.x), static_cast<float>(q.y));
    }
    // One non-finite point drops the whole spot before anything is written.
    for (const auto& [x, y] : pts)
        if (!std::isfinite(x) || !std::isfinite(y)) return;
    float ox, oy;
    if (spot.source_offset) {
        // The offset is a vector, so the translation part of A is removed by subtracting the
        // mapped origin.
        const geom::Point a = A.apply(*spot.source_offset), o = A.apply({0.0, 0.0});
        ox = static_cast<float>(a.x - o.x);
        oy = static_cast<float>(a.y - o.y);
    } else {
        // Only the first point is ranked; the offset found there serves the whole stroke.
        const auto ranked = ranked_sources(image, pts[0].first, pts[0].second, r);
        if (ranked.empty()) {
            ox = kFallbackOffset * r;
            oy = 0.0f;
        } else {
            std::tie(ox, oy) = ranked.front();
        }
    }
    if (!std::isfinite(ox) || !std::isfinite(oy) || !std::isfinite(r)) return;
    float mnx = pts[0].first, mxx = mnx, mny = pts[0].second, mxy = mny;
    for (const auto& [x, y] : pts) {
        mnx = std::min(mnx, x), mxx = std::max(mxx, x), mny = std::min(mny, y), mxy = std::max(mxy, y);
    }
    // Clamping happens in double before the cast, because converting a negative or too large value
    // to size_t is undefined.
    const auto lo = [](double v, double hi) { return static_cast<std::size_t>(std::clamp(v, 0.0, hi)); };
    const double Wd = static_cast<double>(W), Hd = static_cast<double>(H);
    const std::size_t x0 = lo(std::floor(double{mnx} - r), Wd), x1 = lo(std::ceil(double{mxx} + r), Wd);
    const std::size_t y0 = lo(std::floor(double{mny} - r), Hd), y1 = lo(std::ceil(double{mxy} + r), Hd);
    if (x0 >= x1 || y0 >= y1) return;
    const float f = std::max(static_cast<float>(spot.feather / 100.0), 0.0f);
    const float o = std::min(std::max(static_cast<float>(spot.opacity / 100.0), 0.0f), 1.0f);
    // Feather sets how far the soft edge reaches inward: 0 gives ri = r, 50 gives 0.6 r, and 100
    // or more gives 0.2 r, so a full-weight core remains.
    const float ri = r * (1.0f - 0.8f * std::min(f, 1.0f));
    const float band = r - ri;
    const std::size_t ww = x1 - x0, wh = y1 - y0;
    Plane alpha(ww, wh);
    raster::Image<RgbF> src(ww, wh), dst(ww, wh);
    raster::par_rows(alpha, [&](std::size_t j, std::span<float> row) {
        for (std::size_t i = 0; i < ww; ++i) {
            const float cx = static_cast<float>(x0 + i) + 0.5f, cy = static_cast<float>(y0 + j) + 0.5f;
            float d2 = std::numeric_limits<float>::infinity();
            // The nearest point decides, so a stroke is the union of discs around its points, and
            // overlapping discs do not add up their weights.
            for (const auto& [px, py] : pts) d2 = std::min(d2, (cx - px) * (cx - px) + (cy - py) * (cy - py));
            const float d = std::sqrt(d2);
            float t;
            // With feather 0 the band has no width; the hard edge avoids a division by zero.
            if (band > 0.0f)
                t = std::min(std::max((d - ri) / band, 0.0f), 1.0f);
            else
                t = d <= r ? 0.0f : 1.0f;
            // Smoothstep falloff: full opacity up to ri, half of it midway through the band, 0
            // from r outward.
            row[i] = (1.0f - t * t * (3.0f - 2.0f * t)) * o;
            src.pixels[j * ww + i] = image.sample_bilinear(cx + ox, cy + oy);
            dst.pixels[j * ww + i] = image.pixels[(y0 + j) * W + x0 + i];
        }
    });
    std::optional<raster::Image<RgbF>> corr;
    if (spot.mode != develop::SpotMode::Clone) {
        raster::Image<RgbF> D(ww, wh);
        Plane m(ww, wh);
        // Collects the destination minus source difference where the spot has practically no
        // weight, and zero elsewhere. The mask m records which pixels contributed.
        for (std::size_t k = 0; k < D.pixels.size(); ++k) {
            const bool ref = alpha.pixels[k] < kEdgeWeight;
            m.pixels[k] = ref ? 1.0f : 0.0f;
            D.pixels[k] = ref ? dst.pixels[k] - src.pixels[k] : RgbF{};
        }
        const float sigma = std::max(0.6f * r, 1.0f);
        raster::Image<RgbF> Db = local::bounded_gaussian(D, sigma);
        const Plane mb = local::bounded_gaussian(m, sigma);
        // Dividing the blurred differences by the blurred mask turns them into a weighted mean
        // over the reference pixels alone, spreading the surrounding colour shift into the spot.
        // The floor keeps the division finite where hardly any reference is in reach.
        for (std::size_t k = 0; k < Db.pixels.size(); ++k)
            Db.pixels[k] = Db.pixels[k] * (1.0f / std::max(mb.pixels[k], 0.0001f));
        corr = std::move(Db);
    }
    raster::par_rows(alpha, [&](std::size_t j, std::span<float> row) {
        for (std::size_t i = 0; i < ww; ++i) {
            const float a = row[i];
            if (!(a > 0.0f)) continue;
            const std::size_t k = j * ww + i;
            const RgbF s = corr ? src.pixels[k] + corr->pixels[k] : src.pixels[k];
            const RgbF d = dst.pixels[k];
            // At full weight the source is taken as it is, so a clone copies bit for bit.
            const RgbF v = a == 1.0f ? s : d + (s - d) * a;
            // The correction can push a dark source below zero, so the channels are cut at 0.
            image.pixels[(y0 + j) * W + x0 + i] = {std::max(v.r, 0.0f), std::max(v.g, 0.0f),
                                                   std::max(v.b, 0.0f)};
        }
    });
}

// An axis-aligned box in pixel coordinates, kept in double so that far-off spots can be
// represented before clamping.
struct Box {
    double x0, y0, x1, y1;
    // Strict comparisons: boxes that merely share an edge do not overlap.
    bool overlaps(const Box& o) const { return x1 > o.x0 && x0 < o.x1 && y1 > o.y0 && y0 < o.y1; }
    void add(const Box& o) {
        x0 = std::min(x0, o.x0), y0 = std::min(y0, o.y0), x1 = std::max(x1, o.x1), y1 = std::max(y1, o.y1);
    }
    void clamp(double W, double H) {
        x0 = std::clamp(x0, 0.0, W), x1 = std::clamp(x1, 0.0, W), y0 = std::clamp(y0, 0.0, H),
        y1 = std::clamp(y1, 0.0, H);
    }
    bool finite() const {
        return std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1);
    }
    bool too_large() const { return x1 - x0 > kMaxReadSide || y1 - y0 > kMaxReadSide; }
};

}  // namespace

// Takes 72 samples, three radii at each of 24 angles, in a fixed order, so equal indices in two
// results mean the same angle and relative radius. ranked_sources() relies on this when it
// compares rings pairwise.
std::optional<Ring> ring_stats(const raster::Image<RgbF>& image, float cx, float cy, float r_in,
                               float r_out) {
    const float W = static_cast<float>(image.width), H = static_cast<float>(image.height);
    const float radii[3] = {r_in, (r_in + r_out) / 2.0f, r_out};
    Ring out;
    out.reserve(kAngles * 3);
    for (int k = 0; k < kAngles; ++k) {
        const float th = (static_cast<float>(k) / kAngles) * 2.0f * std::numbers::pi_v<float>;
        const float c = std::cos(th), s = std::sin(th);
        for (float rho : radii) {
            const float x = cx + rho * c, y = cy + rho * s;
            // A single sample outside the image rejects the ring, so partial rings are never
            // compared. The negated test also catches NaN.
            if (!(x >= 0.0f && x < W && y >= 0.0f && y < H)) return std::nullopt;
            out.push_back(image.sample_bilinear(x, y));
        }
    }
    return out;
}

// Returns offsets in pixels, best first, out of 48 candidates: 16 directions at three distances.
// The result is empty if the image is empty, the target's own ring leaves the image, or no
// candidate fits.
std::vector<std::pair<float, float>> ranked_sources(const raster::Image<RgbF>& image, float x, float y,
                                                    float r) {
    std::vector<std::pair<float, std::pair<float, float>>> kept;
    if (image.empty()) return {};
    const auto T = ring_stats(image, x, y, kRingIn * r, kRingOut * r);
    if (!T) return {};
    float g = 0.0f;
    for (const RgbF& s : *T) g += sqrt0(s.g);
    g /= static_cast<float>(T->size());
    for (float k : kDistances) {
        for (int n = 0; n < kDirections; ++n) {
            const float th = static_cast<float>(n) * 0.0625f * 2.0f * std::numbers::pi_v<float>;
            const float dx = k * r * std::cos(th), dy = k * r * std::sin(th);
            const float cx = x + dx, cy = y + dy;
            const auto R = ring_stats(image, cx, cy, kRingIn * r, kRingOut * r);
            if (!R) continue;
            const auto I = ring_stats(image, cx, cy, 0.2f * r, 0.9f * r);
            float score = 0.0f;
            const std::size_t n_pairs = std::min(T->size(), R->size());
            for (std::size_t i = 0; i < n_pairs; ++i) {
                const RgbF a = (*T)[i], b = (*R)[i];
                const float er = sqrt0(a.r) - sqrt0(b.r), eg = sqrt0(a.g) - sqrt0(b.g),
                            eb = sqrt0(a.b) - sqrt0(b.b);
                score += er * er + eg * eg + eb * eb;
            }
            // Adds half the ring's sample count times the mean squared deviation of the
            // candidate's interior from the target ring's mean green root. With 72 samples and v =
            // 0.01 that is 0.36, so a source with matching surroundings but a busy interior ranks
            // lower.
            if (I) {
                float v = 0.0f;
                for (const RgbF& s : *I) v += (sqrt0(s.g) - g) * (sqrt0(s.g) - g);
                v /= static_cast<float>(I->size());
                score += 0.5f * static_cast<float>(T->size()) * v;
            }
            // Infinite and NaN scores fail this comparison and drop out.
            if (score < std::numeric_limits<float>::max()) kept.push_back({score, {dx, dy}});
        }
    }
    // Stability lets equal scores keep the order of generation, so the nearer distance wins and
    // the result is repeatable.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return order_key(a.first) < order_key(b.first); });
    std::vector<std::pair<float, float>> out;
    for (const auto& c : kept) out.push_back(c.second);
    return out;
}

void apply(raster::Image<RgbF>& image, const std::vector<develop::Spot>& spots, const geometry::Frame& frame,
           double scale) {
    if (spots.empty() || image.empty()) return;
    const geom::Affine A =
        frame.norm_to_out(static_cast<double>(image.width), static_cast<double>(image.height));
    // Order matters, since each spot changes the image the next one reads.
    for (const auto& s : spots) apply_one(image, s, A, scale);
}

// Returns an offset in normalised coordinates, the form apply_one() expects in source_offset.
// Passing the previous choice as avoid moves on to a source clearly apart from it.
std::optional<geom::Point> pick_source(const raster::Image<RgbF>& source, const SourceInfo& info,
                                       const develop::DevelopSettings& settings, const develop::Spot& spot,
                                       std::optional<geom::Point> avoid) {
    const geometry::Frame fr = frame_for(source, info, settings, true);
    const double Wc = (fr.crop.rect.x1 - fr.crop.rect.x0) * fr.ow;
    const double Hc = (fr.crop.rect.y1 - fr.crop.rect.y0) * fr.oh;
    const double aspect = Wc / Hc;
    // The longer side is 512 and the other follows the crop: an aspect of 1.5 gives 512 by 341. An
    // aspect that is NaN or not positive keeps the square.
    std::uint64_t pw = 512, ph = 512;
    if (!(aspect >= 1.0) && aspect > 0.0)
        pw = static_cast<std::uint64_t>(std::max(std::round(512.0 * aspect), 1.0));
    else if (aspect >= 1.0)
        ph = static_cast<std::uint64_t>(std::max(std::round(512.0 / aspect), 1.0));
    if (spot.points.empty()) return std::nullopt;
    const raster::Image<RgbF> preview = fr.sample(source, pw, ph);
    const double W = static_cast<double>(pw), H = static_cast<double>(ph);
    const geom::Affine A = fr.norm_to_out(W, H), B = fr.out_to_norm(W, H);
    const geom::Point P = A.apply(spot.points.front());
    // The size is relative to the longer frame side; W / Wc converts frame pixels to preview
    // pixels.
    const double radius = std::max(fr.ow, fr.oh) * (W / Wc) * spot.size;
    const float rf = static_cast<float>(std::max(radius, 1.0));
    std::optional<geom::Point> a;
    if (avoid) {
        const geom::Point q = A.apply(*avoid), o = A.apply({0.0, 0.0});
        a = geom::Point{q.x - o.x, q.y - o.y};
    }
    const auto L = ranked_sources(preview, static_cast<float>(P.x), static_cast<float>(P.y), rf);
    for (const auto& [ex, ey] : L) {
        // Skips candidates within one spot radius of the avoided offset; the list is sorted, so
        // the first one left is the best.
        if (a && !(std::hypot(double{ex} - a->x, double{ey} - a->y) > rf)) continue;
        const geom::Point p0 = B.apply(P), p1 = B.apply({P.x + ex, P.y + ey});
        return geom::Point{p1.x - p0.x, p1.y - p0.y};
    }
    return std::nullopt;
}

// Returns the part of the image needed to compute the requested window, or nullopt if a side would
// exceed kMaxReadSide. Without spots and automatic strokes the window comes back unchanged and
// unchecked.
std::optional<PixelWindow> window_for_reads_checked(const develop::DevelopSettings& settings,
                                                    const geometry::Frame& frame, std::uint64_t width,
                                                    std::uint64_t height, const PixelWindow& window,
                                                    double scale) {
    const auto strokes = masks::auto_mask_strokes(settings.masks);
    if (settings.spots.empty() && strokes.empty()) return window;
    const double W = static_cast<double>(width), H = static_cast<double>(height);
    const geom::Affine A = frame.norm_to_out(W, H);
    const geom::Point origin = A.apply({0.0, 0.0});
    std::vector<std::pair<Box, Box>> pairs;
    for (const auto& s : settings.spots) {
        if (s.points.empty()) continue;
        const double rho = std::max(s.size * scale, 1.0);
        const geom::Point p0 = A.apply(s.points.front());
        Box d{p0.x, p0.y, p0.x, p0.y};
        for (const auto& p : s.points) {
            const geom::Point q = A.apply(p);
            d.add({q.x, q.y, q.x, q.y});
        }
        // Two radii cover the disc and the comparison ring, which reaches 1.6 radii.
        d = {d.x0 - 2 * rho, d.y0 - 2 * rho, d.x1 + 2 * rho, d.y1 + 2 * rho};
        Box src;
        if (s.source_offset) {
            const geom::Point q = A.apply(*s.source_offset);
            const double dx = q.x - origin.x, dy = q.y - origin.y;
            src = {d.x0 + dx, d.y0 + dy, d.x1 + dx, d.y1 + dy};
        } else {
            // The source is not known yet, so each candidate has to fit. The farthest reads lie
            // 4.2 + 1.6 = 5.8 radii from the first point, within the 2 + 4.2 = 6.2 allowed here.
            const double g = 4.2 * rho;
            src = {d.x0 - g, d.y0 - g, d.x1 + g, d.y1 + g};
        }
        if (d.finite() && src.finite()) pairs.emplace_back(d, src);
    }
    const Box asked{static_cast<double>(window.x), static_cast<double>(window.y),
                    static_cast<double>(window.x) + static_cast<double>(window.width),
                    static_cast<double>(window.y) + static_cast<double>(window.height)};
    Box b = asked;
    for (const auto* s : strokes) {
        const auto d = masks::brush_dabs(*s, frame, width, height);
        if (d.centres.empty() || d.centres.size() > kMaxStrokeDabs) continue;
        const double e = 2.5 * d.radius;
        for (const auto& c : d.centres) {
            const Box sq{c.x - e, c.y - e, c.x + e, c.y + e};
            // Tested against the requested window, not the growing box, so one dab does not draw
            // in its neighbours.
            if (sq.finite() && asked.overlaps(sq)) b.add(sq);
        }
    }
    // Clamping comes before the size check, so only the part inside the image counts towards the
    // limit.
    b.clamp(W, H);
    if (b.too_large()) return std::nullopt;
    // Pulling in one spot's source may touch another spot, whose pixels are then needed as well,
    // so the box grows until it stops changing. Every pass that changes it takes in at least one
    // new pair, so pairs.size() passes plus one to confirm are enough.
    for (std::size_t pass = 0; pass <= pairs.size(); ++pass) {
        const Box start = b;
        for (const auto& [d, s] : pairs) {
            if (start.overlaps(d)) {
                b.add(d);
                b.add(s);
            }
        }
        b.clamp(W, H);
        if (b.x0 == start.x0 && b.y0 == start.y0 && b.x1 == start.x1 && b.y1 == start.y1) break;
        if (b.too_large()) return std::nullopt;
    }
    // Converting an out-of-range double to an integer is undefined, so NaN and negatives become 0
    // and values near 2^64 saturate.
    const auto sat = [](double v) -> std::uint64_t {
        if (!(v > 0.0)) return 0;
        return v >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(v);
    };
    const std::uint64_t ix0 = sat(std::floor(b.x0)), iy0 = sat(std::floor(b.y0));
    const std::uint64_t ix1 = sat(std::ceil(b.x1)), iy1 = sat(std::ceil(b.y1));
    PixelWindow out;
    // Keeps at least one pixel inside the image. With width 100 and a box collapsed at x = 100, x
    // becomes 99 and the width 1.
    out.x = width == 0 ? 0 : std::min(ix0, width - 1);
    out.y = height == 0 ? 0 : std::min(iy0, height - 1);
    out.width = std::min(std::max<std::uint64_t>(ix1 > ix0 ? ix1 - ix0 : 0, 1),
                         std::max<std::uint64_t>(width, 1) - out.x);
    out.height = std::min(std::max<std::uint64_t>(iy1 > iy0 ? iy1 - iy0 : 0, 1),
                          std::max<std::uint64_t>(height, 1) - out.y);
    return out;
}

}  // namespace vm::pipeline::spots

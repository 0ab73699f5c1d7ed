/*
 * Holds the stored mattes and segmentation grids and turns them into alpha planes. semantic_plane
 * chooses mattes by kind, and add_matte maps each into the output and merges it by maximum; when
 * none fits, an estimate is built from position, brightness and colour. seg_plane samples decoded
 * logit grids, lets detail grids override the coarse one, and converts the logits to alpha.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <develop/segmentation.hpp>
#include <pipeline/local.hpp>
#include <pipeline/masks.hpp>
#include <pipeline/smoothstep.hpp>
#include <raster/par_rows.hpp>
#include <string>

#include "mask_shapes.hpp"

namespace vm::pipeline {

// Silently drops images that are empty or whose pixel count does not match their size. The
// sampling code below indexes by width and height without checks and relies on this.
void Mattes::push(MatteKind kind, raster::Image<raster::Gray8> image) {
    if (image.width == 0 || image.height == 0) return;
    if (image.width * image.height != image.pixels.size()) return;
    list.emplace_back(kind, std::move(image));
}

// Counts pixel data only, one byte per grey pixel.
std::uint64_t Mattes::bytes() const {
    std::uint64_t n = 0;
    for (const auto& m : list) n += m.second.pixels.size();
    return n;
}

// Looks for a known word anywhere in the part's name, ignoring case, so "Left Hair" finds Hair.
// With several words the table order decides: "hair and skin" gives Skin.
std::optional<MatteKind> Mattes::for_shape(std::string_view part) {
    std::string low(part);
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes.
    for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static constexpr std::pair<std::string_view, MatteKind> kParts[] = {{"skin", MatteKind::Skin},
                                                                        {"hair", MatteKind::Hair},
                                                                        {"teeth", MatteKind::Teeth},
                                                                        {"glasses", MatteKind::Glasses}};
    for (const auto& [word, kind] : kParts)
        if (low.find(word) != std::string::npos) return kind;
    return std::nullopt;
}

namespace masks {

namespace {
// As a logit this is an alpha of about 1e-7, in effect nothing.
constexpr float kOutside = -16.0f;
}

// Needs both the logits and the bounds; if either fails there is no grid, and seg_plane passes
// over it.
std::optional<SegGrid> SegGrid::decode(const develop::SegMask& mask) {
    auto l = develop::seg::logits(mask);
    const auto b = develop::seg::bounds(mask);
    if (!l || !b) return std::nullopt;
    SegGrid g;
    g.logits = std::move(*l);
    g.side = mask.side;
    g.x0 = b->x0;
    g.y0 = b->y0;
    g.x1 = b->x1;
    g.y1 = b->y1;
    return g;
}

// Samples the grid bilinearly at a normalised position. Positions beyond the bounds repeat the
// border cells, so callers test the bounds themselves where that matters.
float SegGrid::logit(double x, double y) const {
    if (side == 0) return kOutside;
    const double s = static_cast<double>(side);
    const auto coord = [&](double v, double lo, double hi) {
        // Cell centres sit at halves: with side 256 over 0..1, x = 0.5 gives 127.5, midway between
        // cells 127 and 128. Bounds of zero width can yield 0/0, which the next line turns into 0.
        const double g = s * (v - lo) / (hi - lo) - 0.5;
        return std::clamp(std::isnan(g) ? 0.0 : g, 0.0, s - 1.0);
    };
    const double gx = coord(x, x0, x1), gy = coord(y, y0, y1);
    const auto ix = static_cast<std::uint64_t>(gx), iy = static_cast<std::uint64_t>(gy);
    const std::uint64_t jx = std::min<std::uint64_t>(ix + 1, side - 1),
                        jy = std::min<std::uint64_t>(iy + 1, side - 1);
    const auto at = [&](std::uint64_t i, std::uint64_t j) {
        const std::uint64_t k = j * side + i;
        // Guards against fewer logits than side × side.
        return k < logits.size() ? logits[k] : kOutside;
    };
    const float tx = static_cast<float>(gx - static_cast<double>(ix)),
                ty = static_cast<float>(gy - static_cast<double>(iy));
    const float a = at(ix, iy) + (at(jx, iy) - at(ix, iy)) * tx;
    const float b = at(ix, jy) + (at(jx, jy) - at(ix, jy)) * tx;
    return a + (b - a) * ty;
}

namespace detail {
namespace {

bool is_person_word(const std::string& part) {
    std::string low(part);
    for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return low == "entire person" || low == "entireperson" || low == "person";
}

// Returns pointers into m.list, so the mattes must outlive the result and stay unchanged
// meanwhile.
std::vector<const raster::Image<raster::Gray8>*> choose(Semantic kind, const std::vector<std::string>& parts,
                                                        const Mattes& m) {
    std::vector<const raster::Image<raster::Gray8>*> out;
    const auto of = [&](auto&& pred) {
        for (const auto& [k, im] : m.list)
            if (pred(k)) out.push_back(&im);
    };
    const auto subject = [&] {
        of([](MatteKind k) { return k == MatteKind::Portrait; });
        // The part mattes replace the portrait only when there is none; the test relies on out
        // being empty before this lambda runs.
        if (out.empty())
            of([](MatteKind k) {
                return k == MatteKind::Skin || k == MatteKind::Hair || k == MatteKind::Teeth ||
                       k == MatteKind::Glasses;
            });
    };
    switch (kind) {
        case Semantic::Subject:
            subject();
            break;
        case Semantic::Sky:
            of([](MatteKind k) { return k == MatteKind::Sky; });
            break;
        case Semantic::People:
            // The whole person is meant only when it is the sole part. Next to other parts the
            // word matches no matte kind and is ignored.
            if (parts.empty() || (parts.size() == 1 && is_person_word(parts[0]))) {
                subject();
            } else {
                std::vector<MatteKind> kinds;
                // Unknown names are skipped. If none is known, nothing is chosen and
                // semantic_plane falls back to the estimate.
                for (const auto& p : parts)
                    if (auto k = Mattes::for_shape(p)) kinds.push_back(*k);
                of([&](MatteKind k) { return std::find(kinds.begin(), kinds.end(), k) != kinds.end(); });
            }
            break;
    }
    return out;
}

// The matte averaged over u × u blocks (clipped at the border), kept on the 0..255 scale.
Plane reduce(const raster::Image<raster::Gray8>& m, std::uint64_t u) {
    // Rounds up so that a partial last block keeps its own pixel: width 1000 with u = 64 gives 16
    // blocks, the last 40 wide.
    const std::uint64_t rw = std::max<std::uint64_t>((m.width + u - 1) / u, 1);
    const std::uint64_t rh = std::max<std::uint64_t>((m.height + u - 1) / u, 1);
    Plane out(rw, rh);
    raster::par_rows(out, [&](std::size_t j, std::span<float> row) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::uint64_t x0 = i * u, y0 = j * u;
            const std::uint64_t x1 = std::min(x0 + u, m.width), y1 = std::min(y0 + u, m.height);
            double sum = 0.0;
            for (std::uint64_t y = y0; y < y1; ++y)
                for (std::uint64_t x = x0; x < x1; ++x) sum += m.pixels[y * m.width + x];
            // Divides by the clipped block's area, so border blocks are not darkened.
            const double n = static_cast<double>((x1 - x0) * (y1 - y0));
            row[i] = n > 0.0 ? static_cast<float>(sum / n) : 0.0f;
        }
    });
    return out;
}

// Adds one matte to the plane, which may already hold others. Each output pixel is mapped to frame
// coordinates and from there to the matte, whose resolution may differ from the frame's.
void add_matte(Plane& plane, const raster::Image<raster::Gray8>& stored, const Scene& sc) {
    const geometry::Frame& f = sc.frame;
    raster::Image<raster::Gray8> oriented;
    const raster::Image<raster::Gray8>* m = &stored;
    if (f.orient != geom::Orientation::Normal) {
        // The frame's coordinates are those after orientation, so the matte has to be turned
        // before they can index it.
        oriented = stored.oriented(f.orient);
        m = &oriented;
    }
    const double ow = std::max(f.ow, 1.0), oh = std::max(f.oh, 1.0);
    const double k = static_cast<double>(sc.width) / ((f.crop.rect.x1 - f.crop.rect.x0) * ow);
    // Matte pixels per output pixel. A matte 3000 wide for an uncropped frame of 6000 rendered at
    // 600 gives k = 0.1 and R = 5.
    const double R = (static_cast<double>(m->width) / ow) / k;
    std::uint64_t U = 1;
    // Bilinear sampling reads only four pixels and would skip detail in a strong reduction, so the
    // matte is averaged into blocks first. Below 2 it is used at full size.
    if (R >= 2.0) U = static_cast<std::uint64_t>(std::clamp(std::floor(R), 1.0, 64.0));
    const Plane red = reduce(*m, U);
    // Computed from the reduced size, so frame positions lead straight to its pixels.
    const double fx = static_cast<double>(red.width) / ow, fy = static_cast<double>(red.height) / oh;
    const double W = static_cast<double>(sc.width), H = static_cast<double>(sc.height);
    std::optional<geom::Affine> warped;
    if (f.warp) warped = f.sample_plan(f.src_w, f.src_h, sc.width, sc.height).affine;
    const geom::Affine a = f.out_to_norm(W, H);
    raster::par_rows(plane, [&](std::size_t y, std::span<float> row) {
        for (std::size_t x = 0; x < row.size(); ++x) {
            geom::Point s;
            if (warped) {
                const auto hit = f.warp->frame(*warped, x, y);
                // A pixel the warp maps nowhere keeps what earlier mattes gave it.
                if (!hit) continue;
                s = hit->second;
            } else {
                const geom::Point n = a.apply({static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5});
                s = {n.x * ow, n.y * oh};
            }
            // The maximum joins overlapping mattes without summing past 1, and the division brings
            // 0..255 to 0..1.
            row[x] = std::max(row[x], bilinear(red, s.x * fx, s.y * fy) / 255.0f);
        }
    });
}

}  // namespace

Plane semantic_plane(Semantic kind, const std::vector<std::string>& parts, const Scene& sc) {
    if (sc.mattes != nullptr) {
        const auto chosen = choose(kind, parts, *sc.mattes);
        if (!chosen.empty()) {
            Plane plane(sc.width, sc.height);
            for (const auto* m : chosen) add_matte(plane, *m, sc);
            return plane;
        }
    }
    // People share the subject's estimate.
    return kind == Semantic::Sky ? sky_estimate(sc) : subject_estimate(sc);
}

// Guesses a subject from a soft ellipse near the centre, weighted by local contrast. All radii
// scale with the long edge, so the result looks alike at any output size.
Plane subject_estimate(const Scene& sc) {
    Plane out(sc.width, sc.height);
    if (out.empty()) return out;
    const float L = static_cast<float>(long_edge(sc.frame, sc.width));
    const Plane blurred = local::bounded_gaussian(sc.log_l, 0.03f * L);
    const std::size_t w = sc.width;
    per_norm(out, sc, [&](std::size_t x, std::size_t y, geom::Point p) {
        // The ellipse is centred slightly below the middle. Alpha is full up to 0.6 of its radius
        // and gone at the outline: x = 0.85 at y = 0.55 gives qx = 1 and therefore 0.
        const double qx = (p.x - 0.5) / 0.35, qy = (p.y - 0.55) / 0.4;
        const float c = 1.0f - smoothstep(0.6f, 1.0f, static_cast<float>(std::sqrt(qx * qx + qy * qy)));
        const std::size_t i = y * w + x;
        const float e = smoothstep(0.05f, 0.6f, std::fabs(sc.log_l.pixels[i] - blurred.pixels[i]));
        // Smooth areas keep half their weight, so plain clothing inside the ellipse is not lost.
        return c * (0.5f + 0.5f * e);
    });
    return local::bounded_gaussian(out, std::max(0.015f * L, 0.5f));
}

// Guesses sky as bright or blue pixels in the upper part of the frame.
Plane sky_estimate(const Scene& sc) {
    Plane out(sc.width, sc.height);
    if (out.empty()) return out;
    const float L = static_cast<float>(long_edge(sc.frame, sc.width));
    const float g = std::exp2(sc.exposure);
    const std::size_t w = sc.width;
    per_norm(out, sc, [&](std::size_t x, std::size_t y, geom::Point p) {
        const std::size_t i = y * w + x;
        const float z = sc.log_l.pixels[i] + sc.exposure;
        const raster::RgbF c = sc.image.pixels[i];
        const float bright = smoothstep(0.0f, 1.5f, z);
        // Blue's lead over red relative to blue, so it hardly depends on brightness: 0.5 against
        // 0.35 gives 0.3, the full score. The small term avoids 0/0 in black.
        const float blue = smoothstep(0.0f, 0.3f, std::max(c.b * g - c.r * g, 0.0f) / (c.b * g + 1e-4f));
        const float lit = smoothstep(-3.5f, -1.0f, z);
        // y grows downwards: the weight is full above 0.25 and gone below 0.7.
        const float high = smoothstep(0.25f, 0.7f, static_cast<float>(p.y));
        // A lit pixel that is neither bright nor blue still gets 0.4, which keeps grey clouds in.
        return (0.4f + 0.6f * std::max(bright, blue)) * lit * (1.0f - high);
    });
    return local::bounded_gaussian(out, std::max(0.01f * L, 0.5f));
}

// A negative edge hardens the transition and a positive one blurs it.
std::optional<Plane> seg_plane(const std::optional<develop::SegMask>& seg,
                               const std::vector<develop::SegMask>& detail, double edge, const Scene& sc) {
    std::optional<SegGrid> coarse;
    if (seg) coarse = SegGrid::decode(*seg);
    std::vector<SegGrid> details;
    for (const auto& d : detail)
        if (auto g = SegGrid::decode(d)) details.push_back(std::move(*g));
    if (!coarse && details.empty()) return std::nullopt;
    const float e = std::clamp(static_cast<float>(edge / 100.0), -1.0f, 1.0f);
    // The slope grows from 1 to 8 as edge goes to -100; edge -50 gives 4.5. A logit of 0 stays at
    // alpha 0.5, so the outline does not move.
    const float k = e < 0.0f ? 1.0f - 7.0f * e : 1.0f;
    Plane out(sc.width, sc.height);
    per_norm(out, sc, [&](std::size_t, std::size_t, geom::Point p) {
        float m = kOutside;
        bool inside = false;
        for (const auto& g : details) {
            if (p.x >= g.x0 && p.x <= g.x1 && p.y >= g.y0 && p.y <= g.y1) {
                // Within its bounds a detail grid replaces the coarse one even where it is lower.
                // Where detail grids overlap, the highest logit wins, whatever their order.
                m = inside ? std::max(m, g.logit(p.x, p.y)) : g.logit(p.x, p.y);
                inside = true;
            }
        }
        // Without a coarse grid, pixels outside the details keep the outside logit and end up
        // almost 0.
        if (!inside && coarse) m = coarse->logit(p.x, p.y);
        return 1.0f / (1.0f + std::exp(-k * m));
    });
    if (e > 0.0f && !out.empty()) {
        const float L = static_cast<float>(long_edge(sc.frame, sc.width));
        // Edge 50 on a long edge of 3000 pixels blurs with a radius of 30.
        return local::bounded_gaussian(out, std::max(e * 0.02f * L, 0.5f));
    }
    return out;
}

}  // namespace detail
}  // namespace masks
}  // namespace vm::pipeline

#include "gpu/sampling.hpp"

#include <bit>
#include <raster/par_rows.hpp>

namespace vm::gpu::sampling {
namespace {

// (x, y) → (a·x + b·y + c, d·x + e·y + f).
struct IntMap {
    std::int64_t a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
    // This map applied after `p` (p sends new output coordinates into this map's output).
    IntMap after(const IntMap& p) const {
        return {a * p.a + b * p.d, a * p.b + b * p.e, a * p.c + b * p.f + c,
                d * p.a + e * p.d, d * p.b + e * p.e, d * p.c + e * p.f + f};
    }
};

constexpr std::size_t kBandRows = 16;
constexpr std::uint32_t kWordBits = 32;

}  // namespace

std::array<std::int32_t, 6> orient_map(geom::Orientation o, std::int64_t w, std::int64_t h) {
    const geom::PixelSteps steps = geom::pixel_steps(o);
    IntMap m;
    std::int64_t cw = w, ch = h;
    if (steps.mirror) m = m.after({-1, 0, cw - 1, 0, 1, 0});
    if (steps.reverse) m = m.after({-1, 0, cw - 1, 0, -1, ch - 1});
    if (steps.turn) {
        m = m.after({0, 1, 0, -1, 0, ch - 1});
        std::swap(cw, ch);
    }
    return {static_cast<std::int32_t>(m.a), static_cast<std::int32_t>(m.b), static_cast<std::int32_t>(m.c),
            static_cast<std::int32_t>(m.d), static_cast<std::int32_t>(m.e), static_cast<std::int32_t>(m.f)};
}

std::vector<std::uint32_t> coverage(const pipeline::optics::Warp& warp, const geom::Affine& affine,
                                    std::uint32_t W, std::uint32_t H) {
    const std::size_t row_words = (std::size_t{W} + kWordBits - 1) / kWordBits;
    const std::size_t bands = (std::size_t{H} + kBandRows - 1) / kBandRows;
    std::vector<std::uint32_t> words(bands * kBandRows * row_words, 0u);
    if (row_words == 0 || bands == 0) return {};
    raster::par_rows(std::span<std::uint32_t>(words), kBandRows * row_words,
                     [&](std::size_t band, std::span<std::uint32_t> out) {
                         const std::uint64_t y0 = band * kBandRows;
                         const std::uint64_t y1 = std::min<std::uint64_t>(y0 + kBandRows, H);
                         for (std::size_t bx = 0; bx < row_words; ++bx) {
                             const std::uint64_t x0 = bx * kWordBits;
                             const std::uint64_t x1 = std::min<std::uint64_t>(x0 + kWordBits, W);
                             const auto block = warp.block_coverage(affine, x0, x1, y0, y1);
                             if (block && !*block) continue;
                             const std::uint32_t full = x1 - x0 == kWordBits ? ~0u : ((1u << (x1 - x0)) - 1u);
                             for (std::uint64_t y = y0; y < y1; ++y) {
                                 std::uint32_t& word = out[(y - y0) * row_words + bx];
                                 if (block) {
                                     word = full;
                                     continue;
                                 }
                                 for (std::uint64_t x = x0; x < x1; ++x)
                                     if (warp.covers(affine, x, y)) word |= 1u << (x - x0);
                             }
                         }
                     });
    words.resize(std::size_t{H} * row_words);
    return words;
}

std::vector<std::uint32_t> warp_block(const pipeline::geometry::SamplePlan& plan,
                                      const pipeline::optics::Warp& wp, std::uint32_t bw, std::uint32_t bh,
                                      std::uint32_t W, std::uint32_t H) {
    std::vector<std::uint32_t> p(kWarpWords, 0u);
    auto f = [&](std::size_t i, double v) { p[i] = std::bit_cast<std::uint32_t>(static_cast<float>(v)); };
    p[0] = bw, p[1] = bh, p[2] = W, p[3] = H;
    for (std::size_t i = 0; i < 6; ++i) f(4 + i, plan.affine.m[i]);
    f(10, plan.sx), f(11, plan.sy), f(12, wp.w), f(13, wp.h);
    p[14] = wp.persp == geom::Homography::identity() ? 0u : 1u;
    for (std::size_t i = 0; i < 9; ++i) f(15 + i, wp.persp_inv.h[i]);
    f(24, wp.k1);
    for (std::size_t i = 0; i < 3; ++i) f(25 + i, wp.ca[i]);
    f(28, wp.lens_dist);
    if (wp.lens && wp.lens->warp) {
        const auto& lw = *wp.lens->warp;
        p[29] = 1;
        for (std::size_t c = 0; c < 3; ++c)
            for (std::size_t k = 0; k < 6; ++k) f(30 + 6 * c + k, lw.planes[c][k]);
        f(48, lw.center.x), f(49, lw.center.y), f(50, lw.radius);
    }
    f(51, wp.vig_stops), f(52, wp.vig_power), f(53, wp.lens_vig);
    if (wp.lens && wp.lens->vignette) {
        const auto& lv = *wp.lens->vignette;
        p[54] = 1;
        for (std::size_t k = 0; k < 5; ++k) f(55 + k, lv.k[k]);
        f(60, lv.center.x), f(61, lv.center.y), f(62, lv.radius);
    }
    p[63] = wp.per_channel() ? 1u : 0u;
    p[64] = wp.shades() ? 1u : 0u;
    return p;
}

}  // namespace vm::gpu::sampling

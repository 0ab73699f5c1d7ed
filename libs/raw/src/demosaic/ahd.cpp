// Adaptive homogeneity-directed interpolation for 2×2 Bayer mosaics, tile by tile.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <raw/demosaic.hpp>
#include <vector>

namespace vm::raw::demosaic::ahd {

namespace {

struct Lab {
    float l, a, b;
};

// The cube root of a float above 0.008856 (and finite): a bit-level first guess refined by three Newton
// steps in double precision, then rounded to float; several times faster than the library's cbrtf.
float cube_root(float t) {
    const double x = t;
    double y = std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) / 3 + 0x2A9F7893782DA1CEull);
    for (int i = 0; i < 3; ++i) y = y - (y * y * y - x) / (3.0 * y * y);
    return static_cast<float>(y);
}

// Cube roots of 0 to 2 at 65,536 evenly spaced points, interpolated linearly in between: within a few
// units in the last place of the exact root above 0.008856, and far cheaper.
constexpr std::size_t kRootSteps = 65535;
constexpr float kRootRange = 2.0f;

const std::vector<float>& root_table() {
    static const std::vector<float> table = [] {
        std::vector<float> t(kRootSteps + 2);
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = static_cast<float>(std::cbrt(static_cast<double>(i) * kRootRange / kRootSteps));
        return t;
    }();
    return table;
}

float lab_f(float t, const float* roots) {
    if (!(t > 0.008856f)) return 7.787f * t + 0.13793103f;
    if (t < kRootRange) {
        const float pos = t * (static_cast<float>(kRootSteps) / kRootRange);
        const std::size_t i = static_cast<std::size_t>(pos);
        const float f = pos - static_cast<float>(i);
        return roots[i] + (roots[i + 1] - roots[i]) * f;
    }
    return std::isfinite(t) ? cube_root(t) : t;
}

Lab to_lab(const raster::RgbF& p, const float* roots) {
    const float X = (0.4124f * p.r + 0.3576f * p.g + 0.1805f * p.b) / 0.95047f;
    const float Y = 0.2126f * p.r + 0.7152f * p.g + 0.0722f * p.b;
    const float Z = (0.0193f * p.r + 0.1192f * p.g + 0.9505f * p.b) / 1.08883f;
    const float fx = lab_f(X, roots), fy = lab_f(Y, roots), fz = lab_f(Z, roots);
    return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

void set(raster::RgbF& p, int c, float v) {
    (c == 0 ? p.r : c == 1 ? p.g : p.b) = v;
}

struct Workspace {
    std::vector<float> s, gh, gv;
    std::vector<std::uint8_t> col;
    std::vector<raster::RgbF> rgb[2];
    std::vector<Lab> lab[2];
    std::vector<std::int8_t> diff, row_sum;  // homogeneity (horizontal minus vertical), its row sums

    void resize(std::size_t n) {
        if (s.size() >= n) return;
        s.resize(n);
        gh.resize(n);
        gv.resize(n);
        col.resize(n);
        diff.resize(n);
        row_sum.resize(n);
        for (int d = 0; d < 2; ++d) {
            rgb[d].resize(n);
            lab[d].resize(n);
        }
    }
};

struct Tile {
    std::size_t x0, y0, w, h;
};

// The core pixels of one tile, row-major.
std::vector<raster::RgbF> tile(const Mosaic& m, const Tile& t) {
    const float* roots = root_table().data();
    const std::int64_t M = kMargin;
    const std::size_t bw = t.w + 2 * kMargin, bh = t.h + 2 * kMargin, n = bw * bh;
    // The buffers are reused by every tile a thread processes: fresh memory costs a page fault per
    // page. Every site a core pixel depends on is written before it is read (see below).
    thread_local Workspace ws;
    ws.resize(n);
    std::vector<float>& s = ws.s;
    std::vector<std::uint8_t>& col = ws.col;
    for (std::size_t by = 0; by < bh; ++by)
        for (std::size_t bx = 0; bx < bw; ++bx) {
            const std::int64_t x = static_cast<std::int64_t>(t.x0 + bx) - M,
                               y = static_cast<std::int64_t>(t.y0 + by) - M;
            s[by * bw + bx] = m.at(x, y);
            col[by * bw + bx] = m.color(x, y);
        }
    const auto W = static_cast<std::int64_t>(bw), H = static_cast<std::int64_t>(bh);
    auto idx = [&](std::int64_t x, std::int64_t y) {
        return static_cast<std::size_t>(std::clamp<std::int64_t>(y, 0, H - 1) * W +
                                        std::clamp<std::int64_t>(x, 0, W - 1));
    };
    // Only the sites a core pixel depends on are computed: the core reads homogeneity one site out,
    // which reads Lab one further, which reads green one further, which reads samples two further; all
    // of that stays inside the 6-site margin, so no neighbour index needs clamping.
    std::vector<float>&gh = ws.gh, &gv = ws.gv;
    for (std::int64_t y = 2; y < H - 2; ++y)
        for (std::int64_t x = 2; x < W - 2; ++x) {
            const std::size_t i = idx(x, y);
            const float c = s[i];
            if (col[i] == 1) {
                gh[i] = gv[i] = c;
                continue;
            }
            const float Wv = s[idx(x - 1, y)], E = s[idx(x + 1, y)], W2 = s[idx(x - 2, y)],
                        E2 = s[idx(x + 2, y)];
            const float N = s[idx(x, y - 1)], S = s[idx(x, y + 1)], N2 = s[idx(x, y - 2)],
                        S2 = s[idx(x, y + 2)];
            gh[i] = std::clamp((Wv + E) * 0.5f + (2 * c - W2 - E2) * 0.25f, std::min(Wv, E), std::max(Wv, E));
            gv[i] = std::clamp((N + S) * 0.5f + (2 * c - N2 - S2) * 0.25f, std::min(N, S), std::max(N, S));
        }
    std::vector<raster::RgbF>* rgb = ws.rgb;
    std::vector<Lab>* lab = ws.lab;
    for (int dir = 0; dir < 2; ++dir) {
        const std::vector<float>& G = dir == 0 ? gh : gv;
        auto d = [&](std::int64_t x, std::int64_t y) {
            const std::size_t i = idx(x, y);
            return s[i] - G[i];
        };
        for (std::int64_t y = 3; y < H - 3; ++y)
            for (std::int64_t x = 3; x < W - 3; ++x) {
                const std::size_t i = idx(x, y);
                raster::RgbF p;
                const float g = G[i];
                const int k = col[i];
                if (k == 1) {
                    set(p, col[idx(x + 1, y)], g + (d(x - 1, y) + d(x + 1, y)) * 0.5f);
                    set(p, col[idx(x, y + 1)], g + (d(x, y - 1) + d(x, y + 1)) * 0.5f);
                } else {
                    set(p, k, s[i]);
                    set(p, 2 - k,
                        g + 0.25f * (d(x - 1, y - 1) + d(x + 1, y - 1) + d(x - 1, y + 1) + d(x + 1, y + 1)));
                }
                p.g = g;
                rgb[dir][i] = p;
                lab[dir][i] = to_lab(p, roots);
            }
    }
    std::vector<std::int8_t>&diff = ws.diff, &row_sum = ws.row_sum;
    const std::int64_t nx[4] = {-1, 1, 0, 0}, ny[4] = {0, 0, -1, 1};
    for (std::int64_t y = 4; y < H - 4; ++y)
        for (std::int64_t x = 4; x < W - 4; ++x) {
            const std::size_t i = idx(x, y);
            float dl[2][4], dab[2][4];
            for (int dir = 0; dir < 2; ++dir)
                for (int k = 0; k < 4; ++k) {
                    const Lab& a = lab[dir][i];
                    const Lab& b = lab[dir][idx(x + nx[k], y + ny[k])];
                    dl[dir][k] = std::fabs(a.l - b.l);
                    const float da = a.a - b.a, db = a.b - b.b;
                    dab[dir][k] = da * da + db * db;
                }
            const float eps_l = std::min(std::max(dl[0][0], dl[0][1]), std::max(dl[1][2], dl[1][3]));
            const float eps_ab = std::min(std::max(dab[0][0], dab[0][1]), std::max(dab[1][2], dab[1][3]));
            int h[2] = {0, 0};
            for (int dir = 0; dir < 2; ++dir)
                for (int k = 0; k < 4; ++k) h[dir] += dl[dir][k] <= eps_l && dab[dir][k] <= eps_ab;
            diff[i] = static_cast<std::int8_t>(h[0] - h[1]);
        }
    // The 3×3 sums of the two homogeneity maps are compared through the sum of their difference,
    // summed along rows first and then down the columns.
    for (std::int64_t y = M - 1; y < M + static_cast<std::int64_t>(t.h) + 1; ++y)
        for (std::int64_t x = M; x < M + static_cast<std::int64_t>(t.w); ++x)
            row_sum[idx(x, y)] =
                static_cast<std::int8_t>(diff[idx(x - 1, y)] + diff[idx(x, y)] + diff[idx(x + 1, y)]);
    std::vector<raster::RgbF> core(t.w * t.h);
    for (std::size_t cy = 0; cy < t.h; ++cy)
        for (std::size_t cx = 0; cx < t.w; ++cx) {
            const std::int64_t x = static_cast<std::int64_t>(cx) + M, y = static_cast<std::int64_t>(cy) + M;
            const int d = row_sum[idx(x, y - 1)] + row_sum[idx(x, y)] + row_sum[idx(x, y + 1)];
            const std::size_t i = idx(x, y);
            core[cy * t.w + cx] = d > 0 ? rgb[0][i] : d < 0 ? rgb[1][i] : (rgb[0][i] + rgb[1][i]) * 0.5f;
        }
    return core;
}

}  // namespace

RgbImage ahd(const Mosaic& m) {
    const std::size_t W = m.width, H = m.height;
    std::vector<Tile> tiles;
    for (std::size_t y = 0; y < H; y += kTile)
        for (std::size_t x = 0; x < W; x += kTile)
            tiles.push_back({x, y, std::min(kTile, W - x), std::min(kTile, H - y)});
    auto out = RgbImage::uninitialized(W, H);
    // Each task pastes its tile's core pixels into its own, disjoint part of the output.
    std::vector<std::uint8_t> slots(tiles.size());
    raster::par_rows(std::span(slots), 1, [&](std::size_t i, std::span<std::uint8_t>) {
        const Tile& t = tiles[i];
        const std::vector<raster::RgbF> core = tile(m, t);
        for (std::size_t r = 0; r < t.h; ++r)
            std::copy_n(core.begin() + static_cast<std::ptrdiff_t>(r * t.w), t.w,
                        out.pixels.data() + (t.y0 + r) * W + t.x0);
    });
    return out;
}

}  // namespace vm::raw::demosaic::ahd

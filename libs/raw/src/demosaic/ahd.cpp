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

// Fills the workspace with one tile's samples and colours, margin included, then writes the tile's core
// pixels into `out` (row stride `out_stride`). Sites are addressed as y × bw + x inside the tile buffer.
void tile(const Mosaic& m, const Tile& t, raster::RgbF* out, std::size_t out_stride) {
    const float* roots = root_table().data();
    const std::int64_t M = kMargin;
    const std::size_t bw = t.w + 2 * kMargin, bh = t.h + 2 * kMargin, n = bw * bh;
    // The buffers are reused by every tile a thread processes: fresh memory costs a page fault per
    // page. Every site a core pixel depends on is written before it is read (see below).
    thread_local Workspace ws;
    ws.resize(n);
    float* const s = ws.s.data();
    std::uint8_t* const col = ws.col.data();
    // A 2×2 pattern repeats with period two and mirrored addressing keeps a coordinate's parity, so a
    // site's colour follows from the parities of its tile-buffer position.
    std::uint8_t colour[2][2];
    for (std::size_t py = 0; py < 2; ++py)
        for (std::size_t px = 0; px < 2; ++px)
            colour[py][px] =
                m.color(static_cast<std::int64_t>(t.x0 + px) - M, static_cast<std::int64_t>(t.y0 + py) - M);
    // Columns whose source lies inside the mosaic are copied straight; the others are mirrored.
    const std::int64_t gx0 = static_cast<std::int64_t>(t.x0) - M;
    const std::size_t lo = static_cast<std::size_t>(std::max<std::int64_t>(0, -gx0));
    const std::size_t hi = static_cast<std::size_t>(
        std::clamp<std::int64_t>(static_cast<std::int64_t>(m.width) - gx0, static_cast<std::int64_t>(lo),
                                 static_cast<std::int64_t>(bw)));
    for (std::size_t by = 0; by < bh; ++by) {
        const std::size_t sy = Mosaic::mirror(static_cast<std::int64_t>(t.y0 + by) - M, m.height);
        const float* src = m.data.data() + sy * m.width;
        float* row = s + by * bw;
        for (std::size_t bx = 0; bx < lo; ++bx)
            row[bx] = src[Mosaic::mirror(gx0 + static_cast<std::int64_t>(bx), m.width)];
        std::copy(src + (gx0 + static_cast<std::int64_t>(lo)), src + (gx0 + static_cast<std::int64_t>(hi)),
                  row + lo);
        for (std::size_t bx = hi; bx < bw; ++bx)
            row[bx] = src[Mosaic::mirror(gx0 + static_cast<std::int64_t>(bx), m.width)];
        std::uint8_t* crow = col + by * bw;
        const std::uint8_t* pair = colour[by & 1];
        for (std::size_t bx = 0; bx < bw; ++bx) crow[bx] = pair[bx & 1];
    }
    const auto W = static_cast<std::int64_t>(bw), H = static_cast<std::int64_t>(bh);
    // Only the sites a core pixel depends on are computed: the core reads homogeneity one site out,
    // which reads Lab one further, which reads green one further, which reads samples two further; all
    // of that stays inside the 6-site margin, so no neighbour index leaves the buffer.
    float* const gh = ws.gh.data();
    float* const gv = ws.gv.data();
    for (std::int64_t y = 2; y < H - 2; ++y)
        for (std::int64_t x = 2; x < W - 2; ++x) {
            const std::int64_t i = y * W + x;
            const float c = s[i];
            if (col[i] == 1) {
                gh[i] = gv[i] = c;
                continue;
            }
            const float Wv = s[i - 1], E = s[i + 1], W2 = s[i - 2], E2 = s[i + 2];
            const float N = s[i - W], S = s[i + W], N2 = s[i - 2 * W], S2 = s[i + 2 * W];
            gh[i] = std::clamp((Wv + E) * 0.5f + (2 * c - W2 - E2) * 0.25f, std::min(Wv, E), std::max(Wv, E));
            gv[i] = std::clamp((N + S) * 0.5f + (2 * c - N2 - S2) * 0.25f, std::min(N, S), std::max(N, S));
        }
    for (int dir = 0; dir < 2; ++dir) {
        const float* const G = dir == 0 ? gh : gv;
        raster::RgbF* const rgb = ws.rgb[dir].data();
        Lab* const lab = ws.lab[dir].data();
        auto d = [&](std::int64_t i) { return s[i] - G[i]; };
        for (std::int64_t y = 3; y < H - 3; ++y)
            for (std::int64_t x = 3; x < W - 3; ++x) {
                const std::int64_t i = y * W + x;
                raster::RgbF p;
                const float g = G[i];
                const int k = col[i];
                if (k == 1) {
                    set(p, col[i + 1], g + (d(i - 1) + d(i + 1)) * 0.5f);
                    set(p, col[i + W], g + (d(i - W) + d(i + W)) * 0.5f);
                } else {
                    set(p, k, s[i]);
                    set(p, 2 - k, g + 0.25f * (d(i - W - 1) + d(i - W + 1) + d(i + W - 1) + d(i + W + 1)));
                }
                p.g = g;
                rgb[i] = p;
                lab[i] = to_lab(p, roots);
            }
    }
    std::int8_t* const diff = ws.diff.data();
    std::int8_t* const row_sum = ws.row_sum.data();
    const Lab* const lab0 = ws.lab[0].data();
    const Lab* const lab1 = ws.lab[1].data();
    const std::int64_t step[4] = {-1, 1, -W, W};
    for (std::int64_t y = 4; y < H - 4; ++y)
        for (std::int64_t x = 4; x < W - 4; ++x) {
            const std::int64_t i = y * W + x;
            float dl[2][4], dab[2][4];
            for (int dir = 0; dir < 2; ++dir) {
                const Lab* const lab = dir == 0 ? lab0 : lab1;
                const Lab& a = lab[i];
                for (int k = 0; k < 4; ++k) {
                    const Lab& b = lab[i + step[k]];
                    dl[dir][k] = std::fabs(a.l - b.l);
                    const float da = a.a - b.a, db = a.b - b.b;
                    dab[dir][k] = da * da + db * db;
                }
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
    const std::int64_t core_w = static_cast<std::int64_t>(t.w), core_h = static_cast<std::int64_t>(t.h);
    for (std::int64_t y = M - 1; y < M + core_h + 1; ++y)
        for (std::int64_t x = M; x < M + core_w; ++x) {
            const std::int64_t i = y * W + x;
            row_sum[i] = static_cast<std::int8_t>(diff[i - 1] + diff[i] + diff[i + 1]);
        }
    const raster::RgbF* const rgb0 = ws.rgb[0].data();
    const raster::RgbF* const rgb1 = ws.rgb[1].data();
    for (std::int64_t cy = 0; cy < core_h; ++cy) {
        raster::RgbF* const dst = out + static_cast<std::size_t>(cy) * out_stride;
        for (std::int64_t cx = 0; cx < core_w; ++cx) {
            const std::int64_t i = (cy + M) * W + cx + M;
            const int d = row_sum[i - W] + row_sum[i] + row_sum[i + W];
            dst[cx] = d > 0 ? rgb0[i] : d < 0 ? rgb1[i] : (rgb0[i] + rgb1[i]) * 0.5f;
        }
    }
}

}  // namespace

RgbImage ahd(const Mosaic& m) {
    const std::size_t W = m.width, H = m.height;
    std::vector<Tile> tiles;
    for (std::size_t y = 0; y < H; y += kTile)
        for (std::size_t x = 0; x < W; x += kTile)
            tiles.push_back({x, y, std::min(kTile, W - x), std::min(kTile, H - y)});
    auto out = RgbImage::uninitialized(W, H);
    // Each task writes its tile's core pixels into its own, disjoint part of the output.
    std::vector<std::uint8_t> slots(tiles.size());
    raster::par_rows(std::span(slots), 1, [&](std::size_t i, std::span<std::uint8_t>) {
        const Tile& t = tiles[i];
        tile(m, t, out.pixels.data() + t.y0 * W + t.x0, W);
    });
    return out;
}

}  // namespace vm::raw::demosaic::ahd

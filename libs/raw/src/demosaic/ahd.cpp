// Adaptive homogeneity-directed interpolation for 2×2 Bayer mosaics, tile by tile.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <raster/par_for.hpp>
#include <raw/demosaic.hpp>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A knot of the table: its root and the difference to the next knot's root.
struct Knot {
    float root, step;
};
static_assert(sizeof(Knot) == 8);

const std::vector<Knot>& root_table() {
    static const std::vector<Knot> table = [] {
        std::vector<float> r(kRootSteps + 2);
        for (std::size_t i = 0; i < r.size(); ++i)
            r[i] = static_cast<float>(std::cbrt(static_cast<double>(i) * kRootRange / kRootSteps));
        std::vector<Knot> t(kRootSteps + 1);
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = {r[i], r[i + 1] - r[i]};
        return t;
    }();
    return table;
}

[[gnu::always_inline]] inline float lab_f(float t, const Knot* roots) {
    if (!(t > 0.008856f)) return 7.787f * t + 0.13793103f;
    if (t < kRootRange) {
        const float pos = t * (static_cast<float>(kRootSteps) / kRootRange);
        const std::size_t i = static_cast<std::size_t>(pos);
        const float f = pos - static_cast<float>(i);
        return roots[i].root + roots[i].step * f;
    }
    return std::isfinite(t) ? cube_root(t) : t;
}

[[gnu::always_inline]] inline Lab to_lab(const raster::RgbF& p, const Knot* roots) {
    const float X = (0.4124f * p.r + 0.3576f * p.g + 0.1805f * p.b) / 0.95047f;
    const float Y = 0.2126f * p.r + 0.7152f * p.g + 0.0722f * p.b;
    const float Z = (0.0193f * p.r + 0.1192f * p.g + 0.9505f * p.b) / 1.08883f;
    const float fx = lab_f(X, roots), fy = lab_f(Y, roots), fz = lab_f(Z, roots);
    return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

// One plane per channel: the interpolated colours and their Lab values, per direction.
struct Planes {
    float* c[3];    // red, green, blue
    float* lab[3];  // L, a, b
};

typedef float F4 __attribute__((vector_size(16)));
typedef std::int32_t I4 __attribute__((vector_size(16)));

F4 splat(float v) {
    return F4{v, v, v, v};
}

// lab_f of four values with the same operations as the scalar form; lanes at or above the table's
// range (rare: values of 2 and more, infinities) are done by the scalar form.
[[gnu::always_inline]] inline F4 lab_f4(F4 t, const Knot* roots) {
    const F4 linear = splat(7.787f) * t + splat(0.13793103f);
    const I4 low = ~(t > splat(0.008856f));
    const I4 tabled = ~low & (t < splat(kRootRange));
    F4 pos = t * splat(static_cast<float>(kRootSteps) / kRootRange);
    F4 root, step;
#if defined(__SSE2__)
    // Lanes not read from the table are held inside it so that their (unused) indices stay valid (a
    // not-a-number becomes 0); each knot is one 8-byte load.
    pos = _mm_min_ps(_mm_max_ps(pos, splat(0.0f)), splat(static_cast<float>(kRootSteps)));
    const I4 i = __builtin_convertvector(pos, I4);
    auto knot = [&](int k) {
        return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(roots + i[k])));
    };
    const __m128 k01 = _mm_unpacklo_ps(knot(0), knot(1)), k23 = _mm_unpacklo_ps(knot(2), knot(3));
    root = _mm_movelh_ps(k01, k23);
    step = _mm_movehl_ps(k23, k01);
#else
    pos = pos > splat(0.0f) ? pos : splat(0.0f);
    pos = pos < splat(static_cast<float>(kRootSteps)) ? pos : splat(static_cast<float>(kRootSteps));
    const I4 i = __builtin_convertvector(pos, I4);
    root = F4{roots[i[0]].root, roots[i[1]].root, roots[i[2]].root, roots[i[3]].root};
    step = F4{roots[i[0]].step, roots[i[1]].step, roots[i[2]].step, roots[i[3]].step};
#endif
    const F4 f = pos - __builtin_convertvector(i, F4);
    const F4 table = root + step * f;
    F4 r =
        reinterpret_cast<F4>((reinterpret_cast<I4>(linear) & low) | (reinterpret_cast<I4>(table) & tabled));
    const I4 rest = ~(low | tabled);
    if (rest[0] | rest[1] | rest[2] | rest[3])
        for (int k = 0; k < 4; ++k)
            if (rest[k]) r[k] = lab_f(t[k], roots);
    return r;
}

// Lab of sites from..to-1 of one row, planes in and out; four at a time, the same operations as to_lab.
void lab_row(const Planes& p, std::int64_t from, std::int64_t to, const Knot* roots) {
    std::int64_t x = from;
    for (; x + 4 <= to; x += 4) {
        F4 r, g, b;
        std::memcpy(&r, p.c[0] + x, sizeof r);
        std::memcpy(&g, p.c[1] + x, sizeof g);
        std::memcpy(&b, p.c[2] + x, sizeof b);
        const F4 X = (splat(0.4124f) * r + splat(0.3576f) * g + splat(0.1805f) * b) / splat(0.95047f);
        const F4 Y = splat(0.2126f) * r + splat(0.7152f) * g + splat(0.0722f) * b;
        const F4 Z = (splat(0.0193f) * r + splat(0.1192f) * g + splat(0.9505f) * b) / splat(1.08883f);
        const F4 fx = lab_f4(X, roots), fy = lab_f4(Y, roots), fz = lab_f4(Z, roots);
        const F4 L = splat(116.0f) * fy - splat(16.0f);
        const F4 A = splat(500.0f) * (fx - fy);
        const F4 B = splat(200.0f) * (fy - fz);
        std::memcpy(p.lab[0] + x, &L, sizeof L);
        std::memcpy(p.lab[1] + x, &A, sizeof A);
        std::memcpy(p.lab[2] + x, &B, sizeof B);
    }
    for (; x < to; ++x) {
        const Lab l = to_lab({p.c[0][x], p.c[1][x], p.c[2][x]}, roots);
        p.lab[0][x] = l.l;
        p.lab[1][x] = l.a;
        p.lab[2][x] = l.b;
    }
}

void set(raster::RgbF& p, int c, float v) {
    (c == 0 ? p.r : c == 1 ? p.g : p.b) = v;
}

// One row of Lab differences between neighbouring sites, per direction of interpolation: lightness
// (absolute) and chroma (squared distance).
struct EdgeRow {
    float* l[2];
    float* ab[2];
};

struct Workspace {
    std::vector<float> s, gh, gv;
    std::vector<std::uint8_t> col;
    std::vector<float> planes[2];            // red, blue, L, a, b: five planes of n sites per direction
    std::vector<std::int8_t> diff, row_sum;  // homogeneity (horizontal minus vertical), its row sums
    std::vector<float> edges;                // three rows of Lab differences, see `EdgeRow`

    void resize(std::size_t n) {
        if (s.size() >= n) return;
        s.resize(n);
        gh.resize(n);
        gv.resize(n);
        col.resize(n);
        diff.resize(n);
        row_sum.resize(n);
        edges.resize(12 * (kTile + 2 * kMargin));  // tiles are at most kTile wide
        for (int d = 0; d < 2; ++d) planes[d].resize(5 * n);
    }

    // Green is the direction's interpolated green plane itself.
    Planes planes_of(int d, std::size_t n, float* green) {
        float* p = planes[d].data();
        return {{p, green, p + n}, {p + 2 * n, p + 3 * n, p + 4 * n}};
    }
};

// The homogeneity difference (horizontal minus vertical count of neighbours within both thresholds) of
// sites from..to-1 of one row, from the row's horizontal edges and the vertical edges above and below.
// Branch-free so that the loop vectorises.
void homogeneity(const EdgeRow& horizontal, const EdgeRow& up, const EdgeRow& down, std::int64_t from,
                 std::int64_t to, std::int8_t* __restrict out) {
    const float* __restrict hl0 = horizontal.l[0];
    const float* __restrict hl1 = horizontal.l[1];
    const float* __restrict ha0 = horizontal.ab[0];
    const float* __restrict ha1 = horizontal.ab[1];
    const float* __restrict ul0 = up.l[0];
    const float* __restrict ul1 = up.l[1];
    const float* __restrict ua0 = up.ab[0];
    const float* __restrict ua1 = up.ab[1];
    const float* __restrict dl0 = down.l[0];
    const float* __restrict dl1 = down.l[1];
    const float* __restrict da0 = down.ab[0];
    const float* __restrict da1 = down.ab[1];
    for (std::int64_t x = from; x < to; ++x) {
        // Neighbours left, right, up, down; direction 0 interpolated horizontally, 1 vertically.
        const float l00 = hl0[x - 1], l01 = hl0[x], l02 = ul0[x], l03 = dl0[x];
        const float l10 = hl1[x - 1], l11 = hl1[x], l12 = ul1[x], l13 = dl1[x];
        const float a00 = ha0[x - 1], a01 = ha0[x], a02 = ua0[x], a03 = da0[x];
        const float a10 = ha1[x - 1], a11 = ha1[x], a12 = ua1[x], a13 = da1[x];
        const float eps_l = std::min(std::max(l00, l01), std::max(l12, l13));
        const float eps_ab = std::min(std::max(a00, a01), std::max(a12, a13));
        const int h0 = ((l00 <= eps_l) & (a00 <= eps_ab)) + ((l01 <= eps_l) & (a01 <= eps_ab)) +
                       ((l02 <= eps_l) & (a02 <= eps_ab)) + ((l03 <= eps_l) & (a03 <= eps_ab));
        const int h1 = ((l10 <= eps_l) & (a10 <= eps_ab)) + ((l11 <= eps_l) & (a11 <= eps_ab)) +
                       ((l12 <= eps_l) & (a12 <= eps_ab)) + ((l13 <= eps_l) & (a13 <= eps_ab));
        out[x] = static_cast<std::int8_t>(h0 - h1);
    }
}

struct Tile {
    std::size_t x0, y0, w, h;
};

// Fills the workspace with one tile's samples and colours, margin included, then writes the tile's core
// pixels into `out` (row stride `out_stride`). Sites are addressed as y × bw + x inside the tile buffer.
// Returns whether a written pixel has a channel at or above `clip` (false when there is no clip level).
bool tile(const Mosaic& m, const MosaicRows& source, const Tile& t, raster::RgbF* out, std::size_t out_stride,
          std::optional<float> clip) {
    const Knot* roots = root_table().data();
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
        float* row = s + by * bw;
        auto one = [&](std::size_t bx) {
            const std::size_t sx = Mosaic::mirror(gx0 + static_cast<std::int64_t>(bx), m.width);
            source.fill(sy, sx, sx + 1, row + bx);
        };
        for (std::size_t bx = 0; bx < lo; ++bx) one(bx);
        source.fill(sy, static_cast<std::size_t>(gx0 + static_cast<std::int64_t>(lo)),
                    static_cast<std::size_t>(gx0 + static_cast<std::int64_t>(hi)), row + lo);
        for (std::size_t bx = hi; bx < bw; ++bx) one(bx);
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
    // Each parity of a row in its own loop: green sites keep their sample, the others interpolate.
    for (std::int64_t y = 2; y < H - 2; ++y)
        for (std::int64_t q = 0; q < 2; ++q) {
            const std::int64_t first = 2 + q;  // 2 is even: the parity of `first` is q
            if (colour[y & 1][q] == 1) {
                for (std::int64_t x = first; x < W - 2; x += 2) {
                    const std::int64_t i = y * W + x;
                    gh[i] = gv[i] = s[i];
                }
                continue;
            }
            for (std::int64_t x = first; x < W - 2; x += 2) {
                const std::int64_t i = y * W + x;
                const float c = s[i];
                const float Wv = s[i - 1], E = s[i + 1], W2 = s[i - 2], E2 = s[i + 2];
                const float N = s[i - W], S = s[i + W], N2 = s[i - 2 * W], S2 = s[i + 2 * W];
                gh[i] =
                    std::clamp((Wv + E) * 0.5f + (2 * c - W2 - E2) * 0.25f, std::min(Wv, E), std::max(Wv, E));
                gv[i] =
                    std::clamp((N + S) * 0.5f + (2 * c - N2 - S2) * 0.25f, std::min(N, S), std::max(N, S));
            }
        }
    const Planes planes[2] = {ws.planes_of(0, n, gh), ws.planes_of(1, n, gv)};
    // With the greens on a diagonal (the usual layouts) every site is given all three colours by the
    // interpolation; other 2×2 layouts take the general loop, which leaves a channel no rule sets at 0.
    bool diagonal = true;
    for (int py = 0; py < 2; ++py)
        for (int px = 0; px < 2; ++px)
            if (colour[py][px] == 1) {
                const int h = colour[py][px ^ 1], v = colour[py ^ 1][px];
                diagonal = diagonal && h != 1 && v != 1 && h != v;
            }
    for (int dir = 0; dir < 2; ++dir) {
        const float* const G = dir == 0 ? gh : gv;
        const Planes& P = planes[dir];
        auto d = [&](std::int64_t i) { return s[i] - G[i]; };
        for (std::int64_t y = 3; y < H - 3; ++y) {
            if (diagonal) {
                // Each parity of the row in its own loop, with its colours fixed.
                const std::uint8_t* const pair = colour[y & 1];
                const std::uint8_t* const below = colour[(y + 1) & 1];
                for (int q = 0; q < 2; ++q) {
                    const int k = pair[q];
                    const std::int64_t first = q == 1 ? 3 : 4;  // the first site from 3 with parity q
                    if (k == 1) {
                        float* const h = P.c[pair[q ^ 1]];
                        float* const v = P.c[below[q]];
                        for (std::int64_t x = first; x < W - 3; x += 2) {
                            const std::int64_t i = y * W + x;
                            const float g = G[i];
                            h[i] = g + (d(i - 1) + d(i + 1)) * 0.5f;
                            v[i] = g + (d(i - W) + d(i + W)) * 0.5f;
                        }
                    } else {
                        float* const own = P.c[k];
                        float* const other = P.c[2 - k];
                        for (std::int64_t x = first; x < W - 3; x += 2) {
                            const std::int64_t i = y * W + x;
                            const float g = G[i];
                            own[i] = s[i];
                            other[i] =
                                g + 0.25f * (d(i - W - 1) + d(i - W + 1) + d(i + W - 1) + d(i + W + 1));
                        }
                    }
                }
            }
            for (std::int64_t x = 3; x < W - 3 && !diagonal; ++x) {
                const std::int64_t i = y * W + x;
                raster::RgbF p{0.0f, 0.0f, 0.0f};
                const float g = G[i];
                const int k = col[i];
                if (k == 1) {
                    set(p, col[i + 1], g + (d(i - 1) + d(i + 1)) * 0.5f);
                    set(p, col[i + W], g + (d(i - W) + d(i + W)) * 0.5f);
                } else {
                    set(p, k, s[i]);
                    set(p, 2 - k, g + 0.25f * (d(i - W - 1) + d(i - W + 1) + d(i + W - 1) + d(i + W + 1)));
                }
                P.c[0][i] = p.r;
                P.c[2][i] = p.b;
            }
            const Planes row{{P.c[0] + y * W, P.c[1] + y * W, P.c[2] + y * W},
                             {P.lab[0] + y * W, P.lab[1] + y * W, P.lab[2] + y * W}};
            lab_row(row, 3, W - 3, roots);
        }
    }
    // Homogeneity compares each site's Lab with its four neighbours in both directions. A difference
    // between two sites is the same seen from either side, so each is computed once per edge: the
    // horizontal edges of the current row and the vertical edges above and below it, row by row.
    std::int8_t* const diff = ws.diff.data();
    std::int8_t* const row_sum = ws.row_sum.data();
    float* e = ws.edges.data();
    const auto bws = static_cast<std::size_t>(W);
    EdgeRow horizontal, up, down;
    for (EdgeRow* r : {&horizontal, &up, &down})
        for (int dir = 0; dir < 2; ++dir) {
            r->l[dir] = e;
            r->ab[dir] = e + bws;
            e += 2 * bws;
        }
    // Edges between (x, y) and (x + dx, y + dy), stored at x.
    auto edges = [&](EdgeRow& r, std::int64_t y, std::int64_t from, std::int64_t to, std::int64_t dx,
                     std::int64_t dy) {
        for (int dir = 0; dir < 2; ++dir) {
            const float* __restrict const L = planes[dir].lab[0] + y * W;
            const float* __restrict const A = planes[dir].lab[1] + y * W;
            const float* __restrict const B = planes[dir].lab[2] + y * W;
            const std::int64_t o = dy * W + dx;
            float* __restrict const l = r.l[dir];
            float* __restrict const ab = r.ab[dir];
            for (std::int64_t x = from; x < to; ++x) {
                l[x] = std::fabs(L[x] - L[x + o]);
                const float da = A[x] - A[x + o], db = B[x] - B[x + o];
                ab[x] = da * da + db * db;
            }
        }
    };
    edges(down, 3, 4, W - 4, 0, 1);
    for (std::int64_t y = 4; y < H - 4; ++y) {
        std::swap(up, down);
        edges(down, y, 4, W - 4, 0, 1);
        edges(horizontal, y, 3, W - 4, 1, 0);
        homogeneity(horizontal, up, down, 4, W - 4, diff + y * W);
    }
    // The 3×3 sums of the two homogeneity maps are compared through the sum of their difference,
    // summed along rows first and then down the columns.
    const std::int64_t core_w = static_cast<std::int64_t>(t.w), core_h = static_cast<std::int64_t>(t.h);
    for (std::int64_t y = M - 1; y < M + core_h + 1; ++y)
        for (std::int64_t x = M; x < M + core_w; ++x) {
            const std::int64_t i = y * W + x;
            row_sum[i] = static_cast<std::int8_t>(diff[i - 1] + diff[i] + diff[i + 1]);
        }
    const Planes& h = planes[0];
    const Planes& v = planes[1];
    // The largest value of each channel (a not-a-number is never the largest, and never clipped).
    float top[3] = {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()};
    for (std::int64_t cy = 0; cy < core_h; ++cy) {
        raster::RgbF* const dst = out + static_cast<std::size_t>(cy) * out_stride;
        for (std::int64_t cx = 0; cx < core_w; ++cx) {
            const std::int64_t i = (cy + M) * W + cx + M;
            const int d = row_sum[i - W] + row_sum[i] + row_sum[i + W];
            const raster::RgbF a{h.c[0][i], h.c[1][i], h.c[2][i]}, b{v.c[0][i], v.c[1][i], v.c[2][i]};
            const raster::RgbF p = d > 0 ? a : d < 0 ? b : (a + b) * 0.5f;
            dst[cx] = p;
            top[0] = std::max(top[0], p.r);
            top[1] = std::max(top[1], p.g);
            top[2] = std::max(top[2], p.b);
        }
    }
    return clip && (top[0] >= *clip || top[1] >= *clip || top[2] >= *clip);
}

// A held mosaic read as rows.
class HeldRows final : public MosaicRows {
  public:
    explicit HeldRows(const Mosaic& m) : m_(m) {}
    void fill(std::size_t y, std::size_t x0, std::size_t x1, float* out) const override {
        const float* src = m_.data.data() + y * m_.width;
        std::copy(src + x0, src + x1, out);
    }

  private:
    const Mosaic& m_;
};

RgbImage run(const Mosaic& m, const MosaicRows& source, std::optional<float> clip, bool* any_clipped) {
    const std::size_t W = m.width, H = m.height;
    std::vector<Tile> tiles;
    for (std::size_t y = 0; y < H; y += kTile)
        for (std::size_t x = 0; x < W; x += kTile)
            tiles.push_back({x, y, std::min(kTile, W - x), std::min(kTile, H - y)});
    auto out = RgbImage::uninitialized(W, H);
    // Each task writes its tile's core pixels into its own, disjoint part of the output.
    std::vector<std::uint8_t> slots(tiles.size());
    raster::par_for(slots.size(), [&](std::size_t i) {
        const Tile& t = tiles[i];
        slots[i] = tile(m, source, t, out.pixels.data() + t.y0 * W + t.x0, W, clip);
    });
    if (any_clipped) *any_clipped = std::find(slots.begin(), slots.end(), 1) != slots.end();
    return out;
}

}  // namespace

RgbImage ahd(const Mosaic& m) {
    return run(m, HeldRows(m), std::nullopt, nullptr);
}

RgbImage ahd(const MosaicRows& rows, const Cfa& cfa, std::size_t width, std::size_t height,
             std::optional<float> clip, bool* any_clipped) {
    return run(Mosaic{{}, &cfa, width, height}, rows, clip, any_clipped);
}

}  // namespace vm::raw::demosaic::ahd

// The attention core by blocks of keys: a running maximum and sum per query row instead of whole score
// rows, keys and values packed once per (batch, head) pair, and products of small register tiles.

#include <immintrin.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "ops_detail.hpp"
#include "ops_exp.hpp"

namespace vm::segment::ops {

namespace {
namespace tiled {

// A register tile of the products: kTileRows rows of kTileColumns values.
constexpr std::size_t kTileRows = 6;
constexpr std::size_t kTileColumns = 16;
constexpr std::size_t kHalfTile = kTileColumns / 2;  // one AVX register
// Query rows of one task of the pool, and keys whose scores exist at once.
constexpr std::size_t kQueryBlock = 8 * kTileRows;
constexpr std::size_t kKeyBlock = 16 * kTileColumns;
// Partial results kept side by side by the row reductions, so that they run several values at once.
constexpr std::size_t kRowLanes = 8;

constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

std::size_t round_up(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

// C (kTileRows × kTileColumns, rows ldc apart) = alpha · A · B, or C += A · B when `accumulate`: A has
// kTileRows rows of `depth` values lda apart, B `depth` rows of kTileColumns values ldb apart.
using TileFn = void (*)(const float* a, std::size_t lda, const float* b, std::size_t ldb, std::size_t depth,
                        float* c, std::size_t ldc, float alpha, bool accumulate);

void tile_plain(const float* a, std::size_t lda, const float* b, std::size_t ldb, std::size_t depth, float* c,
                std::size_t ldc, float alpha, bool accumulate) {
    float acc[kTileRows][kTileColumns];
    for (std::size_t i = 0; i < kTileRows; ++i)
        for (std::size_t j = 0; j < kTileColumns; ++j) acc[i][j] = accumulate ? c[i * ldc + j] : 0.0f;
    for (std::size_t k = 0; k < depth; ++k) {
        const float* bk = b + k * ldb;
        for (std::size_t i = 0; i < kTileRows; ++i) {
            const float ai = a[i * lda + k];
            for (std::size_t j = 0; j < kTileColumns; ++j) acc[i][j] += ai * bk[j];
        }
    }
    for (std::size_t i = 0; i < kTileRows; ++i)
        for (std::size_t j = 0; j < kTileColumns; ++j)
            c[i * ldc + j] = accumulate ? acc[i][j] : alpha * acc[i][j];
}

[[gnu::target("avx2,fma")]] void tile_avx2(const float* a, std::size_t lda, const float* b, std::size_t ldb,
                                           std::size_t depth, float* c, std::size_t ldc, float alpha,
                                           bool accumulate) {
    __m256 acc[kTileRows][2];
#pragma GCC unroll 6
    for (std::size_t i = 0; i < kTileRows; ++i) {
        acc[i][0] = accumulate ? _mm256_loadu_ps(c + i * ldc) : _mm256_setzero_ps();
        acc[i][1] = accumulate ? _mm256_loadu_ps(c + i * ldc + kHalfTile) : _mm256_setzero_ps();
    }
    for (std::size_t k = 0; k < depth; ++k) {
        const __m256 b0 = _mm256_loadu_ps(b + k * ldb);
        const __m256 b1 = _mm256_loadu_ps(b + k * ldb + kHalfTile);
#pragma GCC unroll 6
        for (std::size_t i = 0; i < kTileRows; ++i) {
            const __m256 ai = _mm256_broadcast_ss(a + i * lda + k);
            acc[i][0] = _mm256_fmadd_ps(ai, b0, acc[i][0]);
            acc[i][1] = _mm256_fmadd_ps(ai, b1, acc[i][1]);
        }
    }
    const __m256 scale = _mm256_set1_ps(accumulate ? 1.0f : alpha);
#pragma GCC unroll 6
    for (std::size_t i = 0; i < kTileRows; ++i) {
        _mm256_storeu_ps(c + i * ldc, _mm256_mul_ps(acc[i][0], scale));
        _mm256_storeu_ps(c + i * ldc + kHalfTile, _mm256_mul_ps(acc[i][1], scale));
    }
}

// The largest value of a row (NaN passed over; −∞ for a row of none).
[[gnu::always_inline]] inline float row_max_loop(const float* s, std::size_t n) {
    float tops[kRowLanes];
    std::fill_n(tops, kRowLanes, kNegativeInfinity);
    std::size_t i = 0;
    for (; i + kRowLanes <= n; i += kRowLanes) {
        for (std::size_t l = 0; l < kRowLanes; ++l) tops[l] = s[i + l] > tops[l] ? s[i + l] : tops[l];
    }
    for (; i < n; ++i) tops[0] = s[i] > tops[0] ? s[i] : tops[0];
    return *std::max_element(tops, tops + kRowLanes);
}

// The row replaced by e^(s − top), and the sum of those.
[[gnu::always_inline]] inline float row_exp_loop(float* s, std::size_t n, float top) {
    float sums[kRowLanes] = {};
    std::size_t i = 0;
    for (; i + kRowLanes <= n; i += kRowLanes) {
        for (std::size_t l = 0; l < kRowLanes; ++l) {
            const float e = detail::exp_nonpositive(s[i + l] - top);
            s[i + l] = e;
            sums[l] += e;
        }
    }
    for (; i < n; ++i) {
        s[i] = detail::exp_nonpositive(s[i] - top);
        sums[0] += s[i];
    }
    float sum = 0.0f;
    for (const float v : sums) sum += v;
    return sum;
}

float row_max_plain(const float* s, std::size_t n) {
    return row_max_loop(s, n);
}
float row_exp_plain(float* s, std::size_t n, float top) {
    return row_exp_loop(s, n, top);
}

[[gnu::target("avx2,fma")]] float row_max_avx2(const float* s, std::size_t n) {
    // max_ps(a, b) is a > b ? a : b, so that a NaN in the row is passed over.
    __m256 tops = _mm256_set1_ps(kNegativeInfinity);
    std::size_t i = 0;
    for (; i + kHalfTile <= n; i += kHalfTile) tops = _mm256_max_ps(_mm256_loadu_ps(s + i), tops);
    float lanes[kHalfTile];
    _mm256_storeu_ps(lanes, tops);
    float top = row_max_loop(s + i, n - i);
    for (const float v : lanes) top = v > top ? v : top;
    return top;
}

// exp_nonpositive on eight values, in the same steps with fused products.
[[gnu::target("avx2,fma")]] inline __m256 exp_avx2(__m256 value) {
    const __m256 floor = _mm256_set1_ps(detail::kExpFloor);
    const __m256 x = _mm256_max_ps(floor, value);  // NaN stays NaN
    const __m256 magic = _mm256_set1_ps(detail::kRoundMagic);
    const __m256 t = _mm256_fmadd_ps(x, _mm256_set1_ps(detail::kLog2e), magic);
    const __m256 n = _mm256_sub_ps(t, magic);
    const __m256i whole = _mm256_sub_epi32(_mm256_castps_si256(t), _mm256_castps_si256(magic));
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(detail::kLn2High), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(detail::kLn2Low), r);
    __m256 p = _mm256_set1_ps(detail::kExpPoly[0]);
    for (std::size_t i = 1; i < std::size(detail::kExpPoly); ++i)
        p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(detail::kExpPoly[i]));
    const __m256 er = _mm256_add_ps(_mm256_fmadd_ps(_mm256_mul_ps(p, r), r, r), _mm256_set1_ps(1.0f));
    const __m256i bits = _mm256_slli_epi32(_mm256_add_epi32(whole, _mm256_set1_epi32(detail::kExponentBias)),
                                           detail::kMantissaBits);
    const __m256 e = _mm256_mul_ps(er, _mm256_castsi256_ps(bits));
    return _mm256_andnot_ps(_mm256_cmp_ps(value, floor, _CMP_LT_OQ), e);
}

[[gnu::target("avx2,fma")]] float row_exp_avx2(float* s, std::size_t n, float top) {
    const __m256 shift = _mm256_set1_ps(top);
    __m256 sums = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + kHalfTile <= n; i += kHalfTile) {
        const __m256 e = exp_avx2(_mm256_sub_ps(_mm256_loadu_ps(s + i), shift));
        _mm256_storeu_ps(s + i, e);
        sums = _mm256_add_ps(sums, e);
    }
    float lanes[kHalfTile];
    _mm256_storeu_ps(lanes, sums);
    float sum = row_exp_loop(s + i, n - i, top);
    for (const float v : lanes) sum += v;
    return sum;
}

struct Kernels {
    TileFn tile;
    float (*row_max)(const float*, std::size_t);
    float (*row_exp)(float*, std::size_t, float);
};

// The AVX2 loops where the processor has them (a plain test of the processor rather than the compiler's
// multi-target functions, whose resolvers run while the loader relocates a shared object).
const Kernels& kernels() {
    static const Kernels chosen = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")
                                      ? Kernels{tile_avx2, row_max_avx2, row_exp_avx2}
                                      : Kernels{tile_plain, row_max_plain, row_exp_plain};
    return chosen;
}

// Keys and values of every (batch, head) pair, packed for the tiles: the keys in panels of kTileColumns
// keys, each panel d rows of kTileColumns values (key j of the panel in column j); the values in strips
// of kTileColumns columns, each strip one row of kTileColumns values per key. Keys past nk and columns
// past dv are zero.
struct Packed {
    std::size_t keys = 0;     // nk rounded up to whole panels
    std::size_t columns = 0;  // dv rounded up to whole strips
    std::size_t d = 0;
    std::unique_ptr<float[]> k, v;  // every value written by `pack`

    const float* panel(std::size_t g, std::size_t key) const { return k.get() + (g * keys + key) * d; }
    const float* strip(std::size_t g, std::size_t column, std::size_t key) const {
        return v.get() + (g * columns + column) * keys + key * kTileColumns;
    }
};

// Packs the keys and values of `groups` pairs, a panel of keys a task (with its zeros) on the pool.
void pack(const detail::Rows& k, const detail::Rows& v, std::size_t groups, std::size_t nk, std::size_t d,
          std::size_t dv, Packed& p) {
    p.keys = round_up(nk, kTileColumns);
    p.columns = round_up(dv, kTileColumns);
    p.d = d;
    p.k.reset(new float[groups * p.keys * d]);
    p.v.reset(new float[groups * p.columns * p.keys]);
    const std::size_t panels = p.keys / kTileColumns;
    constexpr std::size_t kPanel = kTileColumns * kTileColumns;  // values of one strip's panel of keys
    tbb::parallel_for(std::size_t{0}, groups * panels, [&](std::size_t t) {
        const std::size_t g = t / panels, key0 = (t % panels) * kTileColumns;
        const std::size_t count = std::min(kTileColumns, nk - key0);
        float* kp = p.k.get() + (g * p.keys + key0) * d;
        std::fill_n(kp, d * kTileColumns, 0.0f);
        for (std::size_t j = 0; j < count; ++j) {
            const float* row = k.data + g * k.group_stride + (key0 + j) * k.row_stride;
            for (std::size_t c = 0; c < d; ++c) kp[c * kTileColumns + j] = row[c];
        }
        for (std::size_t column = 0; column < p.columns; column += kTileColumns) {
            float* vp = p.v.get() + (g * p.columns + column) * p.keys + key0 * kTileColumns;
            std::fill_n(vp, kPanel, 0.0f);
            const std::size_t width = std::min(kTileColumns, dv - column);
            for (std::size_t j = 0; j < count; ++j) {
                const float* row = v.data + g * v.group_stride + (key0 + j) * v.row_stride + column;
                std::copy_n(row, width, vp + j * kTileColumns);
            }
        }
    });
}

// One task: rows [row0, row0 + rows) of group g.
struct Block {
    const detail::Rows& q;
    const detail::Rows& v;
    const detail::OutRows& out;
    const detail::MaskView& mask;
    const Packed& packed;
    std::size_t nk, d, dv;
    float scale;
};

void attend_block(const Block& b, std::size_t g, std::size_t row0, std::size_t rows, const Kernels& kern) {
    const std::size_t tiles = (rows + kTileRows - 1) / kTileRows;
    const std::size_t padded = tiles * kTileRows;
    const std::size_t d = b.d, columns = b.packed.columns;
    // The block's queries (rows past `rows` zero), scores, unnormalised outputs, running maxima and sums.
    thread_local std::vector<float> queries, scores, acc, tops, sums;
    queries.assign(padded * d, 0.0f);
    scores.resize(padded * kKeyBlock);
    acc.assign(padded * columns, 0.0f);
    tops.assign(padded, kNegativeInfinity);
    sums.assign(padded, 0.0f);
    for (std::size_t i = 0; i < rows; ++i) {
        const float* row = b.q.data + g * b.q.group_stride + (row0 + i) * b.q.row_stride;
        std::copy_n(row, d, queries.data() + i * d);
    }
    for (std::size_t key0 = 0; key0 < b.nk; key0 += kKeyBlock) {
        const std::size_t count = std::min(kKeyBlock, b.nk - key0);
        const std::size_t width = round_up(count, kTileColumns);
        for (std::size_t j = 0; j < width; j += kTileColumns) {
            const float* panel = b.packed.panel(g, key0 + j);
            for (std::size_t t = 0; t < tiles; ++t) {
                kern.tile(queries.data() + t * kTileRows * d, d, panel, kTileColumns, d,
                          scores.data() + t * kTileRows * kKeyBlock + j, kKeyBlock, b.scale, false);
            }
        }
        for (std::size_t i = 0; i < rows; ++i) {
            float* s = scores.data() + i * kKeyBlock;
            if (b.mask.data != nullptr) {
                const float* m =
                    b.mask.data + g * b.mask.group_stride + (row0 + i) * b.mask.row_stride + key0;
                for (std::size_t j = 0; j < count; ++j) s[j] += m[j];
            }
            std::fill(s + count, s + width, kNegativeInfinity);
            const float top = std::max(tops[i], kern.row_max(s, width));
            if (top == kNegativeInfinity || top == std::numeric_limits<float>::infinity()) {
                // Nothing finite so far (or an infinite score, which makes the row uniform in the end): the
                // block adds nothing but a NaN it holds.
                tops[i] = top;
                for (std::size_t j = 0; j < width; ++j) {
                    s[j] = std::isnan(s[j]) ? s[j] : 0.0f;
                    sums[i] += s[j];
                }
                continue;
            }
            if (top > tops[i]) {
                // The new maximum rescales what the earlier blocks added.
                const float f = detail::exp_nonpositive(tops[i] - top);
                float* o = acc.data() + i * columns;
                for (std::size_t c = 0; c < columns; ++c) o[c] *= f;
                sums[i] *= f;
                tops[i] = top;
            }
            sums[i] += kern.row_exp(s, width, top);
        }
        for (std::size_t i = rows; i < padded; ++i) std::fill_n(scores.data() + i * kKeyBlock, width, 0.0f);
        for (std::size_t c = 0; c < columns; c += kTileColumns) {
            const float* strip = b.packed.strip(g, c, key0);
            for (std::size_t t = 0; t < tiles; ++t) {
                kern.tile(scores.data() + t * kTileRows * kKeyBlock, kKeyBlock, strip, kTileColumns, width,
                          acc.data() + t * kTileRows * columns + c, columns, 1.0f, true);
            }
        }
    }
    for (std::size_t i = 0; i < rows; ++i) {
        float* o = b.out.data + g * b.out.group_stride + (row0 + i) * b.out.row_stride;
        if (std::isfinite(tops[i])) {
            const float inv = 1.0f / sums[i];
            for (std::size_t c = 0; c < b.dv; ++c) o[c] = acc[i * columns + c] * inv;
            continue;
        }
        // No finite score (or an infinite one): every key weighs the same.
        std::fill_n(o, b.dv, 0.0f);
        for (std::size_t j = 0; j < b.nk; ++j) {
            const float* row = b.v.data + g * b.v.group_stride + j * b.v.row_stride;
            for (std::size_t c = 0; c < b.dv; ++c) o[c] += row[c];
        }
        const float inv = 1.0f / static_cast<float>(b.nk);
        for (std::size_t c = 0; c < b.dv; ++c) o[c] *= inv;
    }
}

}  // namespace tiled
}  // namespace

void detail::attention_tiled(const Rows& q, const Rows& k, const Rows& v, const OutRows& out,
                             std::size_t groups, std::size_t nq, std::size_t nk, std::size_t d,
                             std::size_t dv, float scale, const MaskView& mask) {
    using namespace tiled;
    if (groups == 0 || nq == 0) return;
    if (nk == 0) {
        tbb::parallel_for(std::size_t{0}, groups * nq, [&](std::size_t t) {
            std::fill_n(out.data + t / nq * out.group_stride + t % nq * out.row_stride, dv, 0.0f);
        });
        return;
    }
    Packed packed;
    pack(k, v, groups, nk, d, dv, packed);
    const Kernels& kern = kernels();
    const Block block{q, v, out, mask, packed, nk, d, dv, scale};
    const std::size_t blocks = (nq + kQueryBlock - 1) / kQueryBlock;
    tbb::parallel_for(std::size_t{0}, groups * blocks, [&](std::size_t t) {
        const std::size_t g = t / blocks, row0 = (t % blocks) * kQueryBlock;
        attend_block(block, g, row0, std::min(kQueryBlock, nq - row0), kern);
    });
}

}  // namespace vm::segment::ops

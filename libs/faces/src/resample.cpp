#include "resample.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <utility>
#include <vector>

#include "buffers.hpp"

// On x86-64 processors with AVX-512 byte permutes (VBMI) the pass across takes eight rows at a time with
// output columns in the vector lanes; with AVX2 it takes eight rows at a time, one per vector lane;
// elsewhere it takes one row at a time, a pixel's three channels in the lanes of one vector.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define VM_FACES_HAS_AVX2_PATH 1
#else
#define VM_FACES_HAS_AVX2_PATH 0
#endif

namespace vm::faces::yunet {

namespace {

// Four single-precision lanes. Products and sums stay separate operations (no contraction), so a lane
// computes what the scalar sums compute.
using V4 = float __attribute__((vector_size(16)));
constexpr std::size_t kChannels = 3;

// Taps cut to the picture: the first sample, how many, and their weights.
struct Run {
    std::size_t first = 0;
    std::size_t count = 0;
    const float* weights = nullptr;
};

#if VM_FACES_HAS_AVX2_PATH
// Eight single-precision lanes (one AVX register) and the integer vectors that move bytes into them.
using V8 = float __attribute__((vector_size(32)));
using Mask8 = std::int32_t __attribute__((vector_size(32)));
using Bytes32 = std::uint8_t __attribute__((vector_size(32)));
using Pairs16 = std::uint16_t __attribute__((vector_size(32)));
using Quads8 = std::uint32_t __attribute__((vector_size(32)));

// Source rows resampled across together, one per lane; also the columns transposed at once.
constexpr std::size_t kRows = 8;
// Samples of each row moved into the lanes at once, in two halves.
constexpr std::size_t kChunk = 32;
constexpr std::size_t kHalf = kChunk / 2;
// Output columns summed down at once: four independent sums of eight lanes.
constexpr std::size_t kWide = 4 * kRows;
// The bytes of the eight rows' samples of one pixel: three channels of eight lanes.
constexpr std::size_t kPixelLanes = kChannels * kRows;
// The bytes of a cache line.
constexpr std::size_t kLine = 64;

// Within each 16-byte half: byte i of one vector and byte i of another side by side, for bytes 0 to 7 of
// the half (low) or 8 to 15 (high); the same for byte pairs and for groups of four bytes.
constexpr Bytes32 kBytesLow{0,  32, 1,  33, 2,  34, 3,  35, 4,  36, 5,  37, 6,  38, 7,  39,
                            16, 48, 17, 49, 18, 50, 19, 51, 20, 52, 21, 53, 22, 54, 23, 55};
constexpr Bytes32 kBytesHigh{8,  40, 9,  41, 10, 42, 11, 43, 12, 44, 13, 45, 14, 46, 15, 47,
                             24, 56, 25, 57, 26, 58, 27, 59, 28, 60, 29, 61, 30, 62, 31, 63};
constexpr Pairs16 kPairsLow{0, 16, 1, 17, 2, 18, 3, 19, 8, 24, 9, 25, 10, 26, 11, 27};
constexpr Pairs16 kPairsHigh{4, 20, 5, 21, 6, 22, 7, 23, 12, 28, 13, 29, 14, 30, 15, 31};
constexpr Quads8 kQuadsLow{0, 8, 1, 9, 4, 12, 5, 13};
constexpr Quads8 kQuadsHigh{2, 10, 3, 11, 6, 14, 7, 15};

// lanes[p × 8 + r] = rows[r][p] for p < n: the eight rows' samples side by side, sample by sample.
// Each 16-byte half of the vectors goes through the same steps, for samples p … p + 15 and p + 16 … p + 31.
[[gnu::target("avx2")]] void interleave(const std::uint8_t* const* rows, std::size_t n, std::uint8_t* lanes) {
    std::size_t p = 0;
    // Samples `sample` and `sample` + 1 of each half.
    const auto store = [&](std::size_t sample, const Quads8& v) {
        std::memcpy(lanes + (p + sample) * kRows, &v, sizeof v / 2);
        std::memcpy(lanes + (p + kHalf + sample) * kRows, reinterpret_cast<const char*>(&v) + sizeof v / 2,
                    sizeof v / 2);
    };
    for (; p + kChunk <= n; p += kChunk) {
        Bytes32 a0, a1, a2, a3, a4, a5, a6, a7;
        std::memcpy(&a0, rows[0] + p, kChunk);
        std::memcpy(&a1, rows[1] + p, kChunk);
        std::memcpy(&a2, rows[2] + p, kChunk);
        std::memcpy(&a3, rows[3] + p, kChunk);
        std::memcpy(&a4, rows[4] + p, kChunk);
        std::memcpy(&a5, rows[5] + p, kChunk);
        std::memcpy(&a6, rows[6] + p, kChunk);
        std::memcpy(&a7, rows[7] + p, kChunk);
        // Rows by pairs (samples 0 to 7 of a half, then 8 to 15), by fours (four samples each), then all
        // eight rows, two samples per half.
        const auto b01 = (Pairs16)__builtin_shuffle(a0, a1, kBytesLow);
        const auto b01h = (Pairs16)__builtin_shuffle(a0, a1, kBytesHigh);
        const auto b23 = (Pairs16)__builtin_shuffle(a2, a3, kBytesLow);
        const auto b23h = (Pairs16)__builtin_shuffle(a2, a3, kBytesHigh);
        const auto b45 = (Pairs16)__builtin_shuffle(a4, a5, kBytesLow);
        const auto b45h = (Pairs16)__builtin_shuffle(a4, a5, kBytesHigh);
        const auto b67 = (Pairs16)__builtin_shuffle(a6, a7, kBytesLow);
        const auto b67h = (Pairs16)__builtin_shuffle(a6, a7, kBytesHigh);
        const auto c0 = (Quads8)__builtin_shuffle(b01, b23, kPairsLow);
        const auto c1 = (Quads8)__builtin_shuffle(b01, b23, kPairsHigh);
        const auto c2 = (Quads8)__builtin_shuffle(b01h, b23h, kPairsLow);
        const auto c3 = (Quads8)__builtin_shuffle(b01h, b23h, kPairsHigh);
        const auto c4 = (Quads8)__builtin_shuffle(b45, b67, kPairsLow);
        const auto c5 = (Quads8)__builtin_shuffle(b45, b67, kPairsHigh);
        const auto c6 = (Quads8)__builtin_shuffle(b45h, b67h, kPairsLow);
        const auto c7 = (Quads8)__builtin_shuffle(b45h, b67h, kPairsHigh);
        store(0, __builtin_shuffle(c0, c4, kQuadsLow));
        store(2, __builtin_shuffle(c0, c4, kQuadsHigh));
        store(4, __builtin_shuffle(c1, c5, kQuadsLow));
        store(6, __builtin_shuffle(c1, c5, kQuadsHigh));
        store(8, __builtin_shuffle(c2, c6, kQuadsLow));
        store(10, __builtin_shuffle(c2, c6, kQuadsHigh));
        store(12, __builtin_shuffle(c3, c7, kQuadsLow));
        store(14, __builtin_shuffle(c3, c7, kQuadsHigh));
    }
    for (; p < n; ++p)
        for (std::size_t r = 0; r < kRows; ++r) lanes[p * kRows + r] = rows[r][p];
}

// m[i][j] becomes m[j][i].
[[gnu::always_inline]] inline void transpose(V8 (&m)[kRows]) {
    constexpr Mask8 kLow{0, 8, 1, 9, 4, 12, 5, 13}, kHigh{2, 10, 3, 11, 6, 14, 7, 15};
    constexpr Mask8 kLowPairs{0, 1, 8, 9, 4, 5, 12, 13}, kHighPairs{2, 3, 10, 11, 6, 7, 14, 15};
    constexpr Mask8 kLowHalves{0, 1, 2, 3, 8, 9, 10, 11}, kHighHalves{4, 5, 6, 7, 12, 13, 14, 15};
    const V8 t0 = __builtin_shuffle(m[0], m[1], kLow), t1 = __builtin_shuffle(m[0], m[1], kHigh);
    const V8 t2 = __builtin_shuffle(m[2], m[3], kLow), t3 = __builtin_shuffle(m[2], m[3], kHigh);
    const V8 t4 = __builtin_shuffle(m[4], m[5], kLow), t5 = __builtin_shuffle(m[4], m[5], kHigh);
    const V8 t6 = __builtin_shuffle(m[6], m[7], kLow), t7 = __builtin_shuffle(m[6], m[7], kHigh);
    const V8 u0 = __builtin_shuffle(t0, t2, kLowPairs), u1 = __builtin_shuffle(t0, t2, kHighPairs);
    const V8 u2 = __builtin_shuffle(t1, t3, kLowPairs), u3 = __builtin_shuffle(t1, t3, kHighPairs);
    const V8 u4 = __builtin_shuffle(t4, t6, kLowPairs), u5 = __builtin_shuffle(t4, t6, kHighPairs);
    const V8 u6 = __builtin_shuffle(t5, t7, kLowPairs), u7 = __builtin_shuffle(t5, t7, kHighPairs);
    m[0] = __builtin_shuffle(u0, u4, kLowHalves), m[4] = __builtin_shuffle(u0, u4, kHighHalves);
    m[1] = __builtin_shuffle(u1, u5, kLowHalves), m[5] = __builtin_shuffle(u1, u5, kHighHalves);
    m[2] = __builtin_shuffle(u2, u6, kLowHalves), m[6] = __builtin_shuffle(u2, u6, kHighHalves);
    m[3] = __builtin_shuffle(u3, u7, kLowHalves), m[7] = __builtin_shuffle(u3, u7, kHighHalves);
}

// Writes the sums of columns x0 … x0 + group − 1 (sums[c][j]: channel c of column x0 + j, lanes the
// eight rows) to rows[c × 8 + r].
[[gnu::always_inline]] inline void put_columns(V8 (&sums)[kChannels][kRows], std::size_t x0,
                                               std::size_t group, float* const* rows) {
    for (std::size_t c = 0; c < kChannels; ++c) {
        float* const* out = rows + c * kRows;
        if (group == kRows) {
            transpose(sums[c]);
            for (std::size_t r = 0; r < kRows; ++r) std::memcpy(out[r] + x0, &sums[c][r], sizeof sums[c][r]);
        } else {
            for (std::size_t j = 0; j < group; ++j)
                for (std::size_t r = 0; r < kRows; ++r) out[r][x0 + j] = sums[c][j][r];
        }
    }
}

// The pass across eight interleaved rows: rows[c × 8 + r][x] = Σ weight × sample of channel c of row r
// over column x's run, in order, from zero. Meanwhile the `values` bytes of each of the eight `next` rows
// are fetched into the cache, a stretch per group of columns, so that their reading overlaps the sums.
[[gnu::target("avx2")]] void sum_across_eight(const std::uint8_t* lanes, const Run* runs, std::size_t columns,
                                              float* const* rows, const std::uint8_t* const* next,
                                              std::size_t values) {
    std::size_t fetched = 0;  // bytes of each next row asked for so far
    V8 sums[kChannels][kRows];
    V8 f;
    const auto widen = [&f](const std::uint8_t* p) __attribute__((target("avx2"))) {
        f = (V8)_mm256_cvtepi32_ps(
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    };
    for (std::size_t x0 = 0; x0 < columns; x0 += kRows) {
        const std::size_t group = std::min(kRows, columns - x0);
        for (const std::size_t until = values * (x0 + group) / columns; fetched < until; fetched += kLine)
            for (std::size_t r = 0; r < kRows; ++r)
                _mm_prefetch(reinterpret_cast<const char*>(next[r] + fetched), _MM_HINT_T1);
        for (std::size_t j = 0; j < group; ++j) {
            const Run& run = runs[x0 + j];
            const std::uint8_t* v = lanes + run.first * kPixelLanes;
            // Zero plus the first product is that product (both are +0 or above), so the sums start
            // from it.
            V8 s0{}, s1{}, s2{};
            if (run.count > 0) {
                const float w = run.weights[0];
                widen(v);
                s0 = f * w;
                widen(v + kRows);
                s1 = f * w;
                widen(v + 2 * kRows);
                s2 = f * w;
                v += kPixelLanes;
            }
            for (std::size_t k = 1; k < run.count; ++k, v += kPixelLanes) {
                const float w = run.weights[k];
                widen(v);
                s0 = s0 + f * w;
                widen(v + kRows);
                s1 = s1 + f * w;
                widen(v + 2 * kRows);
                s2 = s2 + f * w;
            }
            sums[0][j] = s0;
            sums[1][j] = s1;
            sums[2][j] = s2;
        }
        put_columns(sums, x0, group, rows);
    }
}

// The pass across by byte permutes. A group of up to five consecutive output columns takes the lanes of
// one 16-lane vector, lane 3j + c for channel c of the group's column j (lane 15 unused). The 128 bytes
// of a row from the group's first sample on hold every sample the group reads; at step k one permute
// picks each lane's k-th sample from them. The permute writes the sample into the low byte of a 32-bit
// lane whose upper bytes read 0x4B000000, so the lane is the float 2^23 + sample, and a fused
// multiply-add with the weight and −weight × 2^23 gives weight × sample rounded once: the product of
// the plain sum. Lanes past a column's run and the unused lane weigh 0, adding +0.
constexpr std::size_t kGroupColumns = 5;
constexpr std::size_t kGroupLanes = 16;
constexpr std::size_t kWindow = 128;
constexpr std::size_t kWindowHalf = kWindow / 2;
constexpr std::size_t kLaneBytes = 4;
constexpr std::uint8_t kLaneHigh = 0x4B;   // the top byte of 2^23's bits
constexpr float kLaneOffset = 8388608.0F;  // 2^23
// Rows resampled across together; they share each step's indices and weights.
constexpr std::size_t kPermutedRows = 8;

// The group's columns, its steps (the longest run) and where its weights start: per step 16 weights,
// then 16 times −weight × 2^23. `index` holds byte 4l: lane l's sample at step 0 from the window's
// start; the other bytes of a lane are those of 2^23.
struct Group {
    std::size_t column = 0;
    std::size_t columns = 0;
    std::size_t steps = 0;
    std::size_t weights = 0;
    std::size_t window = 0;  // the window's first byte in the row
    alignas(kWindowHalf) std::array<std::uint8_t, kGroupLanes * kLaneBytes> index{};
};

// The groups of the pass across and their weights, or nothing when a column's run alone does not fit
// in a window.
struct Groups {
    std::vector<Group> groups;
    std::vector<float> weights;
};

Groups plan_groups(std::span<const Run> runs) {
    Groups plan;
    std::size_t values = 0;
    for (std::size_t x = 0; x < runs.size();) {
        const std::size_t start = runs[x].first;
        Group g;
        // A column joins while its samples at every step of the group stay inside the window.
        for (; g.columns < kGroupColumns && x + g.columns < runs.size(); ++g.columns) {
            const Run& r = runs[x + g.columns];
            const std::size_t s = std::max(g.steps, r.count);
            if ((r.first - start + std::max<std::size_t>(s, 1)) * kChannels > kWindow) break;
            g.steps = s;
        }
        if (g.columns == 0) return {};
        g.column = x;
        g.window = start * kChannels;
        g.weights = values;
        values += 2 * kGroupLanes * g.steps;
        plan.groups.push_back(g);
        x += g.columns;
    }
    // The weights' memory comes from the runtime's keep; the lanes that weigh 0 are cleared.
    plan.weights = net::buffers::take(values);
    std::fill(plan.weights.begin(), plan.weights.end(), 0.0F);
    for (Group& g : plan.groups) {
        for (std::size_t l = 0; l < kGroupLanes; ++l) g.index[l * kLaneBytes + kLaneBytes - 1] = kLaneHigh;
        for (std::size_t j = 0; j < g.columns; ++j) {
            const Run& r = runs[g.column + j];
            for (std::size_t c = 0; c < kChannels; ++c) {
                const std::size_t lane = j * kChannels + c;
                g.index[lane * kLaneBytes] =
                    static_cast<std::uint8_t>((r.first - runs[g.column].first) * kChannels + c);
                for (std::size_t k = 0; k < r.count; ++k) {
                    float* step = &plan.weights[g.weights + 2 * kGroupLanes * k];
                    step[lane] = r.weights[k];
                    step[kGroupLanes + lane] = -r.weights[k] * kLaneOffset;
                }
            }
        }
    }
    return plan;
}

#define VM_FACES_PERMUTE_TARGET "avx512f,avx512bw,avx512vl,avx512vbmi,fma"

// The pass across eight rows: rows[r][3x + c] = Σ weight × sample of channel c of row src[r] over column
// x's run, in order, from zero. Each row's window and sums stay in registers over the group's steps.
// The same windows of the eight rows `next` are fetched into the cache meanwhile: the processor's own
// prefetching stops at page boundaries, which a row crosses every few thousand bytes.
[[gnu::target(VM_FACES_PERMUTE_TARGET)]] void sum_across_permuted(const std::uint8_t* const* src,
                                                                  const std::uint8_t* const* next,
                                                                  std::size_t values, const Groups& plan,
                                                                  float* const* rows) {
    constexpr __mmask64 kLowBytes = 0x1111111111111111ULL;
    const __m512i step = _mm512_set1_epi32(static_cast<int>(kChannels));
    const auto window_mask = [](std::size_t left) {
        return left >= kWindowHalf ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
    };
    for (const Group& g : plan.groups) {
        // Bytes past the row's end are read as 0; only lanes that weigh 0 reach them.
        const std::size_t left = values - g.window;
        const __mmask64 low = window_mask(left),
                        high = window_mask(left > kWindowHalf ? left - kWindowHalf : 0);
        for (std::size_t r = 0; r < kPermutedRows; ++r) {
            _mm_prefetch(reinterpret_cast<const char*>(next[r] + g.window), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(next[r] + g.window + kWindowHalf), _MM_HINT_T0);
        }
        __m512i lo[kPermutedRows], hi[kPermutedRows];
        __m512 sum[kPermutedRows];
        [&]<std::size_t... R>(std::index_sequence<R...>) __attribute__((target(VM_FACES_PERMUTE_TARGET))) {
            ((lo[R] = _mm512_maskz_loadu_epi8(low, src[R] + g.window),
              hi[R] = _mm512_maskz_loadu_epi8(high, src[R] + g.window + kWindowHalf),
              sum[R] = _mm512_setzero_ps()),
             ...);
            __m512i index = _mm512_load_si512(g.index.data());
            const float* w = plan.weights.data() + g.weights;
            for (std::size_t k = 0; k < g.steps; ++k, w += 2 * kGroupLanes) {
                const __m512 weight = _mm512_loadu_ps(w), offset = _mm512_loadu_ps(w + kGroupLanes);
                ((sum[R] = _mm512_add_ps(sum[R],
                                         _mm512_fmadd_ps(_mm512_castsi512_ps(_mm512_mask2_permutex2var_epi8(
                                                             lo[R], index, kLowBytes, hi[R])),
                                                         weight, offset))),
                 ...);
                index = _mm512_add_epi32(index, step);
            }
            const auto keep = static_cast<__mmask16>((1U << (g.columns * kChannels)) - 1);
            (_mm512_mask_storeu_ps(rows[R] + g.column * kChannels, keep, sum[R]), ...);
        }
        (std::make_index_sequence<kPermutedRows>{});
    }
}

// The pass down: out[x] = Σ weights[k] × rows[k][x] over k in order, from zero, for x < n.
[[gnu::target("avx2")]] void sum_down(const float* const* rows, const float* weights, std::size_t count,
                                      std::size_t n, float* out) {
    if (count == 0) {
        std::fill_n(out, n, 0.0F);
        return;
    }
    std::size_t x = 0;
    for (; x + kWide <= n; x += kWide) {
        // The sums start from the first products, which equal zero plus them.
        V8 a0, a1, a2, a3, v;
        {
            const float* in = rows[0] + x;
            const float w = weights[0];
            std::memcpy(&v, in, sizeof v);
            a0 = v * w;
            std::memcpy(&v, in + kRows, sizeof v);
            a1 = v * w;
            std::memcpy(&v, in + 2 * kRows, sizeof v);
            a2 = v * w;
            std::memcpy(&v, in + 3 * kRows, sizeof v);
            a3 = v * w;
        }
        for (std::size_t k = 1; k < count; ++k) {
            const float* in = rows[k] + x;
            const float w = weights[k];
            std::memcpy(&v, in, sizeof v);
            a0 = a0 + v * w;
            std::memcpy(&v, in + kRows, sizeof v);
            a1 = a1 + v * w;
            std::memcpy(&v, in + 2 * kRows, sizeof v);
            a2 = a2 + v * w;
            std::memcpy(&v, in + 3 * kRows, sizeof v);
            a3 = a3 + v * w;
        }
        std::memcpy(out + x, &a0, sizeof a0);
        std::memcpy(out + x + kRows, &a1, sizeof a1);
        std::memcpy(out + x + 2 * kRows, &a2, sizeof a2);
        std::memcpy(out + x + 3 * kRows, &a3, sizeof a3);
    }
    for (; x < n; ++x) {
        float sum = 0.0F;
        for (std::size_t k = 0; k < count; ++k) sum += weights[k] * rows[k][x];
        out[x] = sum;
    }
}

#endif

// How many rows each output row's taps reach down to, for the ring of rows resampled across.
std::size_t deepest(std::span<const Tap> down) {
    std::size_t depth = 1;
    for (const Tap& t : down) depth = std::max(depth, t.weights.size());
    return depth;
}

// A tap cut to a picture side of `length` samples: a tap that starts inside starts its run; one that
// starts outside has nothing inside.
Run cut(const Tap& t, std::uint64_t length) {
    const std::size_t first = std::min<std::uint64_t>(t.first, length);
    const std::size_t end =
        std::max<std::size_t>(first, std::min<std::uint64_t>(t.first + t.weights.size(), length));
    return {first, end - first, t.weights.data()};
}

// Rows resampled across wait in a ring for the pass down, resampled as far as the current output row's
// taps reach. The taps move down monotonically, so with room for the longest tap and the other rows of
// a group resampled together, no row is overwritten while a later output row needs it.

#if VM_FACES_HAS_AVX2_PATH
// Eight rows at a time, one per vector lane, into planar rows of floats; then the pass down, eight
// columns at a time.
[[gnu::target("avx2")]] void resample_eights(std::span<const std::uint8_t> pixels, std::uint32_t height,
                                             std::size_t values, std::span<const Run> runs,
                                             std::span<const Tap> down, float* const* planes,
                                             std::size_t stride) {
    const std::size_t columns = runs.size();
    const std::size_t depth = deepest(down);
    const std::size_t slots = depth + kRows - 1;
    std::vector<float> ring(slots * kChannels * columns);
    const auto ring_row = [&](std::size_t row, std::size_t c) {
        return &ring[((row % slots) * kChannels + c) * columns];
    };
    std::vector<std::uint8_t> lanes(values * kRows);
    std::vector<const float*> taken(depth);
    std::size_t resampled = 0;  // rows resampled across so far, a multiple of eight
    for (std::size_t y = 0; y < down.size(); ++y) {
        const Run run = cut(down[y], height);
        for (; resampled < run.first + run.count; resampled += kRows) {
            const std::uint8_t* rows[kRows];
            const std::uint8_t* next[kRows];
            float* into[kChannels * kRows];
            const auto row = [&](std::size_t r) {
                return pixels.data() + std::min<std::size_t>(r, height - 1) * values;
            };
            for (std::size_t r = 0; r < kRows; ++r) {
                // Past the last row the group repeats it; those sums are never read.
                rows[r] = row(resampled + r);
                next[r] = row(resampled + kRows + r);
                for (std::size_t c = 0; c < kChannels; ++c) into[c * kRows + r] = ring_row(resampled + r, c);
            }
            interleave(rows, values, lanes.data());
            sum_across_eight(lanes.data(), runs.data(), columns, into, next, values);
        }
        for (std::size_t c = 0; c < kChannels; ++c) {
            for (std::size_t k = 0; k < run.count; ++k) taken[k] = ring_row(run.first + k, c);
            sum_down(taken.data(), run.weights, run.count, columns, planes[c] + y * stride);
        }
    }
}
#endif

#if VM_FACES_HAS_AVX2_PATH
// out[c][x] = mixed[3x + c] for x < columns, sixteen columns from three vectors at a time.
[[gnu::target(VM_FACES_PERMUTE_TARGET)]] void split(const float* mixed, std::size_t columns,
                                                    float* const* out) {
    // Channel c of sixteen columns: the first permute takes the values of the first two vectors (below
    // 32), the second keeps those and adds the rest from the third (16 and above).
    alignas(kWindowHalf) static constexpr std::int32_t kFirst[kChannels][kGroupLanes] = {
        {0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 0, 0, 0, 0, 0},
        {1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31, 0, 0, 0, 0, 0},
        {2, 5, 8, 11, 14, 17, 20, 23, 26, 29, 0, 0, 0, 0, 0, 0}};
    alignas(kWindowHalf) static constexpr std::int32_t kSecond[kChannels][kGroupLanes] = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 17, 20, 23, 26, 29},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 18, 21, 24, 27, 30},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 19, 22, 25, 28, 31}};
    std::size_t x = 0;
    for (; x + kGroupLanes <= columns; x += kGroupLanes) {
        const float* in = mixed + x * kChannels;
        const __m512 v0 = _mm512_loadu_ps(in), v1 = _mm512_loadu_ps(in + kGroupLanes),
                     v2 = _mm512_loadu_ps(in + 2 * kGroupLanes);
        for (std::size_t c = 0; c < kChannels; ++c) {
            const __m512 a = _mm512_permutex2var_ps(v0, _mm512_load_si512(kFirst[c]), v1);
            _mm512_storeu_ps(out[c] + x, _mm512_permutex2var_ps(a, _mm512_load_si512(kSecond[c]), v2));
        }
    }
    for (; x < columns; ++x)
        for (std::size_t c = 0; c < kChannels; ++c) out[c][x] = mixed[x * kChannels + c];
}

// Eight rows at a time by permutes into rows of interleaved channels, then the pass down over those
// rows and each output row split into the planes.
[[gnu::target(VM_FACES_PERMUTE_TARGET)]] void resample_permuted(std::span<const std::uint8_t> pixels,
                                                                std::uint32_t height, std::size_t values,
                                                                std::size_t columns, const Groups& plan,
                                                                std::span<const Tap> down,
                                                                float* const* planes, std::size_t stride) {
    const std::size_t wide = columns * kChannels;
    const std::size_t depth = deepest(down);
    const std::size_t slots = depth + kPermutedRows - 1;
    // The ring and the output row come from the runtime's keep, so a steady caller touches no fresh
    // pages; every value is written before it is read.
    std::vector<float> ring = net::buffers::take(slots * wide + wide);
    float* mixed = ring.data() + slots * wide;
    const auto ring_row = [&](std::size_t row) { return ring.data() + (row % slots) * wide; };
    std::vector<const float*> taken(depth);
    std::size_t resampled = 0;  // rows resampled across so far, a multiple of eight
    for (std::size_t y = 0; y < down.size(); ++y) {
        const Run run = cut(down[y], height);
        for (; resampled < run.first + run.count; resampled += kPermutedRows) {
            const std::uint8_t* rows[kPermutedRows];
            const std::uint8_t* next[kPermutedRows];
            float* into[kPermutedRows];
            const auto row = [&](std::size_t r) {
                return pixels.data() + std::min<std::size_t>(r, height - 1) * values;
            };
            for (std::size_t r = 0; r < kPermutedRows; ++r) {
                // Past the last row the group repeats it; those sums are never read.
                rows[r] = row(resampled + r);
                next[r] = row(resampled + kPermutedRows + r);
                into[r] = ring_row(resampled + r);
            }
            sum_across_permuted(rows, next, values, plan, into);
        }
        for (std::size_t k = 0; k < run.count; ++k) taken[k] = ring_row(run.first + k);
        sum_down(taken.data(), run.weights, run.count, wide, mixed);
        float* const out[kChannels] = {planes[0] + y * stride, planes[1] + y * stride,
                                       planes[2] + y * stride};
        split(mixed, columns, out);
    }
    net::buffers::give(std::move(ring));
}
#endif

// One row at a time, a pixel's three channels in the lanes of one vector (the fourth lane is read from
// the next value and never stored).
void resample_rows(std::span<const std::uint8_t> pixels, std::uint32_t height, std::size_t values,
                   std::span<const Run> runs, std::span<const Tap> down, float* const* planes,
                   std::size_t stride) {
    const std::size_t columns = runs.size();
    const std::size_t depth = deepest(down);
    const std::size_t slots = depth;
    std::vector<V4> ring(slots * columns);
    std::vector<float> floats(values + 1, 0.0F);  // a row as floats and a spare value
    std::vector<V4> sums(columns);
    std::size_t resampled = 0;
    for (std::size_t y = 0; y < down.size(); ++y) {
        const Run run = cut(down[y], height);
        for (; resampled < run.first + run.count; ++resampled) {
            const std::uint8_t* src = pixels.data() + resampled * values;
            for (std::size_t i = 0; i < values; ++i) floats[i] = static_cast<float>(src[i]);
            V4* dst = &ring[(resampled % slots) * columns];
            for (std::size_t x = 0; x < columns; ++x) {
                const float* in = &floats[runs[x].first * kChannels];
                V4 sum{}, pixel;
                for (std::size_t k = 0; k < runs[x].count; ++k) {
                    std::memcpy(&pixel, in + k * kChannels, sizeof pixel);
                    sum += runs[x].weights[k] * pixel;
                }
                dst[x] = sum;
            }
        }
        std::fill(sums.begin(), sums.end(), V4{});
        for (std::size_t k = 0; k < run.count; ++k) {
            const V4* in = &ring[((run.first + k) % slots) * columns];
            for (std::size_t x = 0; x < columns; ++x) sums[x] += run.weights[k] * in[x];
        }
        for (std::size_t c = 0; c < kChannels; ++c)
            for (std::size_t x = 0; x < columns; ++x) planes[c][y * stride + x] = sums[x][c];
    }
}

}  // namespace

void resample(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
              std::span<const Tap> across, std::span<const Tap> down, const PlanesOut& out, Kernels kernels) {
    const std::size_t columns = across.size();
    float* const planes[kChannels] = {out.red, out.green, out.blue};
    if (width == 0 || height == 0) {  // every tap is outside: every sum is 0
        for (float* plane : planes)
            for (std::size_t y = 0; y < down.size(); ++y) std::fill_n(plane + y * out.stride, columns, 0.0F);
        return;
    }
    const std::size_t values = std::size_t{width} * kChannels;
    std::vector<Run> runs(columns);
    for (std::size_t x = 0; x < columns; ++x) runs[x] = cut(across[x], width);
    for (std::size_t y = 1; y < down.size(); ++y) {
        const Run a = cut(down[y - 1], height), b = cut(down[y], height);
        assert(b.first >= a.first && b.first + b.count >= a.first + a.count);
    }
#if VM_FACES_HAS_AVX2_PATH
    if (kernels == Kernels::Fastest && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("fma")) {
        Groups plan = plan_groups(runs);
        if (!plan.groups.empty()) {
            resample_permuted(pixels, height, values, columns, plan, down, planes, out.stride);
            net::buffers::give(std::move(plan.weights));
            return;
        }
    }
    if (kernels != Kernels::Portable && __builtin_cpu_supports("avx2"))
        return resample_eights(pixels, height, values, runs, down, planes, out.stride);
#else
    (void)kernels;
#endif
    resample_rows(pixels, height, values, runs, down, planes, out.stride);
}

}  // namespace vm::faces::yunet

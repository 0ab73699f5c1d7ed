#include "dab_row.hpp"

#include <algorithm>
#include <base/wide_copy.hpp>
#include <cfloat>

// On x86-64 with GCC a second copy works eight pixels at a time with AVX2, chosen
// when the processor has it. Its products and sums are those of the pixel-by-pixel rule, in the same order
// (no contraction), and a group of pixels it cannot settle so goes pixel by pixel: both copies give the same
// coverage.
#if VM_WIDE_COPY
#include <immintrin.h>
#endif

namespace vm::pipeline::masks::detail {
namespace {

// The pixel rule: pixel x, its coverage c and its value in the plane below (when there is one).
inline void paint_pixel(const DabRow& d, std::size_t x, float& c, const float* below) {
    // Coverage never passes the density, and a pixel already there keeps it whatever a dab adds.
    if (c >= d.density || (below && *below >= d.density)) return;
    const double dx = static_cast<double>(x) + 0.5 - d.cx;
    const auto f = dab_weight(d, dx, dx * dx + d.dy2);
    if (f) c = std::min(c + (1.0f - c) * *f * d.flow, d.density);
}

// The first column from x up to x1 whose value's being at `level` or above is `at`.
std::size_t first_narrow(const float* row, std::size_t x, std::size_t x1, float level, bool at) {
    while (x < x1 && (row[x] >= level) != at) ++x;
    return x;
}

void paint_narrow(const DabRow& d, std::size_t x0, std::size_t x1, float* cover, const float* above) {
    for (std::size_t i = 0; i < x1 - x0; ++i) paint_pixel(d, x0 + i, cover[i], above ? above + i : nullptr);
}

#if VM_WIDE_COPY
constexpr std::size_t kLanes = 8;
constexpr int kAllLanes = 0xFF;

// The low halves of four 64-bit lane masks: the same lanes as 32-bit masks.
[[gnu::target("arch=x86-64-v3")]] inline __m128 narrow_mask(__m256d m) {
    const __m256 s = _mm256_castpd_ps(m);
    return _mm_shuffle_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1), _MM_SHUFFLE(2, 0, 2, 0));
}

// The dab's numbers: four lanes of each double, eight of each float.
struct WideDab {
    __m256 density, flow, one, zero, two, three, hard, span;
    __m256d cx, dy2, outside2, core2, radius, below_root, above_root, tiny, largest, centre, steps;
};

// Four pixels from column x as the dab sees them, as 32-bit lane masks: outside the disc, in the hard
// core, in the fall with a distance the square root settles; and that distance's nearest float.
struct Quad {
    __m128 outside, core, settled, distance;
};

[[gnu::target("arch=x86-64-v3"), gnu::always_inline]] inline Quad quad(const WideDab& k, std::size_t x) {
    const __m256d xs = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(x)), k.steps);
    const __m256d dx = _mm256_sub_pd(_mm256_add_pd(xs, k.centre), k.cx);
    const __m256d d2 = _mm256_add_pd(_mm256_mul_pd(dx, dx), k.dy2);
    const __m256d out = _mm256_cmp_pd(d2, k.outside2, _CMP_GT_OQ);
    const __m256d core = _mm256_cmp_pd(d2, k.core2, _CMP_LT_OQ);
    const __m256d q = _mm256_sqrt_pd(d2);
    const __m256d lo = _mm256_mul_pd(q, k.below_root), hi = _mm256_mul_pd(q, k.above_root);
    const __m256d normal =
        _mm256_and_pd(_mm256_cmp_pd(d2, k.tiny, _CMP_GE_OQ), _mm256_cmp_pd(q, k.largest, _CMP_LE_OQ));
    const __m256d far = _mm256_and_pd(normal, _mm256_cmp_pd(lo, k.radius, _CMP_GT_OQ));
    const __m128 settled =
        _mm_and_ps(narrow_mask(_mm256_and_pd(normal, _mm256_cmp_pd(hi, k.radius, _CMP_LE_OQ))),
                   _mm_cmp_ps(_mm256_cvtpd_ps(lo), _mm256_cvtpd_ps(hi), _CMP_EQ_OQ));
    return {narrow_mask(_mm256_or_pd(out, far)), narrow_mask(core), settled, _mm256_cvtpd_ps(q)};
}

// The pixels x0 + i … x0 + i + lanes − 1 (lanes at most eight): those the square root settles at once,
// else each by the pixel rule.
template <bool kWhole>
[[gnu::target("arch=x86-64-v3"), gnu::always_inline]] inline void paint_group(const WideDab& k,
                                                                              const DabRow& d, std::size_t x0,
                                                                              std::size_t i,
                                                                              std::size_t lanes, float* cover,
                                                                              const float* above) {
    // A group short of eight lanes reads and writes only its own: the lanes past it count as passed over.
    const __m256i in_group = kWhole ? _mm256_set1_epi32(-1)
                                    : _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(lanes)),
                                                         _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256 c = kWhole ? _mm256_loadu_ps(cover + i) : _mm256_maskload_ps(cover + i, in_group);
    __m256 skip = _mm256_cmp_ps(c, k.density, _CMP_GE_OQ);
    if (!kWhole) skip = _mm256_or_ps(skip, _mm256_castsi256_ps(~in_group));
    if (above) {
        const __m256 a = kWhole ? _mm256_loadu_ps(above + i) : _mm256_maskload_ps(above + i, in_group);
        skip = _mm256_or_ps(skip, _mm256_cmp_ps(a, k.density, _CMP_GE_OQ));
    }
    if (_mm256_movemask_ps(skip) == kAllLanes) return;
    const Quad lo = quad(k, x0 + i), hi = quad(k, x0 + i + kLanes / 2);
    // Lanes left as they are: passed over or outside the disc.
    const __m256 gone = _mm256_or_ps(skip, _mm256_set_m128(hi.outside, lo.outside));
    const __m256 core = _mm256_set_m128(hi.core, lo.core);
    // A lane in the fall whose distance the square root does not settle takes the pixel rule, and so does
    // the whole group.
    if ((_mm256_movemask_ps(gone) | _mm256_movemask_ps(core) |
         _mm256_movemask_ps(_mm256_set_m128(hi.settled, lo.settled))) != kAllLanes) {
        for (std::size_t l = 0; l < lanes; ++l)
            paint_pixel(d, x0 + i + l, cover[i + l], above ? above + i + l : nullptr);
        return;
    }
    const __m256 df = _mm256_set_m128(hi.distance, lo.distance);
    const __m256 r = _mm256_div_ps(_mm256_sub_ps(df, k.hard), k.span);
    const __m256 t = _mm256_blendv_ps(k.zero, _mm256_blendv_ps(k.one, r, _mm256_cmp_ps(r, k.one, _CMP_LT_OQ)),
                                      _mm256_cmp_ps(r, k.zero, _CMP_GT_OQ));
    const __m256 fall = _mm256_sub_ps(
        k.one, _mm256_mul_ps(_mm256_mul_ps(t, t), _mm256_sub_ps(k.three, _mm256_mul_ps(k.two, t))));
    const __m256 full = _mm256_or_ps(core, _mm256_cmp_ps(df, k.hard, _CMP_LE_OQ));
    const __m256 f = _mm256_blendv_ps(fall, k.one, full);
    __m256 painted = _mm256_add_ps(c, _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(k.one, c), f), k.flow));
    painted = _mm256_blendv_ps(painted, k.density, _mm256_cmp_ps(k.density, painted, _CMP_LT_OQ));
    if (kWhole)
        _mm256_storeu_ps(cover + i, _mm256_blendv_ps(painted, c, gone));
    else
        _mm256_maskstore_ps(cover + i, in_group, _mm256_blendv_ps(painted, c, gone));
}

[[gnu::target("arch=x86-64-v3")]] void paint_wide(const DabRow& d, std::size_t x0, std::size_t x1,
                                                  float* cover, const float* above) {
    const WideDab k{_mm256_set1_ps(d.density),
                    _mm256_set1_ps(d.flow),
                    _mm256_set1_ps(1.0f),
                    _mm256_setzero_ps(),
                    _mm256_set1_ps(2.0f),
                    _mm256_set1_ps(3.0f),
                    _mm256_set1_ps(d.hard),
                    _mm256_set1_ps(d.rim - d.hard),
                    _mm256_set1_pd(d.cx),
                    _mm256_set1_pd(d.dy2),
                    _mm256_set1_pd(d.outside2),
                    _mm256_set1_pd(d.core2),
                    _mm256_set1_pd(d.radius),
                    _mm256_set1_pd(1.0 - kRootSlack),
                    _mm256_set1_pd(1.0 + kRootSlack),
                    _mm256_set1_pd(kTinySquare),
                    _mm256_set1_pd(DBL_MAX),
                    _mm256_set1_pd(0.5),
                    _mm256_setr_pd(0.0, 1.0, 2.0, 3.0)};
    const std::size_t n = x1 - x0;
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) paint_group<true>(k, d, x0, i, kLanes, cover, above);
    if (i < n) paint_group<false>(k, d, x0, i, n - i, cover, above);
}

constexpr std::size_t kSearchLanes = 8;
constexpr int kAllSearchLanes = 0xFF;

[[gnu::target("arch=x86-64-v3")]] std::size_t first_wide(const float* row, std::size_t x, std::size_t x1,
                                                         float level, bool at) {
    const __m256 l = _mm256_set1_ps(level);
    for (; x + kSearchLanes <= x1; x += kSearchLanes) {
        int hits = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(row + x), l, _CMP_GE_OQ));
        if (!at) hits = ~hits & kAllSearchLanes;
        if (hits != 0) return x + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
    }
    return first_narrow(row, x, x1, level, at);
}

#endif

// Whether this process uses the wide copy; chosen once from the processor.
base::WideCopy& wide() noexcept {
    static base::WideCopy copy;
    return copy;
}

}  // namespace

void paint_dab_row(const DabRow& d, std::size_t x0, std::size_t x1, float* cover, const float* above) {
    if (x1 <= x0) return;
#if VM_WIDE_COPY
    if (wide().on()) return paint_wide(d, x0, x1, cover, above);
#endif
    paint_narrow(d, x0, x1, cover, above);
}

std::size_t first_at(const float* row, std::size_t x, std::size_t x1, float level) {
#if VM_WIDE_COPY
    if (wide().on()) return first_wide(row, x, x1, level, true);
#endif
    return first_narrow(row, x, x1, level, true);
}

std::size_t first_below(const float* row, std::size_t x, std::size_t x1, float level) {
#if VM_WIDE_COPY
    if (wide().on()) return first_wide(row, x, x1, level, false);
#endif
    return first_narrow(row, x, x1, level, false);
}

bool wide_dabs_available() noexcept {
    return base::wide_copy_available();
}

bool use_wide_dabs(bool on) noexcept {
    return wide().use(on);
}

}  // namespace vm::pipeline::masks::detail

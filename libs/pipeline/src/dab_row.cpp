#include "dab_row.hpp"

#include <algorithm>
#include <atomic>
#include <cfloat>

// On x86-64 with GCC a second copy works four pixels at a time with AVX2, chosen when the processor has
// it. Its products and sums are those of the pixel-by-pixel rule, in the same order (no contraction), and
// a group of pixels it cannot settle so goes pixel by pixel: both copies give the same coverage.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VM_DAB_WIDE_COPY 1
#else
#define VM_DAB_WIDE_COPY 0
#endif
#if VM_DAB_WIDE_COPY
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

void paint_narrow(const DabRow& d, std::size_t x0, std::size_t x1, float* cover, const float* above) {
    for (std::size_t i = 0; i < x1 - x0; ++i) paint_pixel(d, x0 + i, cover[i], above ? above + i : nullptr);
}

#if VM_DAB_WIDE_COPY
constexpr std::size_t kLanes = 4;

// The low halves of four 64-bit lane masks: the same lanes as 32-bit masks.
[[gnu::target("arch=x86-64-v3")]] inline __m128 narrow_mask(__m256d m) {
    const __m256 s = _mm256_castpd_ps(m);
    return _mm_shuffle_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1), _MM_SHUFFLE(2, 0, 2, 0));
}

[[gnu::target("arch=x86-64-v3")]] void paint_wide(const DabRow& d, std::size_t x0, std::size_t x1,
                                                  float* cover, const float* above) {
    const __m128 density = _mm_set1_ps(d.density), flow = _mm_set1_ps(d.flow), one = _mm_set1_ps(1.0f),
                 zero = _mm_setzero_ps(), two = _mm_set1_ps(2.0f), three = _mm_set1_ps(3.0f),
                 hard = _mm_set1_ps(d.hard), span = _mm_set1_ps(d.rim - d.hard);
    const __m256d cx = _mm256_set1_pd(d.cx), dy2 = _mm256_set1_pd(d.dy2),
                  outside2 = _mm256_set1_pd(d.outside2), core2 = _mm256_set1_pd(d.core2),
                  radius = _mm256_set1_pd(d.radius), below_root = _mm256_set1_pd(1.0 - kRootSlack),
                  above_root = _mm256_set1_pd(1.0 + kRootSlack), tiny = _mm256_set1_pd(kTinySquare),
                  largest = _mm256_set1_pd(DBL_MAX), centre = _mm256_set1_pd(0.5),
                  steps = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    const std::size_t n = x1 - x0;
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        __m128 c = _mm_loadu_ps(cover + i);
        __m128 skip = _mm_cmp_ps(c, density, _CMP_GE_OQ);
        if (above) skip = _mm_or_ps(skip, _mm_cmp_ps(_mm_loadu_ps(above + i), density, _CMP_GE_OQ));
        const int skipped = _mm_movemask_ps(skip);
        if (skipped == 0xF) continue;
        const __m256d x = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(x0 + i)), steps);
        const __m256d dx = _mm256_sub_pd(_mm256_add_pd(x, centre), cx);
        const __m256d d2 = _mm256_add_pd(_mm256_mul_pd(dx, dx), dy2);
        const __m256d out = _mm256_cmp_pd(d2, outside2, _CMP_GT_OQ);
        const __m256d core = _mm256_cmp_pd(d2, core2, _CMP_LT_OQ);
        const __m256d q = _mm256_sqrt_pd(d2);
        const __m256d lo = _mm256_mul_pd(q, below_root), hi = _mm256_mul_pd(q, above_root);
        const __m256d normal =
            _mm256_and_pd(_mm256_cmp_pd(d2, tiny, _CMP_GE_OQ), _mm256_cmp_pd(q, largest, _CMP_LE_OQ));
        const __m256d far = _mm256_and_pd(normal, _mm256_cmp_pd(lo, radius, _CMP_GT_OQ));
        const __m128 lo_f = _mm256_cvtpd_ps(lo), hi_f = _mm256_cvtpd_ps(hi);
        const __m128 settled =
            _mm_and_ps(narrow_mask(_mm256_and_pd(normal, _mm256_cmp_pd(hi, radius, _CMP_LE_OQ))),
                       _mm_cmp_ps(lo_f, hi_f, _CMP_EQ_OQ));
        // Lanes painted here: neither passed over nor outside the disc.
        const __m128 gone = _mm_or_ps(skip, narrow_mask(_mm256_or_pd(out, far)));
        const __m128 core_f = narrow_mask(core);
        // A lane in the fall whose distance the square root does not settle takes the pixel rule, and so
        // does the whole group.
        const int unsettled =
            ~(_mm_movemask_ps(gone) | _mm_movemask_ps(core_f) | _mm_movemask_ps(settled)) & 0xF;
        if (unsettled != 0) {
            for (std::size_t k = 0; k < kLanes; ++k)
                paint_pixel(d, x0 + i + k, cover[i + k], above ? above + i + k : nullptr);
            continue;
        }
        const __m128 df = _mm256_cvtpd_ps(q);
        const __m128 r = _mm_div_ps(_mm_sub_ps(df, hard), span);
        const __m128 t = _mm_blendv_ps(zero, _mm_blendv_ps(one, r, _mm_cmp_ps(r, one, _CMP_LT_OQ)),
                                       _mm_cmp_ps(r, zero, _CMP_GT_OQ));
        const __m128 fall =
            _mm_sub_ps(one, _mm_mul_ps(_mm_mul_ps(t, t), _mm_sub_ps(three, _mm_mul_ps(two, t))));
        const __m128 full = _mm_or_ps(core_f, _mm_cmp_ps(df, hard, _CMP_LE_OQ));
        const __m128 f = _mm_blendv_ps(fall, one, full);
        __m128 painted = _mm_add_ps(c, _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(one, c), f), flow));
        painted = _mm_blendv_ps(painted, density, _mm_cmp_ps(density, painted, _CMP_LT_OQ));
        c = _mm_blendv_ps(painted, c, gone);
        _mm_storeu_ps(cover + i, c);
    }
    for (; i < n; ++i) paint_pixel(d, x0 + i, cover[i], above ? above + i : nullptr);
}

bool wide_default() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("x86-64-v3");
}
#else
bool wide_default() noexcept {
    return false;
}
#endif

std::atomic<bool>& wide_flag() noexcept {
    static std::atomic<bool> flag{wide_default()};
    return flag;
}

}  // namespace

void paint_dab_row(const DabRow& d, std::size_t x0, std::size_t x1, float* cover, const float* above) {
    if (x1 <= x0) return;
#if VM_DAB_WIDE_COPY
    if (wide_flag().load(std::memory_order_relaxed)) return paint_wide(d, x0, x1, cover, above);
#endif
    paint_narrow(d, x0, x1, cover, above);
}

bool wide_dabs_available() noexcept {
    return wide_default();
}

bool use_wide_dabs(bool wide) noexcept {
    return wide_flag().exchange(wide && wide_default(), std::memory_order_relaxed);
}

}  // namespace vm::pipeline::masks::detail

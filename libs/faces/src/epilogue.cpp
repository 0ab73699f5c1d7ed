#include "epilogue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "avx2_copy.hpp"

namespace vm::faces::net::kernels {

namespace {

// Values per stretch of the output pass: every stage of a stretch runs while it stays in the first-level
// cache.
constexpr std::size_t kStretch = 1024;
constexpr std::uint32_t kExponentBits = 0x7f80'0000;

// All bits set when v is infinite or not a number (every exponent bit set), else 0; the loops OR these
// together, which vectorises to a compare and an OR.
[[gnu::always_inline]] inline std::uint32_t non_finite(float v) {
    return (std::bit_cast<std::uint32_t>(v) & kExponentBits) == kExponentBits ? ~0U : 0U;
}

// Each stage writes its values and notes in the same loop whether one of them is not finite; the first
// step (kFirst) also notes it of the values it reads, the convolution's own, into `in`.
[[gnu::always_inline]] inline std::uint32_t check(const float* __restrict v, std::size_t n) {
    std::uint32_t bad = 0;
#pragma GCC unroll 4
    for (std::size_t t = 0; t < n; ++t) bad |= non_finite(v[t]);
    return bad;
}

template <bool kFirst>
[[gnu::always_inline]] inline std::uint32_t affine(float* __restrict v, std::size_t n, float a, float b,
                                                   std::uint32_t& in) {
    std::uint32_t bad = 0, before = 0;
#pragma GCC unroll 4
    for (std::size_t t = 0; t < n; ++t) {
        if constexpr (kFirst) before |= non_finite(v[t]);
        const float p = v[t] * a;
        const float r = p + b;
        v[t] = r;
        bad |= non_finite(r);
    }
    in |= before;
    return bad;
}

template <bool kFirst>
[[gnu::always_inline]] inline std::uint32_t relu(float* __restrict v, std::size_t n, std::uint32_t& in) {
    std::uint32_t bad = 0, before = 0;
#pragma GCC unroll 4
    for (std::size_t t = 0; t < n; ++t) {
        if constexpr (kFirst) before |= non_finite(v[t]);
        const float r = v[t] > 0.0f ? v[t] : 0.0f;
        v[t] = r;
        bad |= non_finite(r);
    }
    in |= before;
    return bad;
}

template <bool kFirst>
[[gnu::always_inline]] inline std::uint32_t slope(float* __restrict v, std::size_t n, float a,
                                                  std::uint32_t& in) {
    std::uint32_t bad = 0, before = 0;
#pragma GCC unroll 4
    for (std::size_t t = 0; t < n; ++t) {
        if constexpr (kFirst) before |= non_finite(v[t]);
        const float r = v[t] < 0.0f ? a * v[t] : v[t];
        v[t] = r;
        bad |= non_finite(r);
    }
    in |= before;
    return bad;
}

template <bool kFirst>
[[gnu::always_inline]] inline std::uint32_t sum(float* __restrict v, const float* __restrict o, std::size_t n,
                                                std::uint32_t& in) {
    std::uint32_t bad = 0, before = 0;
#pragma GCC unroll 4
    for (std::size_t t = 0; t < n; ++t) {
        if constexpr (kFirst) before |= non_finite(v[t]);
        const float r = v[t] + o[t];
        v[t] = r;
        bad |= non_finite(r);
    }
    in |= before;
    return bad;
}

// One step over n values at flat output index `at` of `channel`.
template <bool kFirst>
[[gnu::always_inline]] inline std::uint32_t apply(const Step& s, float* v, std::size_t n,
                                                  std::uint64_t channel, std::uint64_t at,
                                                  std::uint32_t& in) {
    switch (s.kind) {
        case Step::Kind::Affine:
            return affine<kFirst>(v, n, s.scale[channel], s.shift[channel], in);
        case Step::Kind::Relu:
            return relu<kFirst>(v, n, in);
        case Step::Kind::Slope:
            return slope<kFirst>(v, n, s.scale.size() == 1 ? s.scale[0] : s.scale[channel], in);
        case Step::Kind::Sum:
            return sum<kFirst>(v, s.other + at, n, in);
    }
    return 0;
}

}  // namespace

Result<void> Failures::verdict(std::span<const Step> steps) const {
    if (stage[0]) return shape_err("Conv produced non-finite values");
    for (std::size_t k = 0; k < steps.size() && k + 1 < stage.size(); ++k) {
        if (stage[k + 1]) return shape_err(fmt::format("{} produced non-finite values", steps[k].op));
    }
    return {};
}

VM_FACES_AVX2_COPY void finish(std::span<float> values, std::uint64_t channel, std::uint64_t offset,
                               std::span<const Step> steps, Failures& failures) {
    const std::size_t count = std::min(steps.size(), failures.stage.size() - 1);
    for (std::size_t from = 0; from < values.size(); from += kStretch) {
        float* v = values.data() + from;
        const std::size_t n = std::min(kStretch, values.size() - from);
        // The convolution's values: checked alone, or by the first step as it reads them.
        std::uint32_t convolved = count == 0 ? check(v, n) : 0;
        for (std::size_t k = 0; k < count; ++k) {
            const Step& s = steps[k];
            std::uint32_t in = 0;  // the values before the first step
            const std::uint32_t bad = k == 0 ? apply<true>(s, v, n, channel, offset + from, in)
                                             : apply<false>(s, v, n, channel, offset + from, in);
            if (k == 0) convolved = in;
            if (bad) failures.stage[k + 1] = true;
        }
        if (convolved) failures.stage[0] = true;
    }
}

}  // namespace vm::faces::net::kernels

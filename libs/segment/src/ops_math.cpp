/*
 * Element-wise arithmetic, activations, softmax, normalisation and embedding lookup on dense float
 * tensors. Operations read their inputs through raw pointers, fill a fresh buffer and wrap it with
 * the result shape, so inputs stay unchanged; shape mismatches come back as errors before any
 * output is computed. Apart from the embedding lookup, the work is split over the TBB pool, with
 * each index, run or row writing its own part of the buffer, so no locking is needed. Gelu and
 * softmax go through loops built for two instruction sets and chosen at run time, and the softmax
 * numerators also serve the attention code.
 */
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <segment/ops.hpp>

#include "ops_detail.hpp"
#include "ops_exp.hpp"

namespace vm::segment::ops {

using detail::exp_nonpositive;
using detail::make;
using detail::product;
using detail::shape_error;

namespace {

// Rows handed to one task of the pool.
constexpr std::size_t kMathRowsPerTask = 16;

// Calls f(i) once for each row below `rows`, concurrently and in no fixed order, so f may write
// only to what belongs to row i.
template <class F>
void for_rows(std::size_t rows, F&& f) {
    // The third argument is a grain size: a range of at most that many rows is not split further,
    // but the default partitioner may leave larger ones whole. Nothing may rely on the exact
    // length of a chunk.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, kMathRowsPerTask),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i) f(i);
                      });
}

// Values handed to one task of the pool by the element-wise operations.
constexpr std::size_t kValuesPerTask = std::size_t{1} << 16;

// f(i) for every index below n, in runs of kValuesPerTask on the pool.
template <class F>
void for_values(std::size_t n, F&& f) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kValuesPerTask),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i) f(i);
                      });
}

// f(first, count) for runs of kValuesPerTask indices below n, on the pool.
template <class F>
void for_runs(std::size_t n, F&& f) {
    // f must accept any count, since the runs need not all have the same length, and it is called
    // from several threads at once.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kValuesPerTask),
                      [&](const tbb::blocked_range<std::size_t>& r) { f(r.begin(), r.end() - r.begin()); });
}

// Applies f to each value on its own and keeps the shape. One f is shared by all tasks, so it must
// not change state.
template <class F>
Tensor map(const Tensor& x, F f) {
    Buffer v(x.elements());
    const float* src = x.values().data();
    for_values(v.size(), [&](std::size_t i) { v[i] = f(src[i]); });
    return make(x.shape(), std::move(v));
}

// Lines the shapes up at their last axes, treats missing leading axes as 1 and stretches axes of
// length 1. For example {2, 1, 3} with {4, 1} gives da = {2, 1, 3}, db = {1, 4, 1} and an output
// of {2, 4, 3}.
template <class F>
Result<Tensor> broadcast(const Tensor& a, const Tensor& b, F f) {
    const Shape& sa = a.shape();
    const Shape& sb = b.shape();
    const std::size_t r = std::max(sa.size(), sb.size());
    Shape out(r);
    std::vector<std::size_t> da(r, 1), db(r, 1);
    for (std::size_t i = 0; i < r; ++i) {
        da[i] = i + sa.size() >= r ? sa[i + sa.size() - r] : 1;
        db[i] = i + sb.size() >= r ? sb[i + sb.size() - r] : 1;
        if (da[i] != db[i] && da[i] != 1 && db[i] != 1) {
            return shape_error("cannot broadcast {} with {}", shape_text(sa), shape_text(sb));
        }
        out[i] = std::max(da[i], db[i]);
        // An axis of length 0 against one of length 1 must give 0, where the maximum above would
        // give 1 and make the output read from an empty input.
        if (da[i] == 0 || db[i] == 0) out[i] = 0;
    }
    Buffer v(product(out, 0, r));
    const float* pa = a.values().data();
    const float* pb = b.values().data();
    // Equal shapes need no strides. This return also takes two rank 0 tensors, which keeps r at 1
    // or more for the r - 1 indexing below.
    if (sa == sb) {
        for_values(v.size(), [&](std::size_t i) { v[i] = f(pa[i], pb[i]); });
        return make(std::move(out), std::move(v));
    }
    // Strides of each input over the output's axes, 0 where the input is stretched.
    std::vector<std::size_t> st_a(r, 0), st_b(r, 0);
    // Walks from the last axis outwards, with na and nb counting the values inside the current
    // axis. For {2, 1, 3} with {4, 1} the strides become st_a = {3, 0, 1} and st_b = {0, 1, 0}.
    for (std::size_t i = r, na = 1, nb = 1; i-- > 0;) {
        st_a[i] = da[i] == 1 ? 0 : na;
        st_b[i] = db[i] == 1 ? 0 : nb;
        na *= da[i];
        nb *= db[i];
    }
    // Runs of the innermost output axis, each task of the pool counting the outer axes like an odometer
    // from its first run.
    const std::size_t inner = out[r - 1];
    // If any output axis is 0 there are no runs, so the remainders taken by out[d] below never
    // divide by zero.
    const std::size_t runs = inner == 0 ? 0 : v.size() / inner;
    const std::size_t step_a = st_a[r - 1], step_b = st_b[r - 1];
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs, kMathRowsPerTask),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          std::vector<std::size_t> idx(r, 0);
                          std::size_t oa = 0, ob = 0;
                          // Decomposes the first run's number into outer indices, last outer axis
                          // first, because a task can start anywhere. With an output of {2, 4, 3},
                          // run 5 gives idx[1] = 5 % 4 = 1 and idx[0] = 1, hence oa = 3 and ob = 1
                          // with the strides above.
                          for (std::size_t d = r - 1, rest = range.begin(); d-- > 0;) {
                              idx[d] = rest % out[d];
                              rest /= out[d];
                              oa += idx[d] * st_a[d];
                              ob += idx[d] * st_b[d];
                          }
                          for (std::size_t run = range.begin(); run != range.end(); ++run) {
                              float* dst = v.data() + run * inner;
                              for (std::size_t k = 0; k < inner; ++k)
                                  dst[k] = f(pa[oa + k * step_a], pb[ob + k * step_b]);
                              // Advances the last outer axis by one. On overflow it takes back the
                              // whole axis from both offsets, resets the index and carries to the
                              // next axis out; otherwise it stops there.
                              for (std::size_t d = r - 1; d-- > 0;) {
                                  oa += st_a[d];
                                  ob += st_b[d];
                                  if (++idx[d] < out[d]) break;
                                  oa -= st_a[d] * out[d];
                                  ob -= st_b[d] * out[d];
                                  idx[d] = 0;
                              }
                          }
                      });
    return make(std::move(out), std::move(v));
}

}  // namespace

namespace {

// erfc(z) for z ≥ 0 (relative error about 1.2e-7 from the approximation, plus the rounding of single
// precision): t · e^(−z² + P(t)) with t = 1 / (1 + z / 2) and P the Chebyshev fit of degree 9 below.
constexpr float kErfcPoly[] = {-1.26551223f, 1.00002368f,  0.37409196f, 0.09678418f,  -0.18628806f,
                               0.27886807f,  -1.13520398f, 1.48851587f, -0.82215223f, 0.17087277f};

// The caller must pass z ≥ 0, as the fit covers only that side; gelu_value passes an absolute
// value and restores the sign itself.
inline float erfc_nonnegative(float z) {
    const float t = 1.0f / (1.0f + 0.5f * z);
    // Horner's rule from the highest coefficient down. The index is decremented inside the test,
    // so the unsigned counter ends after coefficient 0.
    float p = kErfcPoly[std::size(kErfcPoly) - 1];
    for (std::size_t i = std::size(kErfcPoly) - 1; i-- > 0;) p = p * t + kErfcPoly[i];
    return t * exp_nonpositive(p - z * z);
}

// Partial results kept side by side by the row reductions, so that they too run several values at once.
constexpr std::size_t kLanes = 8;

// The loops below are written kLanes values at a time and built twice, for AVX2 and for the baseline
// processor; both give the same values (no fused operations). The variant is chosen by a plain test of the
// processor rather than by the compiler's multi-target functions, whose resolvers run while the loader
// relocates a shared object, before a sanitizer's runtime (the libFuzzer tree's) is ready.
bool has_avx2() {
    // The processor is queried once, on the first call; initialisation of a local static is
    // thread-safe, so pool tasks may race to get here.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// Computes v/2 · (1 + erf(v / √2)). For v = 1, q is about 0.317 and the result 0.5 · 1.683 =
// 0.841; for v = -1 it is -0.5 · 0.317 = -0.159. Using q directly below zero avoids the
// cancellation of 1 + erf for large negative v.
float gelu_value(float v) {
    // 1 + erf(z) is 2 − erfc(|z|) above zero and erfc(|z|) below it.
    const float q = erfc_nonnegative(std::fabs(v) * static_cast<float>(1.0 / std::numbers::sqrt2));
    return 0.5f * v * (v >= 0.0f ? 2.0f - q : q);
}

// Forced inline so that the body is compiled for the instruction set of whichever function calls
// it. The fixed-length inner loop is what the compiler can turn into vector code; the last loop
// takes the n % kLanes values left over.
[[gnu::always_inline]] inline void gelu_loop(const float* in, float* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        for (std::size_t l = 0; l < kLanes; ++l) out[i + l] = gelu_value(in[i + l]);
    }
    for (; i < n; ++i) out[i] = gelu_value(in[i]);
}

// `flatten` pulls the nested calls in as well, so they are built for AVX2 too. The target names
// AVX2 without FMA: adding it could let the compiler fuse operations and make results differ
// between processors.
[[gnu::target("avx2"), gnu::flatten]] void gelu_avx2(const float* in, float* out, std::size_t n) {
    gelu_loop(in, out, n);
}

void gelu_run(const float* in, float* out, std::size_t n) {
    if (has_avx2()) {
        gelu_avx2(in, out, n);
    } else {
        gelu_loop(in, out, n);
    }
}

// Replaces the row by exp(score - top) and returns the sum, leaving the division to the caller.
// Scores {1, 3, 2} become about {0.135, 1, 0.368} with sum 1.503. Subtracting the largest score
// keeps the exponents at or below zero, as exp_nonpositive needs, and prevents overflow. An empty
// row returns 0, which callers must not use as a divisor for real values.
[[gnu::always_inline]] inline float softmax_numerators_loop(float* row, std::size_t n) {
    if (n == 0) return 0.0f;
    float tops[kLanes];
    std::fill_n(tops, kLanes, -std::numeric_limits<float>::infinity());
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        for (std::size_t l = 0; l < kLanes; ++l) tops[l] = row[i + l] > tops[l] ? row[i + l] : tops[l];
    }
    for (; i < n; ++i) tops[0] = row[i] > tops[0] ? row[i] : tops[0];
    const float top = *std::max_element(tops, tops + kLanes);
    // Reached when all scores are -inf, as in a fully masked row, and also when one is +inf.
    // Subtracting such a top would give inf - inf, which is NaN.
    if (!std::isfinite(top)) {
        // No finite score: every key is equally (un)likely.
        std::fill(row, row + n, 1.0f);
        return static_cast<float>(n);
    }
    float sums[kLanes] = {};
    i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        for (std::size_t l = 0; l < kLanes; ++l) {
            const float e = exp_nonpositive(row[i + l] - top);
            row[i + l] = e;
            sums[l] += e;
        }
    }
    for (; i < n; ++i) {
        row[i] = exp_nonpositive(row[i] - top);
        sums[0] += row[i];
    }
    // The lanes are added in a fixed order that both builds share. Changing kLanes changes the
    // order of additions and so possibly the last bits of the sum.
    float sum = 0.0f;
    for (const float s : sums) sum += s;
    return sum;
}

[[gnu::target("avx2"), gnu::flatten]] float softmax_numerators_avx2(float* row, std::size_t n) {
    return softmax_numerators_loop(row, n);
}

}  // namespace

// The row stays undivided so that attention_rows can first multiply it by the values and then
// scale the shorter result; softmax_row divides at once.
float detail::softmax_numerators(float* row, std::size_t n) {
    return has_avx2() ? softmax_numerators_avx2(row, n) : softmax_numerators_loop(row, n);
}

void detail::softmax_row(float* row, std::size_t n) {
    const float inv = 1.0f / softmax_numerators(row, n);
    for (std::size_t j = 0; j < n; ++j) row[j] *= inv;
}

Result<Tensor> add(const Tensor& a, const Tensor& b) {
    return broadcast(a, b, [](float x, float y) { return x + y; });
}
Result<Tensor> mul(const Tensor& a, const Tensor& b) {
    return broadcast(a, b, [](float x, float y) { return x * y; });
}
Tensor scale(const Tensor& x, float factor) {
    return map(x, [factor](float v) { return v * factor; });
}
Tensor gelu(const Tensor& x) {
    Buffer v(x.elements());
    const float* src = x.values().data();
    for_runs(v.size(),
             [&](std::size_t first, std::size_t count) { gelu_run(src + first, v.data() + first, count); });
    return make(x.shape(), std::move(v));
}
Tensor sigmoid(const Tensor& x) {
    // Extreme inputs stay finite: for v = -100, exp(100) overflows to infinity in single precision
    // and the quotient is 0, while for large positive v the result tends to 1.
    return map(x, [](float v) { return 1.0f / (1.0f + std::exp(-v)); });
}
Tensor relu(const Tensor& x) {
    // The comparison is false for NaN, so NaN becomes 0 like any negative value.
    return map(x, [](float v) { return v > 0.0f ? v : 0.0f; });
}

// Normalises along the last axis, in place on a copy of the input.
Tensor softmax(const Tensor& x) {
    // Besides passing scalars and empty tensors through, this guarantees that n is not 0 in the
    // division below.
    if (x.rank() == 0 || x.elements() == 0) return x;
    const std::size_t n = x.dim(-1);
    const std::size_t rows = x.elements() / n;
    Buffer v(x.elements());
    const float* src = x.values().data();
    std::copy(src, src + v.size(), v.data());
    for_rows(rows, [&](std::size_t row) { detail::softmax_row(v.data() + row * n, n); });
    return make(x.shape(), std::move(v));
}

// Normalises each run along the last axis to mean 0 and variance 1, then applies one weight and
// one bias per position. With weight 1, bias 0 and a negligible eps, {1, 3} has mean 2 and
// variance 1 and becomes {-1, 1}.
Result<Tensor> layer_norm(const Tensor& x, const Tensor& weight, const Tensor& bias, float eps) {
    if (x.rank() == 0) return shape_error("cannot normalise a single value");
    const std::size_t n = x.dim(-1);
    if (weight.shape() != Shape{n} || bias.shape() != Shape{n}) {
        return shape_error("layer norm of width {} with weight {} and bias {}", n, shape_text(weight.shape()),
                           shape_text(bias.shape()));
    }
    const std::size_t rows = n == 0 ? 0 : x.elements() / n;
    Buffer v(x.elements());
    const float* src = x.values().data();
    const float* w = weight.values().data();
    const float* b = bias.values().data();
    for_rows(rows, [&](std::size_t row) {
        const float* in = src + row * n;
        float* out = v.data() + row * n;
        // The sums run in double precision so that rounding does not build up over wide rows; only
        // the final scaling is done in float.
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) sum += in[i];
        const double mean = sum / static_cast<double>(n);
        double sq = 0.0;
        for (std::size_t i = 0; i < n; ++i) sq += (in[i] - mean) * (in[i] - mean);
        // The variance is divided by n, not n - 1. A positive eps inside the root keeps the factor
        // finite when all values of the row are equal.
        const auto inv = static_cast<float>(1.0 / std::sqrt(sq / static_cast<double>(n) + eps));
        const auto m = static_cast<float>(mean);
        for (std::size_t i = 0; i < n; ++i) out[i] = (in[i] - m) * inv * w[i] + b[i];
    });
    return make(x.shape(), std::move(v));
}

// Expects (batch, channels, height, width) and normalises each group of neighbouring channels over
// all its pixels, while weight and bias still apply per channel.
Result<Tensor> group_norm(const Tensor& x, std::size_t groups, const Tensor& weight, const Tensor& bias,
                          float eps) {
    if (x.rank() != 4 || groups == 0 || x.dim(1) % groups != 0) {
        return shape_error("group norm of {} in {} groups", shape_text(x.shape()), groups);
    }
    const std::size_t c = x.dim(1);
    if (weight.shape() != Shape{c} || bias.shape() != Shape{c}) {
        return shape_error("group norm of {} channels with weight {} and bias {}", c,
                           shape_text(weight.shape()), shape_text(bias.shape()));
    }
    const std::size_t plane = x.dim(2) * x.dim(3);
    const std::size_t per_group = c / groups;
    const std::size_t span = per_group * plane;
    Buffer v(x.elements());
    const float* src = x.values().data();
    // g numbers the groups across the whole batch. Channels of one image lie next to each other,
    // so group g starts at g · span without a separate batch offset.
    for_rows(x.dim(0) * groups, [&](std::size_t g) {
        const float* in = src + g * span;
        double sum = 0.0;
        for (std::size_t i = 0; i < span; ++i) sum += in[i];
        // Images of zero height or width, or zero channels, make span 0; the guards here and in
        // the variance avoid 0 / 0.
        const double mean = span == 0 ? 0.0 : sum / static_cast<double>(span);
        double sq = 0.0;
        for (std::size_t i = 0; i < span; ++i) sq += (in[i] - mean) * (in[i] - mean);
        const auto inv =
            static_cast<float>(1.0 / std::sqrt((span == 0 ? 0.0 : sq / static_cast<double>(span)) + eps));
        const auto m = static_cast<float>(mean);
        for (std::size_t k = 0; k < per_group; ++k) {
            // The remainder drops the image number, as weights are shared by the batch. With 6
            // channels in 3 groups, g = 4 is group 1 of image 1 and covers channels 2 and 3.
            const std::size_t ch = (g % groups) * per_group + k;
            const float w = weight.values()[ch];
            const float b = bias.values()[ch];
            for (std::size_t i = 0; i < plane; ++i) {
                v[g * span + k * plane + i] = (in[k * plane + i] - m) * inv * w + b;
            }
        }
    });
    return make(x.shape(), std::move(v));
}

// Copies one table row per id, in the order given, to form an (ids, width) tensor; repeated ids
// repeat the row, and no ids give a tensor of zero rows.
Result<Tensor> embedding(std::span<const std::uint32_t> ids, const Tensor& table) {
    if (table.rank() != 2) return shape_error("an embedding table of shape {}", shape_text(table.shape()));
    const std::size_t rows = table.dim(0);
    const std::size_t width = table.dim(1);
    std::vector<float> v(ids.size() * width);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Checked before the copy, since the id is used directly as a row offset into the table.
        // The first id out of range ends the whole lookup with an error.
        if (ids[i] >= rows)
            return shape_error("id {} lies outside an embedding table of {} rows", ids[i], rows);
        std::copy_n(table.values().data() + std::size_t{ids[i]} * width, width, v.data() + i * width);
    }
    return make(Shape{ids.size(), width}, std::move(v));
}

}  // namespace vm::segment::ops

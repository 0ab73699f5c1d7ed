#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <segment/ops.hpp>

#include "ops_detail.hpp"

namespace vm::segment::ops {

using detail::make;
using detail::product;
using detail::shape_error;

namespace {

// Rows handed to one task of the pool.
constexpr std::size_t kMathRowsPerTask = 16;

template <class F>
void for_rows(std::size_t rows, F&& f) {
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

template <class F>
Tensor map(const Tensor& x, F f) {
    std::vector<float> v(x.elements());
    const float* src = x.values().data();
    for_values(v.size(), [&](std::size_t i) { v[i] = f(src[i]); });
    return make(x.shape(), std::move(v));
}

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
        if (da[i] == 0 || db[i] == 0) out[i] = 0;
    }
    std::vector<float> v(product(out, 0, r));
    const float* pa = a.values().data();
    const float* pb = b.values().data();
    if (sa == sb) {
        for_values(v.size(), [&](std::size_t i) { v[i] = f(pa[i], pb[i]); });
        return make(std::move(out), std::move(v));
    }
    // Strides of each input over the output's axes, 0 where the input is stretched.
    std::vector<std::size_t> st_a(r, 0), st_b(r, 0);
    for (std::size_t i = r, na = 1, nb = 1; i-- > 0;) {
        st_a[i] = da[i] == 1 ? 0 : na;
        st_b[i] = db[i] == 1 ? 0 : nb;
        na *= da[i];
        nb *= db[i];
    }
    std::vector<std::size_t> idx(r, 0);
    std::size_t oa = 0, ob = 0;
    for (std::size_t o = 0; o < v.size(); ++o) {
        v[o] = f(pa[oa], pb[ob]);
        for (std::size_t d = r; d-- > 0;) {
            oa += st_a[d];
            ob += st_b[d];
            if (++idx[d] < out[d]) break;
            oa -= st_a[d] * out[d];
            ob -= st_b[d] * out[d];
            idx[d] = 0;
        }
    }
    return make(std::move(out), std::move(v));
}

}  // namespace

void detail::softmax_row(float* row, std::size_t n) {
    if (n == 0) return;
    const float top = *std::max_element(row, row + n);
    if (!std::isfinite(top)) {
        // No finite score: every key is equally (un)likely.
        std::fill(row, row + n, 1.0f / static_cast<float>(n));
        return;
    }
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        row[i] = std::exp(row[i] - top);
        sum += row[i];
    }
    const float inv = 1.0f / sum;
    for (std::size_t i = 0; i < n; ++i) row[i] *= inv;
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
    const auto inv_sqrt2 = static_cast<float>(1.0 / std::numbers::sqrt2);
    return map(x, [inv_sqrt2](float v) { return 0.5f * v * (1.0f + std::erf(v * inv_sqrt2)); });
}
Tensor sigmoid(const Tensor& x) {
    return map(x, [](float v) { return 1.0f / (1.0f + std::exp(-v)); });
}
Tensor relu(const Tensor& x) {
    return map(x, [](float v) { return v > 0.0f ? v : 0.0f; });
}

Tensor softmax(const Tensor& x) {
    if (x.rank() == 0 || x.elements() == 0) return x;
    const std::size_t n = x.dim(-1);
    const std::size_t rows = x.elements() / n;
    std::vector<float> v(x.elements());
    const float* src = x.values().data();
    std::copy(src, src + v.size(), v.begin());
    for_rows(rows, [&](std::size_t row) { detail::softmax_row(v.data() + row * n, n); });
    return make(x.shape(), std::move(v));
}

Result<Tensor> layer_norm(const Tensor& x, const Tensor& weight, const Tensor& bias, float eps) {
    if (x.rank() == 0) return shape_error("cannot normalise a single value");
    const std::size_t n = x.dim(-1);
    if (weight.shape() != Shape{n} || bias.shape() != Shape{n}) {
        return shape_error("layer norm of width {} with weight {} and bias {}", n, shape_text(weight.shape()),
                           shape_text(bias.shape()));
    }
    const std::size_t rows = n == 0 ? 0 : x.elements() / n;
    std::vector<float> v(x.elements());
    const float* src = x.values().data();
    const float* w = weight.values().data();
    const float* b = bias.values().data();
    for_rows(rows, [&](std::size_t row) {
        const float* in = src + row * n;
        float* out = v.data() + row * n;
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) sum += in[i];
        const double mean = sum / static_cast<double>(n);
        double sq = 0.0;
        for (std::size_t i = 0; i < n; ++i) sq += (in[i] - mean) * (in[i] - mean);
        const auto inv = static_cast<float>(1.0 / std::sqrt(sq / static_cast<double>(n) + eps));
        const auto m = static_cast<float>(mean);
        for (std::size_t i = 0; i < n; ++i) out[i] = (in[i] - m) * inv * w[i] + b[i];
    });
    return make(x.shape(), std::move(v));
}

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
    std::vector<float> v(x.elements());
    const float* src = x.values().data();
    for_rows(x.dim(0) * groups, [&](std::size_t g) {
        const float* in = src + g * span;
        double sum = 0.0;
        for (std::size_t i = 0; i < span; ++i) sum += in[i];
        const double mean = span == 0 ? 0.0 : sum / static_cast<double>(span);
        double sq = 0.0;
        for (std::size_t i = 0; i < span; ++i) sq += (in[i] - mean) * (in[i] - mean);
        const auto inv =
            static_cast<float>(1.0 / std::sqrt((span == 0 ? 0.0 : sq / static_cast<double>(span)) + eps));
        const auto m = static_cast<float>(mean);
        for (std::size_t k = 0; k < per_group; ++k) {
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

Result<Tensor> embedding(std::span<const std::uint32_t> ids, const Tensor& table) {
    if (table.rank() != 2) return shape_error("an embedding table of shape {}", shape_text(table.shape()));
    const std::size_t rows = table.dim(0);
    const std::size_t width = table.dim(1);
    std::vector<float> v(ids.size() * width);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] >= rows)
            return shape_error("id {} lies outside an embedding table of {} rows", ids[i], rows);
        std::copy_n(table.values().data() + std::size_t{ids[i]} * width, width, v.data() + i * width);
    }
    return make(Shape{ids.size(), width}, std::move(v));
}

}  // namespace vm::segment::ops

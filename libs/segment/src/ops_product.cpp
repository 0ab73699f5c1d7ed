// Matrix products, convolutions and resampling of feature maps.

#include <cblas.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <mutex>
#include <segment/ops.hpp>

#include "ops_detail.hpp"

namespace vm::segment::ops {

using detail::make;
using detail::product;
using detail::shape_error;

namespace {

// Rows of the left matrix in one product call; each call runs on one thread of the pool.
constexpr std::size_t kProductRows = 64;
// Output pixels whose column matrix is built at once by a convolution.
constexpr std::size_t kConvPixels = 1024;

void single_threaded_blas() {
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

// C (m × n, leading dimension ldc) = A (m × k) · B (k × n, or n × k transposed).
void gemm(const float* a, std::size_t lda, const float* b, bool transpose_b, std::size_t ldb, float* c,
          std::size_t ldc, std::size_t m, std::size_t n, std::size_t k) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, transpose_b ? CblasTrans : CblasNoTrans, static_cast<int>(m),
                static_cast<int>(n), static_cast<int>(k), 1.0f, a, static_cast<int>(lda), b,
                static_cast<int>(ldb), 0.0f, c, static_cast<int>(ldc));
}

}  // namespace

Result<Tensor> matmul(const Tensor& a, const Tensor& b, bool transpose_b) {
    if (a.rank() < 2 || b.rank() < 2) {
        return shape_error("cannot multiply {} by {}", shape_text(a.shape()), shape_text(b.shape()));
    }
    const std::size_t m = a.dim(-2);
    const std::size_t k = a.dim(-1);
    const std::size_t n = transpose_b ? b.dim(-2) : b.dim(-1);
    const std::size_t kb = transpose_b ? b.dim(-1) : b.dim(-2);
    const std::size_t batch_a = product(a.shape(), 0, a.rank() - 2);
    const std::size_t batch_b = product(b.shape(), 0, b.rank() - 2);
    Shape out;
    bool fits = kb == k;
    if (batch_b == 1) {
        out.assign(a.shape().begin(), a.shape().end() - 2);
    } else if (batch_a == 1) {
        out.assign(b.shape().begin(), b.shape().end() - 2);
    } else if (std::equal(a.shape().begin(), a.shape().end() - 2, b.shape().begin(), b.shape().end() - 2)) {
        out.assign(a.shape().begin(), a.shape().end() - 2);
    } else {
        fits = false;
    }
    if (!fits) {
        return shape_error("cannot multiply {} by {}{}", shape_text(a.shape()), shape_text(b.shape()),
                           transpose_b ? " transposed" : "");
    }
    const std::size_t batch = std::max(batch_a, batch_b);
    out.push_back(m);
    out.push_back(n);
    std::vector<float> v(batch * m * n);
    if (v.empty()) return make(std::move(out), std::move(v));
    single_threaded_blas();
    const float* pa = a.values().data();
    const float* pb = b.values().data();
    const std::size_t blocks = (m + kProductRows - 1) / kProductRows;
    tbb::parallel_for(std::size_t{0}, batch * blocks, [&](std::size_t t) {
        const std::size_t i = t / blocks;
        const std::size_t row = (t % blocks) * kProductRows;
        const std::size_t rows = std::min(kProductRows, m - row);
        const float* ai = pa + (batch_a == 1 ? 0 : i) * m * k + row * k;
        const float* bi = pb + (batch_b == 1 ? 0 : i) * k * n;
        if (k == 0) return;
        gemm(ai, k, bi, transpose_b, transpose_b ? k : n, v.data() + (i * m + row) * n, n, rows, n, k);
    });
    return make(std::move(out), std::move(v));
}

void detail::attention_rows(const float* q, const float* k, const float* v, float* out, std::size_t groups,
                            std::size_t nq, std::size_t nk, std::size_t d, std::size_t dv, float scale,
                            const MaskView& mask) {
    single_threaded_blas();
    const std::size_t blocks = (nq + kProductRows - 1) / kProductRows;
    tbb::parallel_for(std::size_t{0}, groups * blocks, [&](std::size_t t) {
        const std::size_t g = t / blocks;
        const std::size_t row = (t % blocks) * kProductRows;
        const std::size_t rows = std::min(kProductRows, nq - row);
        thread_local std::vector<float> scores;
        scores.resize(rows * nk);
        if (d == 0) {
            std::fill(scores.begin(), scores.end(), 0.0f);
        } else {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(rows), static_cast<int>(nk),
                        static_cast<int>(d), scale, q + (g * nq + row) * d, static_cast<int>(d),
                        k + g * nk * d, static_cast<int>(d), 0.0f, scores.data(), static_cast<int>(nk));
        }
        for (std::size_t i = 0; i < rows; ++i) {
            float* s = scores.data() + i * nk;
            if (mask.data != nullptr) {
                const float* m = mask.data + g * mask.group_stride + (row + i) * mask.row_stride;
                for (std::size_t j = 0; j < nk; ++j) s[j] += m[j];
            }
            softmax_row(s, nk);
        }
        float* o = out + (g * nq + row) * dv;
        if (nk == 0) {
            std::fill(o, o + rows * dv, 0.0f);
            return;
        }
        gemm(scores.data(), nk, v + g * nk * dv, false, dv, o, dv, rows, dv, nk);
    });
}

Result<Tensor> linear(const Tensor& x, const Tensor& weight, const Tensor& bias) {
    if (x.rank() == 0 || weight.rank() != 2 || x.dim(-1) != weight.dim(1) ||
        (!bias.empty() && bias.shape() != Shape{weight.dim(0)})) {
        return shape_error("linear layer {} with bias {} on {}", shape_text(weight.shape()),
                           shape_text(bias.shape()), shape_text(x.shape()));
    }
    auto flat = x.reshaped({x.elements() / std::max<std::size_t>(x.dim(-1), 1), x.dim(-1)});
    if (!flat) return flat;
    auto y = matmul(*flat, weight, true);
    if (!y) return y;
    Shape out = x.shape();
    out.back() = weight.dim(0);
    std::vector<float> v = y->to_vec();
    if (!bias.empty()) {
        const std::size_t n = weight.dim(0);
        const float* b = bias.values().data();
        tbb::parallel_for(std::size_t{0}, n == 0 ? 0 : v.size() / n, [&](std::size_t row) {
            float* r = v.data() + row * n;
            for (std::size_t i = 0; i < n; ++i) r[i] += b[i];
        });
    }
    return make(std::move(out), std::move(v));
}

Result<Tensor> conv2d(const Tensor& x, const Tensor& weight, const Tensor& bias, std::size_t stride,
                      std::size_t padding) {
    if (x.rank() != 4 || weight.rank() != 4 || weight.dim(1) != x.dim(1) || weight.dim(2) != weight.dim(3) ||
        stride == 0 || (!bias.empty() && bias.shape() != Shape{weight.dim(0)}) ||
        x.dim(2) + 2 * padding < weight.dim(2) || x.dim(3) + 2 * padding < weight.dim(3)) {
        return shape_error("convolution {} stride {} padding {} on {}", shape_text(weight.shape()), stride,
                           padding, shape_text(x.shape()));
    }
    const std::size_t batch = x.dim(0), c = x.dim(1), h = x.dim(2), w = x.dim(3);
    const std::size_t o = weight.dim(0), kk = weight.dim(2);
    const std::size_t ho = (h + 2 * padding - kk) / stride + 1;
    const std::size_t wo = (w + 2 * padding - kk) / stride + 1;
    const std::size_t pixels = ho * wo;
    const std::size_t depth = c * kk * kk;
    std::vector<float> v(batch * o * pixels);
    single_threaded_blas();
    const float* px = x.values().data();
    const float* pw = weight.values().data();
    const std::size_t chunks = (pixels + kConvPixels - 1) / kConvPixels;
    tbb::parallel_for(std::size_t{0}, batch * chunks, [&](std::size_t t) {
        const std::size_t bi = t / chunks;
        const std::size_t first = (t % chunks) * kConvPixels;
        const std::size_t count = std::min(kConvPixels, pixels - first);
        const float* xb = px + bi * c * h * w;
        float* out = v.data() + bi * o * pixels + first;
        // Columns of this block of output pixels: one row per (channel, kernel row, kernel column).
        std::vector<float> cols(depth * count);
        for (std::size_t ch = 0; ch < c; ++ch) {
            for (std::size_t ky = 0; ky < kk; ++ky) {
                for (std::size_t kx = 0; kx < kk; ++kx) {
                    float* row = cols.data() + ((ch * kk + ky) * kk + kx) * count;
                    for (std::size_t j = 0; j < count; ++j) {
                        const std::size_t p = first + j;
                        const std::size_t sy = (p / wo) * stride + ky;
                        const std::size_t sx = (p % wo) * stride + kx;
                        const bool inside =
                            sy >= padding && sy - padding < h && sx >= padding && sx - padding < w;
                        row[j] = inside ? xb[(ch * h + sy - padding) * w + sx - padding] : 0.0f;
                    }
                }
            }
        }
        if (depth == 0) return;
        gemm(pw, depth, cols.data(), false, count, out, pixels, o, count, depth);
        if (!bias.empty()) {
            for (std::size_t oc = 0; oc < o; ++oc) {
                const float b = bias.values()[oc];
                for (std::size_t j = 0; j < count; ++j) out[oc * pixels + j] += b;
            }
        }
    });
    return make(Shape{batch, o, ho, wo}, std::move(v));
}

Result<Tensor> conv_transpose2x2(const Tensor& x, const Tensor& weight, const Tensor& bias) {
    constexpr std::size_t k = 2;
    if (x.rank() != 4 || weight.rank() != 4 || weight.dim(0) != x.dim(1) || weight.dim(2) != k ||
        weight.dim(3) != k || (!bias.empty() && bias.shape() != Shape{weight.dim(1)})) {
        return shape_error("transposed convolution {} on {}", shape_text(weight.shape()),
                           shape_text(x.shape()));
    }
    const std::size_t batch = x.dim(0), c = x.dim(1), h = x.dim(2), w = x.dim(3);
    const std::size_t o = weight.dim(1);
    const std::size_t pixels = h * w;
    std::vector<float> v(batch * o * pixels * k * k);
    single_threaded_blas();
    for (std::size_t bi = 0; bi < batch; ++bi) {
        // Y (o·4, pixels) = Wᵀ (o·4, c) · X (c, pixels), in blocks of kernel rows.
        std::vector<float> y(o * k * k * pixels);
        const float* xb = x.values().data() + bi * c * pixels;
        const std::size_t rows = o * k * k;
        const std::size_t blocks = (rows + kProductRows - 1) / kProductRows;
        tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t t) {
            const std::size_t r0 = t * kProductRows;
            const std::size_t n = std::min(kProductRows, rows - r0);
            if (c == 0) return;
            cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, static_cast<int>(n),
                        static_cast<int>(pixels), static_cast<int>(c), 1.0f, weight.values().data() + r0,
                        static_cast<int>(rows), xb, static_cast<int>(pixels), 0.0f, y.data() + r0 * pixels,
                        static_cast<int>(pixels));
        });
        float* out = v.data() + bi * o * pixels * k * k;
        for (std::size_t oc = 0; oc < o; ++oc) {
            const float b = !bias.empty() ? bias.values()[oc] : 0.0f;
            for (std::size_t dy = 0; dy < k; ++dy) {
                for (std::size_t dx = 0; dx < k; ++dx) {
                    const float* src = y.data() + ((oc * k + dy) * k + dx) * pixels;
                    for (std::size_t py = 0; py < h; ++py) {
                        for (std::size_t px = 0; px < w; ++px) {
                            out[(oc * h * k + py * k + dy) * w * k + px * k + dx] = src[py * w + px] + b;
                        }
                    }
                }
            }
        }
    }
    return make(Shape{batch, o, h * k, w * k}, std::move(v));
}

Result<Tensor> max_pool2x2(const Tensor& x) {
    if (x.rank() != 4) return shape_error("max pooling of {}", shape_text(x.shape()));
    const std::size_t planes = x.dim(0) * x.dim(1), h = x.dim(2), w = x.dim(3);
    const std::size_t ho = h / 2, wo = w / 2;
    std::vector<float> v(planes * ho * wo);
    const float* src = x.values().data();
    for (std::size_t p = 0; p < planes; ++p) {
        for (std::size_t y = 0; y < ho; ++y) {
            for (std::size_t c = 0; c < wo; ++c) {
                const float* s = src + (p * h + 2 * y) * w + 2 * c;
                v[(p * ho + y) * wo + c] = std::max(std::max(s[0], s[1]), std::max(s[w], s[w + 1]));
            }
        }
    }
    return make(Shape{x.dim(0), x.dim(1), ho, wo}, std::move(v));
}

Result<Tensor> upsample_nearest(const Tensor& x, std::size_t factor) {
    if (x.rank() != 4 || factor == 0)
        return shape_error("upsampling {} by {}", shape_text(x.shape()), factor);
    const std::size_t planes = x.dim(0) * x.dim(1), h = x.dim(2), w = x.dim(3);
    const std::size_t ho = h * factor, wo = w * factor;
    std::vector<float> v(planes * ho * wo);
    const float* src = x.values().data();
    for (std::size_t p = 0; p < planes; ++p) {
        for (std::size_t y = 0; y < ho; ++y) {
            for (std::size_t c = 0; c < wo; ++c)
                v[(p * ho + y) * wo + c] = src[(p * h + y / factor) * w + c / factor];
        }
    }
    return make(Shape{x.dim(0), x.dim(1), ho, wo}, std::move(v));
}

}  // namespace vm::segment::ops

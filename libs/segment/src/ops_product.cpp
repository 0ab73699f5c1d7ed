// Matrix products, convolutions and resampling of feature maps.

#include <cblas.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <segment/ops.hpp>

#include "ops_detail.hpp"
#include "try.hpp"

namespace vm::segment::ops {

using detail::make;
using detail::product;
using detail::shape_error;

namespace {

// Rows of the left matrix in one product call; each call runs on one thread of the pool.
constexpr std::size_t kProductRows = 64;
// The fewest columns of a product call when a product of few rows is also cut by columns.
constexpr std::size_t kProductColumns = 128;
// Product calls wanted for each thread of the pool, so that uneven calls even out.
constexpr std::size_t kCallsPerThread = 2;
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

// The width of the column blocks of a product of `tasks` blocks of rows and n columns: all of them while
// the row blocks alone keep every thread busy, else narrower blocks of at least kProductColumns.
std::size_t column_block(std::size_t tasks, std::size_t n) {
    const auto threads = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
    const std::size_t wanted = threads * kCallsPerThread;
    if (tasks >= wanted || n <= kProductColumns) return std::max<std::size_t>(n, 1);
    const std::size_t cuts =
        std::min((wanted + tasks - 1) / tasks, (n + kProductColumns - 1) / kProductColumns);
    return (n + cuts - 1) / cuts;
}

// a (…, M, K) · b, plus `bias` on every row when it is given; the shapes are checked by the caller.
Tensor product_of(const Tensor& a, const Tensor& b, bool transpose_b, const float* bias, Shape out,
                  std::size_t batch_a, std::size_t batch_b) {
    const std::size_t m = a.dim(-2);
    const std::size_t k = a.dim(-1);
    const std::size_t n = transpose_b ? b.dim(-2) : b.dim(-1);
    const std::size_t batch = std::max(batch_a, batch_b);
    Buffer v(batch * m * n);
    if (v.empty()) return make(std::move(out), std::move(v));
    single_threaded_blas();
    const float* pa = a.values().data();
    const float* pb = b.values().data();
    const std::size_t row_blocks = (m + kProductRows - 1) / kProductRows;
    const std::size_t width = column_block(batch * row_blocks, n);
    const std::size_t column_blocks = (n + width - 1) / width;
    const std::size_t blocks = row_blocks * column_blocks;
    tbb::parallel_for(std::size_t{0}, batch * blocks, [&](std::size_t t) {
        const std::size_t i = t / blocks;
        const std::size_t row = (t % blocks) / column_blocks * kProductRows;
        const std::size_t column = (t % column_blocks) * width;
        const std::size_t rows = std::min(kProductRows, m - row);
        const std::size_t columns = std::min(width, n - column);
        const float* ai = pa + (batch_a == 1 ? 0 : i) * m * k + row * k;
        const float* bi = pb + (batch_b == 1 ? 0 : i) * k * n + column * (transpose_b ? k : 1);
        float* c = v.data() + (i * m + row) * n + column;
        if (k == 0) {
            for (std::size_t r = 0; r < rows; ++r) std::fill_n(c + r * n, columns, 0.0f);
            return;
        }
        gemm(ai, k, bi, transpose_b, transpose_b ? k : n, c, n, rows, columns, k);
        if (bias == nullptr) return;
        for (std::size_t r = 0; r < rows; ++r) {
            float* out_row = c + r * n;
            for (std::size_t j = 0; j < columns; ++j) out_row[j] += bias[column + j];
        }
    });
    return make(std::move(out), std::move(v));
}

// The planes of x (batch · channels of them) each framed by `padding` zeros, rows `padding` · 2 wider,
// followed by `slack` zeros for the reads past the last plane; every value is written by the pool.
std::unique_ptr<float[]> padded_planes(const Tensor& x, std::size_t padding, std::size_t slack) {
    const std::size_t planes = x.dim(0) * x.dim(1), h = x.dim(2), w = x.dim(3);
    const std::size_t hp = h + 2 * padding, wp = w + 2 * padding, plane = hp * wp;
    std::unique_ptr<float[]> padded(new float[planes * plane + slack]);
    const float* src = x.values().data();
    tbb::parallel_for(std::size_t{0}, planes, [&](std::size_t p) {
        float* to = padded.get() + p * plane;
        std::fill_n(to, padding * wp, 0.0f);
        for (std::size_t y = 0; y < h; ++y) {
            float* row = to + (y + padding) * wp;
            std::fill_n(row, padding, 0.0f);
            std::copy_n(src + (p * h + y) * w, w, row + padding);
            std::fill_n(row + padding + w, padding, 0.0f);
        }
        std::fill_n(to + (h + padding) * wp, padding * wp, 0.0f);
    });
    std::fill_n(padded.get() + planes * plane, slack, 0.0f);
    return padded;
}

// A convolution of stride 1 without a column matrix: on a padded copy of the input whose rows keep the
// padded width, the output at flat position p gathers input p + ky · width + kx for kernel tap (ky, kx), so
// each tap is one product of its weights (O × C) with the input planes shifted by that many values,
// accumulated. Positions past a row's last output column (and the few values read past the end) only make
// outputs that are dropped.
Tensor shifted_conv(const Tensor& x, const Tensor& weight, const Tensor& bias, std::size_t padding) {
    const std::size_t batch = x.dim(0), c = x.dim(1), h = x.dim(2), w = x.dim(3);
    const std::size_t o = weight.dim(0), kk = weight.dim(2), taps = kk * kk;
    const std::size_t hp = h + 2 * padding, wp = w + 2 * padding;
    const std::size_t ho = hp - kk + 1, wo = wp - kk + 1, plane = hp * wp;
    const std::unique_ptr<float[]> padded = padded_planes(x, padding, kk);
    // The weights tap by tap: (taps, O, C).
    std::vector<float> by_tap(taps * o * c);
    const float* pw = weight.values().data();
    for (std::size_t oc = 0; oc < o; ++oc) {
        for (std::size_t ch = 0; ch < c; ++ch) {
            for (std::size_t t = 0; t < taps; ++t)
                by_tap[(t * o + oc) * c + ch] = pw[(oc * c + ch) * taps + t];
        }
    }
    Buffer v(batch * o * ho * wo);
    single_threaded_blas();
    const std::size_t positions = ho * wp;
    const std::size_t chunks = (positions + kConvPixels - 1) / kConvPixels;
    tbb::parallel_for(std::size_t{0}, batch * chunks, [&](std::size_t t) {
        const std::size_t bi = t / chunks;
        const std::size_t first = (t % chunks) * kConvPixels;
        const std::size_t count = std::min(kConvPixels, positions - first);
        thread_local std::vector<float> sums;
        sums.resize(o * count);
        const float* xb = padded.get() + bi * c * plane + first;
        for (std::size_t tap = 0; tap < taps; ++tap) {
            const std::size_t shift = (tap / kk) * wp + tap % kk;
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(o),
                        static_cast<int>(count), static_cast<int>(c), 1.0f, by_tap.data() + tap * o * c,
                        static_cast<int>(c), xb + shift, static_cast<int>(plane), tap == 0 ? 0.0f : 1.0f,
                        sums.data(), static_cast<int>(count));
        }
        // The block's positions row by row, the columns past the output's width left out.
        float* out = v.data() + bi * o * ho * wo;
        for (std::size_t j = 0; j < count;) {
            const std::size_t y = (first + j) / wp, x0 = (first + j) % wp;
            const std::size_t run = std::min(wp - x0, count - j);
            const std::size_t kept = x0 < wo ? std::min(run, wo - x0) : 0;
            for (std::size_t oc = 0; oc < o; ++oc) {
                const float b = bias.empty() ? 0.0f : bias.values()[oc];
                const float* from = sums.data() + oc * count + j;
                float* to = out + (oc * ho + y) * wo + x0;
                for (std::size_t i = 0; i < kept; ++i) to[i] = from[i] + b;
            }
            j += run;
        }
    });
    return make(Shape{batch, o, ho, wo}, std::move(v));
}

// The 3 × 3, stride 1, padding 1 convolution of x doubled by nearest upsampling, without the doubled
// map: output (2i + a, 2j + b) reads doubled rows 2i + a − 1 … 2i + a + 1, which are rows i − 1 + a and
// i + a of x (a kernel row of the pair taking the sum of the kernel rows that fall on it), and the same for
// columns. Each of the four phases (a, b) is thus a 2 × 2 convolution of x with summed weights, made as
// shifted products on a copy of x padded by one (as in `shifted_conv`) and scattered to its phase.
Tensor doubled_conv(const Tensor& x, const Tensor& weight, const Tensor& bias) {
    constexpr std::size_t kPhases = 2, kTaps = 2, kKernel = 3;
    const std::size_t batch = x.dim(0), c = x.dim(1), h = x.dim(2), w = x.dim(3);
    const std::size_t o = weight.dim(0);
    const std::size_t hp = h + 2, wp = w + 2, plane = hp * wp;
    const std::unique_ptr<float[]> padded = padded_planes(x, 1, wp + kTaps);
    // Kernel rows summed onto tap t of phase a: a = 0 takes row 0 on tap 0 and rows 1, 2 on tap 1; a = 1
    // takes rows 0, 1 on tap 0 and row 2 on tap 1.
    const auto first_row = [](std::size_t a, std::size_t t) -> std::size_t { return t == 0 ? 0 : 1 + a; };
    const auto last_row = [](std::size_t a, std::size_t t) -> std::size_t { return t == 0 ? a : 2; };
    // Summed weights (phase a, phase b, tap ty, tap tx, O, C).
    const std::size_t block = o * c;
    std::vector<float> summed(kPhases * kPhases * kTaps * kTaps * block, 0.0f);
    const float* pw = weight.values().data();
    tbb::parallel_for(std::size_t{0}, o, [&](std::size_t oc) {
        for (std::size_t a = 0; a < kPhases; ++a)
            for (std::size_t b = 0; b < kPhases; ++b)
                for (std::size_t ty = 0; ty < kTaps; ++ty)
                    for (std::size_t tx = 0; tx < kTaps; ++tx) {
                        float* to =
                            summed.data() + (((a * kPhases + b) * kTaps + ty) * kTaps + tx) * block + oc * c;
                        for (std::size_t ch = 0; ch < c; ++ch) {
                            const float* k = pw + (oc * c + ch) * kKernel * kKernel;
                            float sum = 0.0f;
                            for (std::size_t ky = first_row(a, ty); ky <= last_row(a, ty); ++ky)
                                for (std::size_t kx = first_row(b, tx); kx <= last_row(b, tx); ++kx)
                                    sum += k[ky * kKernel + kx];
                            to[ch] = sum;
                        }
                    }
    });
    const std::size_t ho = 2 * h, wo = 2 * w;
    Buffer v(batch * o * ho * wo);
    single_threaded_blas();
    // Positions i · wp + j of the padded rows; those with j ≥ w make outputs that are dropped.
    const std::size_t positions = h * wp;
    const std::size_t chunks = (positions + kConvPixels - 1) / kConvPixels;
    const std::size_t phases = kPhases * kPhases;
    tbb::parallel_for(std::size_t{0}, batch * chunks * phases, [&](std::size_t t) {
        const std::size_t bi = t / (chunks * phases);
        const std::size_t first = (t / phases % chunks) * kConvPixels;
        const std::size_t phase = t % phases, a = phase / kPhases, b = phase % kPhases;
        const std::size_t count = std::min(kConvPixels, positions - first);
        thread_local std::vector<float> sums;
        sums.resize(o * count);
        const float* xb = padded.get() + bi * c * plane + first;
        for (std::size_t tap = 0; tap < kTaps * kTaps; ++tap) {
            const std::size_t ty = tap / kTaps, tx = tap % kTaps;
            const std::size_t shift = (a + ty) * wp + b + tx;
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(o),
                        static_cast<int>(count), static_cast<int>(c), 1.0f,
                        summed.data() + (phase * kTaps * kTaps + tap) * block, static_cast<int>(c),
                        xb + shift, static_cast<int>(plane), tap == 0 ? 0.0f : 1.0f, sums.data(),
                        static_cast<int>(count));
        }
        float* out = v.data() + bi * o * ho * wo;
        for (std::size_t j = 0; j < count;) {
            const std::size_t y = (first + j) / wp, x0 = (first + j) % wp;
            const std::size_t run = std::min(wp - x0, count - j);
            const std::size_t kept = x0 < w ? std::min(run, w - x0) : 0;
            for (std::size_t oc = 0; oc < o; ++oc) {
                const float bo = bias.empty() ? 0.0f : bias.values()[oc];
                const float* from = sums.data() + oc * count + j;
                float* to = out + (oc * ho + 2 * y + a) * wo + 2 * x0 + b;
                for (std::size_t i = 0; i < kept; ++i) to[2 * i] = from[i] + bo;
            }
            j += run;
        }
    });
    return make(Shape{batch, o, ho, wo}, std::move(v));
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
    out.push_back(m);
    out.push_back(n);
    return product_of(a, b, transpose_b, nullptr, std::move(out), batch_a, batch_b);
}

void detail::attention_rows(const Rows& q, const Rows& k, const Rows& v, const OutRows& out,
                            std::size_t groups, std::size_t nq, std::size_t nk, std::size_t d, std::size_t dv,
                            float scale, const MaskView& mask) {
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
                        static_cast<int>(d), scale, q.data + g * q.group_stride + row * q.row_stride,
                        static_cast<int>(q.row_stride), k.data + g * k.group_stride,
                        static_cast<int>(k.row_stride), 0.0f, scores.data(), static_cast<int>(nk));
        }
        // Each row's softmax is divided by its sum after the product with v: dv values a row, not nk.
        thread_local std::vector<float> sums;
        sums.resize(rows);
        for (std::size_t i = 0; i < rows; ++i) {
            float* s = scores.data() + i * nk;
            if (mask.data != nullptr) {
                const float* m = mask.data + g * mask.group_stride + (row + i) * mask.row_stride;
                for (std::size_t j = 0; j < nk; ++j) s[j] += m[j];
            }
            sums[i] = softmax_numerators(s, nk);
        }
        float* o = out.data + g * out.group_stride + row * out.row_stride;
        if (nk == 0) {
            for (std::size_t i = 0; i < rows; ++i) std::fill_n(o + i * out.row_stride, dv, 0.0f);
            return;
        }
        gemm(scores.data(), nk, v.data + g * v.group_stride, false, v.row_stride, o, out.row_stride, rows, dv,
             nk);
        for (std::size_t i = 0; i < rows; ++i) {
            const float inv = 1.0f / sums[i];
            float* r = o + i * out.row_stride;
            for (std::size_t c = 0; c < dv; ++c) r[c] *= inv;
        }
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
    Shape out = x.shape();
    out.back() = weight.dim(0);
    return product_of(*flat, weight, true, bias.empty() ? nullptr : bias.values().data(), std::move(out), 1,
                      1);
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
    // A 1 × 1 kernel of stride 1 without padding reads the input planes as they stand.
    const bool pointwise = kk == 1 && stride == 1 && padding == 0;
    if (stride == 1 && !pointwise && depth != 0 && pixels != 0) return shifted_conv(x, weight, bias, padding);
    Buffer v(batch * o * pixels);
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
        if (depth == 0) {
            for (std::size_t oc = 0; oc < o; ++oc) std::fill_n(out + oc * pixels, count, 0.0f);
            return;
        }
        if (pointwise) {
            gemm(pw, depth, xb + first, false, pixels, out, pixels, o, count, depth);
        } else {
            // Columns of this block of output pixels: one row per (channel, kernel row, kernel column),
            // filled a run of one output row at a time.
            thread_local std::vector<float> cols;
            cols.resize(depth * count);
            for (std::size_t j = 0; j < count;) {
                const std::size_t oy = (first + j) / wo, ox0 = (first + j) % wo;
                const std::size_t run = std::min(wo - ox0, count - j);
                for (std::size_t ch = 0; ch < c; ++ch) {
                    for (std::size_t ky = 0; ky < kk; ++ky) {
                        const std::size_t sy = oy * stride + ky;
                        const bool row_inside = sy >= padding && sy - padding < h;
                        const float* src = xb + (ch * h + (row_inside ? sy - padding : 0)) * w;
                        for (std::size_t kx = 0; kx < kk; ++kx) {
                            float* dst = cols.data() + ((ch * kk + ky) * kk + kx) * count + j;
                            if (!row_inside) {
                                std::fill_n(dst, run, 0.0f);
                                continue;
                            }
                            for (std::size_t i = 0; i < run; ++i) {
                                const std::size_t sx = (ox0 + i) * stride + kx;
                                dst[i] = sx >= padding && sx - padding < w ? src[sx - padding] : 0.0f;
                            }
                        }
                    }
                }
                j += run;
            }
            gemm(pw, depth, cols.data(), false, count, out, pixels, o, count, depth);
        }
        if (!bias.empty()) {
            for (std::size_t oc = 0; oc < o; ++oc) {
                const float b = bias.values()[oc];
                for (std::size_t j = 0; j < count; ++j) out[oc * pixels + j] += b;
            }
        }
    });
    return make(Shape{batch, o, ho, wo}, std::move(v));
}

Result<Tensor> conv2d_doubled(const Tensor& x, const Tensor& weight, const Tensor& bias) {
    constexpr std::size_t kKernel = 3;
    if (x.rank() != 4 || weight.rank() != 4 || weight.dim(1) != x.dim(1) || weight.dim(2) != kKernel ||
        weight.dim(3) != kKernel || (!bias.empty() && bias.shape() != Shape{weight.dim(0)})) {
        return shape_error("convolution {} of the doubled {}", shape_text(weight.shape()),
                           shape_text(x.shape()));
    }
    if (x.elements() == 0 || weight.dim(0) == 0) {
        VM_SEGMENT_TRY(doubled, upsample_nearest(x, 2));
        return conv2d(*doubled, weight, bias, 1, 1);
    }
    return doubled_conv(x, weight, bias);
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
    const std::size_t rows = o * k * k;
    Buffer v(batch * o * pixels * k * k);
    if (v.empty()) return make(Shape{batch, o, h * k, w * k}, std::move(v));
    single_threaded_blas();
    // Each task takes whole input rows, about kConvPixels pixels: Y (o·4, its pixels) = Wᵀ (o·4, c) ·
    // X (c, its pixels), then each of Y's rows scattered to its place in the doubled output.
    const std::size_t band = std::max<std::size_t>(1, kConvPixels / std::max<std::size_t>(w, 1));
    const std::size_t bands = (h + band - 1) / band;
    tbb::parallel_for(std::size_t{0}, batch * bands, [&](std::size_t t) {
        const std::size_t bi = t / bands;
        const std::size_t y0 = (t % bands) * band;
        const std::size_t y1 = std::min(h, y0 + band);
        const std::size_t count = (y1 - y0) * w;
        thread_local std::vector<float> y;
        y.assign(rows * count, 0.0f);
        const float* xb = x.values().data() + bi * c * pixels + y0 * w;
        if (c != 0) {
            cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, static_cast<int>(rows),
                        static_cast<int>(count), static_cast<int>(c), 1.0f, weight.values().data(),
                        static_cast<int>(rows), xb, static_cast<int>(pixels), 0.0f, y.data(),
                        static_cast<int>(count));
        }
        float* out = v.data() + bi * o * pixels * k * k;
        for (std::size_t oc = 0; oc < o; ++oc) {
            const float b = !bias.empty() ? bias.values()[oc] : 0.0f;
            for (std::size_t dy = 0; dy < k; ++dy) {
                for (std::size_t dx = 0; dx < k; ++dx) {
                    const float* src = y.data() + ((oc * k + dy) * k + dx) * count;
                    for (std::size_t py = y0; py < y1; ++py) {
                        float* dst = out + (oc * h * k + py * k + dy) * w * k + dx;
                        const float* s = src + (py - y0) * w;
                        for (std::size_t px = 0; px < w; ++px) dst[px * k] = s[px] + b;
                    }
                }
            }
        }
    });
    return make(Shape{batch, o, h * k, w * k}, std::move(v));
}

Result<Tensor> max_pool2x2(const Tensor& x) {
    if (x.rank() != 4) return shape_error("max pooling of {}", shape_text(x.shape()));
    const std::size_t planes = x.dim(0) * x.dim(1), h = x.dim(2), w = x.dim(3);
    const std::size_t ho = h / 2, wo = w / 2;
    Buffer v(planes * ho * wo);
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
    Buffer v(planes * ho * wo);
    const float* src = x.values().data();
    tbb::parallel_for(std::size_t{0}, planes * h, [&](std::size_t row) {
        // One input row: its values stretched, then that row repeated.
        const float* in = src + row * w;
        float* out = v.data() + row * factor * wo;
        for (std::size_t c = 0; c < w; ++c) std::fill_n(out + c * factor, factor, in[c]);
        for (std::size_t k = 1; k < factor; ++k) std::copy_n(out, wo, out + k * wo);
    });
    return make(Shape{x.dim(0), x.dim(1), ho, wo}, std::move(v));
}

}  // namespace vm::segment::ops

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <base/cast.hpp>
#include <cmath>
#include <cstring>
#include <numbers>
#include <raster/resample.hpp>

#include "simd.hpp"

namespace vm::raster::resample {
namespace {

constexpr float kSupport[] = {0.5f, 1.0f, 2.0f, 3.0f};

float kernel(ResampleFilter f, float t) {
    switch (f) {
        case ResampleFilter::Box:
            return t <= 0.5f ? 1.0f : 0.0f;
        case ResampleFilter::Triangle:
            return std::max(1.0f - t, 0.0f);
        case ResampleFilter::Cubic:
            // Mitchell–Netravali with B = C = 1/3.
            if (t < 1.0f) return (7.0f * t * t * t - 12.0f * t * t + 5.3333335f) / 6.0f;
            if (t < 2.0f) return (-2.3333333f * t * t * t + 12.0f * t * t - 20.0f * t + 10.666667f) / 6.0f;
            return 0.0f;
        case ResampleFilter::Lanczos3:
            if (t < 0.000001f) return 1.0f;
            if (t < 3.0f) {
                const float pt = std::numbers::pi_v<float> * t;
                return 3.0f * std::sin(pt) * std::sin(pt / 3.0f) / (pt * pt);
            }
            return 0.0f;
    }
    return 0.0f;
}

// The tap list laid out flat for the passes.
struct FlatTaps {
    std::vector<std::size_t> first;
    std::vector<std::size_t> start;  // offset of the entry's weights in w; entry i ends at start[i + 1]
    std::vector<float> w;

    explicit FlatTaps(const std::vector<TapEntry>& list) {
        first.reserve(list.size());
        start.reserve(list.size() + 1);
        for (const auto& e : list) {
            first.push_back(e.first);
            start.push_back(w.size());
            w.insert(w.end(), e.weights.begin(), e.weights.end());
        }
        start.push_back(w.size());
    }
};

// R rows of the horizontal pass at once: dst[j][x] = sum over the taps of entry x of weight × source
// pixel of row j, accumulated from zero in tap order. C floats per pixel, C = 3 or 4, held in one
// four-lane register; for three channels the fourth lane reads the next pixel's first channel (or the
// buffer's tail slack) and is never stored. The R rows are independent chains of additions.
template <std::size_t C, std::size_t R>
requires(R == 1 || R == 4) void horizontal_rows(const float* const (&src)[R], float* const (&dst)[R],
                                                const FlatTaps& t) {
    const std::size_t m = t.first.size();
    const float* wts = t.w.data();
    for (std::size_t x = 0; x < m; ++x) {
        const std::size_t off = t.first[x] * C;
        const float* wk = wts + t.start[x];
        const std::size_t n = t.start[x + 1] - t.start[x];
        // The accumulators are named rather than an array so that they stay in registers.
        simd::f4 a0 = {0.0f, 0.0f, 0.0f, 0.0f}, a1 = a0, a2 = a0, a3 = a0;
        const float* s0 = src[0] + off;
        if constexpr (R == 4) {
            const float *s1 = src[1] + off, *s2 = src[2] + off, *s3 = src[3] + off;
            for (std::size_t k = 0; k < n; ++k) {
                const simd::f4 w = simd::splat4(wk[k]);
                a0 = a0 + w * simd::load4(s0 + k * C);
                a1 = a1 + w * simd::load4(s1 + k * C);
                a2 = a2 + w * simd::load4(s2 + k * C);
                a3 = a3 + w * simd::load4(s3 + k * C);
            }
            std::memcpy(dst[1] + x * C, &a1, C * sizeof(float));
            std::memcpy(dst[2] + x * C, &a2, C * sizeof(float));
            std::memcpy(dst[3] + x * C, &a3, C * sizeof(float));
        } else {
            for (std::size_t k = 0; k < n; ++k) a0 = a0 + simd::splat4(wk[k]) * simd::load4(s0 + k * C);
        }
        std::memcpy(dst[0] + x * C, &a0, C * sizeof(float));
    }
}

// One row of one float per pixel.
void horizontal_row_gray(const float* src, float* dst, const FlatTaps& t) {
    const std::size_t m = t.first.size();
    for (std::size_t x = 0; x < m; ++x) {
        const float* s = src + t.first[x];
        const float* wk = t.w.data() + t.start[x];
        const std::size_t n = t.start[x + 1] - t.start[x];
        float acc = 0.0f;
        for (std::size_t k = 0; k < n; ++k) acc = acc + wk[k] * s[k];
        dst[x] = acc;
    }
}

constexpr std::size_t kGroup = 4;  // rows per group of the horizontal pass

// Per-thread scratch of the resize passes.
struct Scratch {
    std::vector<float> mid;        // horizontal results of the rows one band of output rows needs
    std::vector<float> in4, out4;  // interleaved groups of one-float rows
};

// Horizontal pass results of source rows y_from … y_from + rows − 1 into dst (row i at dst + i × out
// width × C), in groups of four rows. One-float pixels of four rows are interleaved into a scratch row
// so that each lane of a register carries one row.
template <std::size_t C>
void horizontal_block(const float* src, std::size_t in_width, std::size_t y_from, std::size_t rows,
                      float* dst, std::size_t out_width, const FlatTaps& t, Scratch& sc) {
    const std::size_t in_len = in_width * C, out_len = out_width * C;
    if constexpr (C == 1) {
        sc.in4.resize(in_width * kGroup + 4);
        sc.out4.resize(out_width * kGroup);
    }
    for (std::size_t i = 0; i < rows; i += kGroup) {
        const float* s0 = src + (y_from + i) * in_len;
        float* d0 = dst + i * out_len;
        if (rows - i < kGroup) {
            for (std::size_t j = 0; j < rows - i; ++j) {
                if constexpr (C == 1) {
                    horizontal_row_gray(s0 + j * in_len, d0 + j * out_len, t);
                } else {
                    const float* s[1] = {s0 + j * in_len};
                    float* const d[1] = {d0 + j * out_len};
                    horizontal_rows<C, 1>(s, d, t);
                }
            }
            break;
        }
        if constexpr (C == 1) {
            float* in4 = sc.in4.data();
            for (std::size_t x = 0; x < in_width; ++x)
                for (std::size_t j = 0; j < kGroup; ++j) in4[x * kGroup + j] = s0[j * in_len + x];
            const float* s[1] = {in4};
            float* const d[1] = {sc.out4.data()};
            horizontal_rows<4, 1>(s, d, t);
            for (std::size_t x = 0; x < out_width; ++x)
                for (std::size_t j = 0; j < kGroup; ++j) d0[j * out_len + x] = sc.out4[x * kGroup + j];
        } else {
            const float* s[kGroup] = {s0, s0 + in_len, s0 + 2 * in_len, s0 + 3 * in_len};
            float* const d[kGroup] = {d0, d0 + out_len, d0 + 2 * out_len, d0 + 3 * out_len};
            horizontal_rows<C, kGroup>(s, d, t);
        }
    }
}

// One row of the vertical pass: dst = sum over the taps of weight × source row, from zero, in tap order.
void vertical_row(const float* mid, std::size_t len, const float* wk, std::size_t n, std::size_t first,
                  float* dst) {
    const float* base = mid + first * len;
    std::size_t i = 0;
    for (; i + 16 <= len; i += 16) {
        simd::f4 a0 = {}, a1 = {}, a2 = {}, a3 = {};
        for (std::size_t k = 0; k < n; ++k) {
            const float* r = base + k * len + i;
            const simd::f4 w = simd::splat4(wk[k]);
            a0 = a0 + w * simd::load4(r);
            a1 = a1 + w * simd::load4(r + 4);
            a2 = a2 + w * simd::load4(r + 8);
            a3 = a3 + w * simd::load4(r + 12);
        }
        simd::store4(dst + i, a0);
        simd::store4(dst + i + 4, a1);
        simd::store4(dst + i + 8, a2);
        simd::store4(dst + i + 12, a3);
    }
    for (; i < len; ++i) {
        float acc = 0.0f;
        for (std::size_t k = 0; k < n; ++k) acc = acc + wk[k] * base[k * len + i];
        dst[i] = acc;
    }
}

// The taps of m output samples over n source samples, output i centred at source coordinate
// (i + 0.5) × scale.
std::vector<TapEntry> weights_at(std::uint64_t n, std::uint64_t m, float scale, ResampleFilter filter) {
    std::vector<TapEntry> out;
    out.reserve(m);
    const float s = std::max(scale, 1.0f);
    const float support = s * kSupport[static_cast<int>(filter)];
    for (std::uint64_t i = 0; i < m; ++i) {
        const float c = (static_cast<float>(i) + 0.5f) * scale;
        const std::int64_t lo =
            std::max<std::int64_t>(base::saturating_cast<std::int64_t>(std::floor(c - support)), 0);
        const std::uint64_t hi = std::min(base::saturating_cast<std::uint64_t>(std::ceil(c + support)), n);
        TapEntry e;
        e.first = static_cast<std::uint64_t>(lo);
        if (hi > e.first) {
            e.weights.reserve(hi - e.first);
            for (std::uint64_t k = e.first; k < hi; ++k)
                e.weights.push_back(kernel(filter, std::fabs((static_cast<float>(k) + 0.5f - c) / s)));
            float sum = 0.0f;
            for (float w : e.weights) sum = sum + w;
            if (std::fabs(sum) > 0.00000001f) {
                for (float& w : e.weights) w = w / sum;
            } else {
                const float each = 1.0f / static_cast<float>(e.weights.size());
                std::fill(e.weights.begin(), e.weights.end(), each);
            }
        }
        out.push_back(std::move(e));
    }
    return out;
}

// The passes run fused, band by band of output rows: each band computes the horizontal results of
// just the source rows its taps reach into a per-thread scratch, then its output rows from those.
// Every value is the same sum in the same order as a whole intermediate image would give; the
// intermediate frame is never allocated, at the price of recomputing the few rows that neighbouring
// bands share.
template <FloatPixel P>
Image<P> resample_flat(const Image<P>& image, const FlatTaps& tx, const FlatTaps& ty) {
    constexpr std::size_t C = channels_v<P>;
    const std::size_t width = tx.first.size(), height = ty.first.size();
    auto out = Image<P>::uninitialized(width, height);
    const auto* src = reinterpret_cast<const float*>(image.pixels.data());
    auto* dst = reinterpret_cast<float*>(out.pixels.data());
    const std::size_t len = width * C;

    // Band height: enough source rows per band that the shared rows stay a small share, yet enough
    // bands to keep every thread busy.
    std::size_t max_taps = 0;
    for (std::size_t y = 0; y < height; ++y) max_taps = std::max(max_taps, ty.start[y + 1] - ty.start[y]);
    const double scale = std::max(static_cast<double>(image.height) / static_cast<double>(height), 1e-9);
    const auto threads = static_cast<std::size_t>(std::max(tbb::this_task_arena::max_concurrency(), 1));
    std::size_t band = static_cast<std::size_t>(std::ceil(static_cast<double>(8 * max_taps + 32) / scale));
    band = std::max<std::size_t>(1, std::min(band, (height + 4 * threads - 1) / (4 * threads)));
    const std::size_t bands = (height + band - 1) / band;

    tbb::enumerable_thread_specific<Scratch> scratch;
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, bands), [&](const tbb::blocked_range<std::size_t>& range) {
            Scratch& sc = scratch.local();
            for (std::size_t b = range.begin(); b != range.end(); ++b) {
                const std::size_t y0 = b * band, y1 = std::min(height, y0 + band);
                std::size_t lo = SIZE_MAX, hi = 0;
                for (std::size_t y = y0; y < y1; ++y) {
                    const std::size_t n = ty.start[y + 1] - ty.start[y];
                    if (n == 0) continue;
                    lo = std::min(lo, ty.first[y]);
                    hi = std::max(hi, ty.first[y] + n);
                }
                if (hi > lo) {
                    sc.mid.resize((hi - lo) * len);
                    horizontal_block<C>(src, image.width, lo, hi - lo, sc.mid.data(), width, tx, sc);
                }
                for (std::size_t y = y0; y < y1; ++y) {
                    const std::size_t n = ty.start[y + 1] - ty.start[y];
                    vertical_row(sc.mid.data(), len, ty.w.data() + ty.start[y], n,
                                 n == 0 ? 0 : ty.first[y] - lo, dst + y * len);
                }
            }
        });
    return out;
}

}  // namespace

std::vector<TapEntry> weights(std::uint64_t n, std::uint64_t m, ResampleFilter filter) {
    return weights_at(n, m, static_cast<float>(n) / static_cast<float>(m), filter);
}

std::vector<TapEntry> cell_mean_weights(std::uint64_t length, std::uint64_t cell) {
    cell = std::max<std::uint64_t>(cell, 1);
    const std::uint64_t cells = std::max<std::uint64_t>((length + cell - 1) / cell, 1);
    return weights_at(length, cells, static_cast<float>(cell), ResampleFilter::Box);
}

std::vector<TapEntry> cell_spread_weights(std::uint64_t cells, std::uint64_t cell, std::uint64_t length) {
    cell = std::max<std::uint64_t>(cell, 1);
    return weights_at(cells, length, 1.0f / static_cast<float>(cell), ResampleFilter::Triangle);
}

template <FloatPixel P>
Image<P> resize(const Image<P>& image, std::uint64_t width, std::uint64_t height, ResampleFilter filter) {
    width = std::max<std::uint64_t>(width, 1);
    height = std::max<std::uint64_t>(height, 1);
    if (width == image.width && height == image.height) return image;
    return resample_flat(image, FlatTaps(weights(image.width, width, filter)),
                         FlatTaps(weights(image.height, height, filter)));
}

template <FloatPixel P>
Image<P> resample(const Image<P>& image, const std::vector<TapEntry>& across,
                  const std::vector<TapEntry>& down) {
    return resample_flat(image, FlatTaps(across), FlatTaps(down));
}

template <FloatPixel P>
Image<P> fit(const Image<P>& image, std::uint64_t max_width, std::uint64_t max_height,
             ResampleFilter filter) {
    const double w = static_cast<double>(image.width);
    const double h = static_cast<double>(image.height);
    // fmin takes the other ratio when one is not a number.
    double scale = std::fmin(static_cast<double>(max_width) / w, static_cast<double>(max_height) / h);
    scale = std::fmin(scale, 1.0);
    const auto nw = std::max<std::uint64_t>(base::saturating_cast<std::uint64_t>(std::round(w * scale)), 1);
    const auto nh = std::max<std::uint64_t>(base::saturating_cast<std::uint64_t>(std::round(h * scale)), 1);
    if (nw == image.width && nh == image.height) return image;
    return resize(image, nw, nh, filter);
}

Image<GrayF> half(const Image<GrayF>& image) {
    if (image.empty()) detail::empty_image("resample::half");
    const std::uint64_t W = image.width, H = image.height;
    const std::uint64_t w = std::max<std::uint64_t>((W + 1) / 2, 1);
    const std::uint64_t h = std::max<std::uint64_t>((H + 1) / 2, 1);
    auto out = Image<GrayF>::uninitialized(w, h);
    const float* src = image.pixels.data();
    par_rows(out.pixels.span(), w, [&](std::size_t y, std::span<float> row) {
        const float* r0 = src + std::min<std::uint64_t>(2 * y, H - 1) * W;
        const float* r1 = src + std::min<std::uint64_t>(2 * y + 1, H - 1) * W;
        for (std::size_t x = 0; x < row.size(); ++x) {
            const std::size_t x0 = std::min<std::uint64_t>(2 * x, W - 1);
            const std::size_t x1 = std::min<std::uint64_t>(2 * x + 1, W - 1);
            row[x] = (((0.0f + 0.25f * r0[x0]) + 0.25f * r0[x1]) + 0.25f * r1[x0]) + 0.25f * r1[x1];
        }
    });
    return out;
}

template Image<GrayF> resize(const Image<GrayF>&, std::uint64_t, std::uint64_t, ResampleFilter);
template Image<RgbF> resize(const Image<RgbF>&, std::uint64_t, std::uint64_t, ResampleFilter);
template Image<RgbaF> resize(const Image<RgbaF>&, std::uint64_t, std::uint64_t, ResampleFilter);
template Image<GrayF> resample(const Image<GrayF>&, const std::vector<TapEntry>&,
                               const std::vector<TapEntry>&);
template Image<GrayF> fit(const Image<GrayF>&, std::uint64_t, std::uint64_t, ResampleFilter);
template Image<RgbF> fit(const Image<RgbF>&, std::uint64_t, std::uint64_t, ResampleFilter);
template Image<RgbaF> fit(const Image<RgbaF>&, std::uint64_t, std::uint64_t, ResampleFilter);

}  // namespace vm::raster::resample

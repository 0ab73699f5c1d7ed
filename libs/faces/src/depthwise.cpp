#include "depthwise.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "avx2_copy.hpp"

namespace vm::faces::net::kernels {

namespace {

// Eight and four single-precision lanes (GCC vector extensions: on x86-64 two SSE registers, or one AVX
// register in the AVX2 copy of `inside`; NEON on aarch64). Products and sums stay separate operations (no
// contraction), so a lane computes what the scalar loop computes.
using V8 = float __attribute__((vector_size(32)));
using V4 = float __attribute__((vector_size(16)));
constexpr std::uint64_t kLanes8 = 8;
constexpr std::uint64_t kLanes = 4;
// Pixels of one pass through the taps: four independent sums hide the latency of the additions.
constexpr std::uint64_t kWide = 4 * kLanes8;
// The only column stride besides 1: its input rows are split into even and odd columns first.
constexpr std::uint64_t kSplitStride = 2;

// Vectors travel by reference: an eight-lane value passed by value would change the calling convention
// between the AVX2 copy and the rest.
template <typename V>
void load(V& v, const float* p) {
    std::memcpy(&v, p, sizeof v);
}
template <typename V>
void store(float* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}
template <typename V>
void splat(V& v, float x) {
    for (std::size_t i = 0; i < sizeof v / sizeof x; ++i) v[i] = x;
}

// A non-zero weight and where its input value lies from the first pixel of the row, in the row's source.
struct Tap {
    std::int64_t offset = 0;
    float weight = 0.0f;
};

// out[x] = bias + Σ source[x + offset]·weight over the taps in order, for x in from … to − 1.
// `source` + `row` is where the row's offsets count from.
VM_FACES_AVX2_COPY void inside(const float* source, std::int64_t row, std::span<const Tap> taps, float bias,
                               float* out, std::uint64_t from, std::uint64_t to) {
    const auto at = [&](const Tap& t, std::uint64_t x) {
        return source + (row + t.offset + static_cast<std::int64_t>(x));
    };
    std::uint64_t x = from;
    V8 b8{}, w8{}, v8{};
    splat(b8, bias);
    for (; x + kWide <= to; x += kWide) {
        V8 a0 = b8, a1 = b8, a2 = b8, a3 = b8;
        for (const Tap& t : taps) {
            const float* s = at(t, x);
            splat(w8, t.weight);
            load(v8, s);
            a0 = v8 * w8 + a0;
            load(v8, s + kLanes8);
            a1 = v8 * w8 + a1;
            load(v8, s + 2 * kLanes8);
            a2 = v8 * w8 + a2;
            load(v8, s + 3 * kLanes8);
            a3 = v8 * w8 + a3;
        }
        store(out + x, a0);
        store(out + x + kLanes8, a1);
        store(out + x + 2 * kLanes8, a2);
        store(out + x + 3 * kLanes8, a3);
    }
    for (; x + kLanes8 <= to; x += kLanes8) {
        V8 a = b8;
        for (const Tap& t : taps) {
            splat(w8, t.weight);
            load(v8, at(t, x));
            a = v8 * w8 + a;
        }
        store(out + x, a);
    }
    V4 b4{}, w4{}, v4{};
    splat(b4, bias);
    for (; x + kLanes <= to; x += kLanes) {
        V4 a = b4;
        for (const Tap& t : taps) {
            splat(w4, t.weight);
            load(v4, at(t, x));
            a = v4 * w4 + a;
        }
        store(out + x, a);
    }
    for (; x < to; ++x) {
        float a = bias;
        for (const Tap& t : taps) {
            const float p = *at(t, x) * t.weight;
            a = p + a;
        }
        out[x] = a;
    }
}

// One output value with every tap checked against the input's edges.
float edge(const PlaneConv& c, std::uint64_t oy, std::uint64_t ox) {
    float a = c.bias;
    for (std::uint64_t ky = 0; ky < c.kh; ++ky) {
        const std::uint64_t iy = oy * c.sh + ky;
        if (iy < c.top || iy - c.top >= c.h) continue;
        const float* row = c.input.data() + (iy - c.top) * c.w;
        for (std::uint64_t kx = 0; kx < c.kw; ++kx) {
            const float wt = c.kernel[ky * c.kw + kx];
            const std::uint64_t ix = ox * c.sw + kx;
            if (wt == 0.0f || ix < c.left || ix - c.left >= c.w) continue;
            const float p = row[ix - c.left] * wt;
            a = p + a;
        }
    }
    return a;
}

// One output row where the input's edges cut off taps: the row starts from the bias and each tap adds its
// products to the columns it reaches, in the kernel's order; each value so receives its taps in order.
void cut_row(const PlaneConv& c, std::uint64_t oy, float* o) {
    std::fill(o, o + c.ow, c.bias);
    for (std::uint64_t ky = 0; ky < c.kh; ++ky) {
        const std::uint64_t iy = oy * c.sh + ky;
        if (iy < c.top || iy - c.top >= c.h) continue;
        const float* row = c.input.data() + (iy - c.top) * c.w;
        for (std::uint64_t kx = 0; kx < c.kw; ++kx) {
            const float wt = c.kernel[ky * c.kw + kx];
            if (wt == 0.0f) continue;
            const std::uint64_t x0 = first_inside(kx, c.left, c.sw);
            const std::uint64_t x1 = std::min(c.ow, first_beyond(kx, c.left, c.sw, c.w));
            for (std::uint64_t ox = x0; ox < x1; ++ox) {
                const float p = row[ox * c.sw + kx - c.left] * wt;
                o[ox] = p + o[ox];
            }
        }
    }
}

// The even columns of a row into even[0 …], the odd ones into odd[0 …].
void split(const float* row, std::uint64_t w, float* __restrict even, float* __restrict odd) {
    std::uint64_t j = 0;
    for (; 2 * j + 2 * kLanes <= w; j += kLanes) {
        V4 lo{}, hi{};
        load(lo, row + 2 * j);
        load(hi, row + 2 * j + kLanes);
        const V4 e = __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
        const V4 o = __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
        store(even + j, e);
        store(odd + j, o);
    }
    for (; 2 * j < w; ++j) {
        even[j] = row[2 * j];
        if (2 * j + 1 < w) odd[j] = row[2 * j + 1];
    }
}

}  // namespace

bool plane_rows_fit(std::uint64_t sw) {
    return sw == 1 || sw == kSplitStride;
}

std::uint64_t plane_rows_space(const PlaneConv& c) {
    return c.sw == kSplitStride ? c.kh * 2 * ((c.w + 1) / 2) : 0;
}

void plane_rows(const PlaneConv& c, std::uint64_t first, std::uint64_t last, float* out,
                std::span<float> rows) {
    // Pixels whose every tap is inside the input: rows y0 … y1 − 1, columns x0 … x1 − 1.
    const std::uint64_t y0 = first_inside(0, c.top, c.sh);
    const std::uint64_t y1 = std::min(c.oh, first_beyond(c.kh - 1, c.top, c.sh, c.h));
    const std::uint64_t x0 = std::min(c.ow, first_inside(0, c.left, c.sw));
    const std::uint64_t x1 = std::max(x0, std::min(c.ow, first_beyond(c.kw - 1, c.left, c.sw, c.w)));
    const bool split_rows = c.sw == kSplitStride;
    const std::uint64_t half = (c.w + 1) / 2;

    std::vector<Tap> taps;
    for (std::uint64_t ky = 0; ky < c.kh; ++ky) {
        for (std::uint64_t kx = 0; kx < c.kw; ++kx) {
            const float wt = c.kernel[ky * c.kw + kx];
            if (wt == 0.0f) continue;
            const auto d = static_cast<std::int64_t>(kx) - static_cast<std::int64_t>(c.left);
            if (split_rows) {
                // Input column 2x + d lies in the odd or even half of the split row.
                const std::int64_t odd = d & 1;
                taps.push_back({static_cast<std::int64_t>((2 * ky + static_cast<std::uint64_t>(odd)) * half) +
                                    (d - odd) / 2,
                                wt});
            } else {
                taps.push_back({(static_cast<std::int64_t>(ky) - static_cast<std::int64_t>(c.top)) *
                                        static_cast<std::int64_t>(c.w) +
                                    d,
                                wt});
            }
        }
    }
    for (std::uint64_t oy = first; oy < last; ++oy) {
        float* o = out + (oy - first) * c.ow;
        std::uint64_t from = 0;  // the columns from … to − 1 are done in registers
        std::uint64_t to = 0;
        if (oy >= y0 && oy < y1 && x0 < x1) {
            from = x0;
            to = x1;
            const float* source = c.input.data();
            auto row = static_cast<std::int64_t>(oy * c.sh * c.w);
            if (split_rows) {
                for (std::uint64_t ky = 0; ky < c.kh; ++ky) {
                    float* even = rows.data() + 2 * ky * half;
                    split(c.input.data() + (oy * c.sh + ky - c.top) * c.w, c.w, even, even + half);
                }
                source = rows.data();
                row = 0;
            }
            inside(source, row, taps, c.bias, o, from, to);
        }
        if (to == 0) {
            cut_row(c, oy, o);
            continue;
        }
        for (std::uint64_t ox = 0; ox < from; ++ox) o[ox] = edge(c, oy, ox);
        for (std::uint64_t ox = to; ox < c.ow; ++ox) o[ox] = edge(c, oy, ox);
    }
}

}  // namespace vm::faces::net::kernels

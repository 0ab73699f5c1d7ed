// The kernels of the four operation kinds, run by NetRunner::execute on one workspace. Convolutions
// and transposed convolutions go through column matrices and matrix products in chunks of
// kChunkPixels pixels, so the scratch areas stay small whatever the tile.

#include <algorithm>
#include <bit>
#include <cmath>
#include <denoise/multiply.hpp>
#include <denoise/net_runner.hpp>
#include <span>

namespace vm::denoise::cpu {

namespace {

constexpr std::size_t kTaps = 4;  // 2 × 2 kernel positions of a transposed convolution
// Column-matrix floats per product of a convolution chunk (288 KiB).
constexpr std::size_t kBlockFloats = 288 * 256;
// Kernel columns (or rows) of a 3 × 3 convolution: the products of a grouped layout.
constexpr std::size_t kGroups = 3;

vm::unexpected<NetError> fail(const char* message) {
    return vm::unexpected(bad(message));
}

// A run of consecutive pixels of one chunk that lie on one row: chunk columns t .. t + len − 1 are the
// pixels (y, x0) .. (y, x0 + len − 1).
struct RowRun {
    std::size_t t = 0, y = 0, x0 = 0, len = 0;
};

// Calls `visit` for every row run of the chunk of n pixels that starts at pixel q0 of a side-s square.
template <typename Visit>
void for_each_run(std::size_t s, std::size_t q0, std::size_t n, Visit&& visit) {
    std::size_t y = q0 / s, x0 = q0 % s;
    for (std::size_t t = 0; t < n;) {
        const std::size_t len = std::min(n - t, s - x0);
        visit(RowRun{t, y, x0, len});
        t += len;
        ++y;
        x0 = 0;
    }
}

// 1 when v is an infinity or NaN (all exponent bits set), else 0.
std::uint32_t non_finite(float v) {
    constexpr std::uint32_t kExponent = 0x7f80'0000;
    return static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(v) & kExponent) == kExponent);
}

// out[i] = f(in[i] + bias) for i < n, the activation as a multiplication by 1 or the slope so that the
// loop has no branch; whether some result is non-finite.
bool bias_activate(const float* in, float* out, std::size_t n, float bias, std::optional<float> slope) {
    const float a = slope.value_or(1.0f);
    std::uint32_t bad = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float v = in[i] + bias;
        const float r = v * (v < 0.0f ? a : 1.0f);
        out[i] = r;
        bad |= non_finite(r);
    }
    return bad != 0;
}

// out[2i + j] = f(in_j[i] + bias) for j in {0, 1}, i < n: two product rows interleaved into one output
// row; whether some result is non-finite.
bool bias_activate_pairs(const float* in0, const float* in1, float* out, std::size_t n, float bias,
                         std::optional<float> slope) {
    const float a = slope.value_or(1.0f);
    std::uint32_t bad = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float v0 = in0[i] + bias, v1 = in1[i] + bias;
        const float r0 = v0 * (v0 < 0.0f ? a : 1.0f), r1 = v1 * (v1 < 0.0f ? a : 1.0f);
        out[2 * i] = r0;
        out[2 * i + 1] = r1;
        bad |= non_finite(r0) | non_finite(r1);
    }
    return bad != 0;
}

// The larger of a and b; when one is NaN, the other.
float max_skipping_nan(float a, float b) {
    return a != a ? b : (b > a ? b : a);
}

struct Operand {
    Tensor tensor;
    std::span<const float> data;  // exactly the tensor's count
};

struct Target {
    Tensor tensor;
    std::span<float> data;
};

// Copies source row `src` (side s) shifted by `shift` columns into a chunk row of `len` values starting
// at column x0: dst[j] = src[x0 + j + shift], 0 where that column lies outside the row.
void shifted_row(const float* src, std::size_t s, std::size_t x0, std::size_t len, std::ptrdiff_t shift,
                 float* dst) {
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(x0) + shift;
    const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(first, 0);
    const std::ptrdiff_t hi =
        std::min<std::ptrdiff_t>(first + static_cast<std::ptrdiff_t>(len), static_cast<std::ptrdiff_t>(s));
    const std::size_t before = static_cast<std::size_t>(lo - first);
    const std::size_t copied = hi > lo ? static_cast<std::size_t>(hi - lo) : 0;
    std::size_t j = 0;
    for (; j < before; ++j) dst[j] = 0.0f;
    const float* from = src + lo;
    for (std::size_t i = 0; i < copied; ++i) dst[before + i] = from[i];
    for (j = before + copied; j < len; ++j) dst[j] = 0.0f;
}

// The in-channels of a convolution: the main input's planes, then the joined input's.
struct Planes {
    const Operand& main;
    const std::optional<Operand>& joined;
    std::size_t area;

    std::size_t count() const { return main.tensor.channels + (joined ? joined->tensor.channels : 0); }
    // Plane ci, or an empty span when the operand is short.
    std::span<const float> operator[](std::size_t ci) const {
        const std::size_t c1 = main.tensor.channels;
        const std::span<const float> data = ci < c1 ? main.data : joined->data;
        const std::size_t at = (ci < c1 ? ci : ci - c1) * area;
        return at + area <= data.size() ? data.subspan(at, area) : std::span<const float>();
    }
};

// Fills the column matrix of one chunk for the in-channels c0 .. c0 + cb − 1: row
// ((ci − c0)·k + ky)·k + kx, column t holds channel ci at (y + ky − pad, x + kx − pad) for the chunk's
// pixel t, zero outside the tensor.
vm::expected<void, NetError> unfold(const Planes& planes, std::size_t s, std::size_t k, std::size_t q0,
                                    std::size_t n, std::size_t c0, std::size_t cb, std::span<float> columns) {
    const std::ptrdiff_t pad = static_cast<std::ptrdiff_t>(k / 2);
    if (q0 + n > s * s) return fail("short im2col row");
    if (c0 + cb > planes.count() || columns.size() < cb * k * k * n) return fail("short im2col buffer");
    for (std::size_t ci = c0; ci < c0 + cb; ++ci) {
        const std::span<const float> plane = planes[ci];
        if (plane.empty()) return fail("short source row");
        for (std::size_t ky = 0; ky < k; ++ky) {
            float* rows = columns.data() + ((ci - c0) * k + ky) * k * n;
            // Runs of the chunk's pixels that share one output row.
            for_each_run(s, q0, n, [&](const RowRun& r) {
                const std::ptrdiff_t sy = static_cast<std::ptrdiff_t>(r.y + ky) - pad;
                for (std::size_t kx = 0; kx < k; ++kx) {
                    float* dst = rows + kx * n + r.t;
                    if (sy < 0 || sy >= static_cast<std::ptrdiff_t>(s)) {
                        std::fill_n(dst, r.len, 0.0f);
                    } else {
                        shifted_row(plane.data() + static_cast<std::size_t>(sy) * s, s, r.x0, r.len,
                                    static_cast<std::ptrdiff_t>(kx) - pad, dst);
                    }
                }
            });
        }
    }
    return {};
}

// Source row y of a plane shifted by `shift` columns into len values from column x0 (see shifted_row),
// zeros when y lies outside the plane.
void source_row(std::span<const float> plane, std::size_t s, std::ptrdiff_t y, std::size_t x0,
                std::size_t len, std::ptrdiff_t shift, float* dst) {
    if (y < 0 || y >= static_cast<std::ptrdiff_t>(s)) {
        std::fill_n(dst, len, 0.0f);
    } else {
        shifted_row(plane.data() + static_cast<std::size_t>(y) * s, s, x0, len, shift, dst);
    }
}

// The geometry of the grouped layouts for a chunk of n pixels on a side-s tensor: each in-channel
// fills three rows of `stride` values, and the product of group g (a kernel column or row) reads them
// from `g·step` on.
struct Grouped {
    std::size_t stride = 0;
    std::size_t step = 0;
};

Grouped grouped(Columns layout, std::size_t s, std::size_t n) {
    if (layout == Columns::ByKernelColumn) return {n + 2, 1};
    return {n + 2 * s, s};
}

// Fills the three rows of each in-channel c0 .. c0 + cb − 1 for a grouped layout:
// - by kernel column, for a chunk inside row y from column x0: row 3·(ci − c0) + ky holds source row
//   y + ky − 1 from column x0 − 1 to x0 + n, zero outside the tensor;
// - by kernel row: row 3·(ci − c0) + kx holds, for the pixels q0 − s .. q0 + n + s − 1 in order, the
//   value at the pixel's row and column x + kx − 1, zero outside the tensor.
vm::expected<void, NetError> fill_grouped(Columns layout, const Planes& planes, std::size_t s, std::size_t q0,
                                          std::size_t n, std::size_t c0, std::size_t cb,
                                          std::span<float> columns) {
    const Grouped g = grouped(layout, s, n);
    if (q0 + n > s * s) return fail("short im2col row");
    if (c0 + cb > planes.count() || columns.size() < cb * kGroups * g.stride)
        return fail("short im2col buffer");
    for (std::size_t ci = c0; ci < c0 + cb; ++ci) {
        const std::span<const float> plane = planes[ci];
        if (plane.empty()) return fail("short source row");
        float* rows = columns.data() + (ci - c0) * kGroups * g.stride;
        if (layout == Columns::ByKernelColumn) {
            const std::ptrdiff_t y = static_cast<std::ptrdiff_t>(q0 / s);
            for (std::size_t ky = 0; ky < kGroups; ++ky) {
                source_row(plane, s, y + static_cast<std::ptrdiff_t>(ky) - 1, q0 % s, g.stride, -1,
                           rows + ky * g.stride);
            }
            continue;
        }
        // Pixels q0 − s .. q0 + n + s − 1, numbered from q0 − s, row by row; the first lies on row −1
        // when the chunk starts on row 0.
        for (std::size_t kx = 0; kx < kGroups; ++kx) {
            float* dst = rows + kx * g.stride;
            const std::ptrdiff_t shift = static_cast<std::ptrdiff_t>(kx) - 1;
            std::ptrdiff_t y = static_cast<std::ptrdiff_t>(q0 / s) - 1;
            std::size_t x0 = q0 % s;
            for (std::size_t j = 0; j < g.stride;) {
                const std::size_t len = std::min(g.stride - j, s - x0);
                source_row(plane, s, y, x0, len, shift, dst + j);
                j += len;
                ++y;
                x0 = 0;
            }
        }
    }
    return {};
}

// Convolution chunks accumulate their product over blocks of whole in-channels whose column rows hold
// about kBlockFloats values, so that each block is written and read back while it is still in the
// core's second-level cache. The result tells whether some output value is non-finite.
vm::expected<bool, NetError> convolution(const net::Conv& op,
                                         const std::optional<std::vector<float>>& regrouped,
                                         const Operand& main, const std::optional<Operand>& joined,
                                         const Target& out, Workspace& ws) {
    const std::size_t s = main.tensor.size, area = s * s, k = op.kernel;
    const std::size_t rows = op.in_channels * k * k, cout = op.out_channels, cin = op.in_channels;
    const Planes planes{main, joined, area};
    const Columns layout = columns_of(op, s);
    const bool grouped_layout = layout == Columns::ByKernelColumn || layout == Columns::ByKernelRow;
    if (grouped_layout && (!regrouped || regrouped->size() != op.weights.size()))
        return fail("missing convolution weights");
    if (out.data.size() < cout * area) return fail("short convolution output");
    bool bad = false;
    if (planes.count() != cin) return fail("short source row");
    for (std::size_t q0 = 0; q0 < area; q0 += kChunkPixels) {
        const std::size_t n = std::min<std::size_t>(kChunkPixels, area - q0);
        if (ws.columns.size() < rows * n) return fail("short im2col storage");
        if (ws.products.size() < cout * n) return fail("short product storage");
        const std::span<float> products(ws.products.data(), cout * n);
        const std::span<const float> weights(op.weights);
        if (layout == Columns::Planes) {
            // A 1 × 1 kernel: the chunk's columns of the input planes are the column matrix already.
            const std::size_t c1 = main.tensor.channels;
            auto multiplied =
                multiply_part(weights.subspan(0, (cout - 1) * cin + c1), cin,
                              main.data.subspan(q0, (c1 - 1) * area + n), area, products, cout, c1, n, false);
            if (multiplied && joined) {
                const std::size_t c2 = cin - c1;
                multiplied = multiply_part(weights.subspan(c1, (cout - 1) * cin + c2), cin,
                                           joined->data.subspan(q0, (c2 - 1) * area + n), area, products,
                                           cout, c2, n, true);
            }
            if (!multiplied) return vm::unexpected(multiplied.error());
        } else if (grouped_layout) {
            const Grouped g = grouped(layout, s, n);
            const std::size_t block = std::max<std::size_t>(1, kBlockFloats / (kGroups * g.stride));
            const std::span<const float> w(*regrouped);
            const std::size_t group_len = cout * kGroups * cin;
            for (std::size_t c0 = 0; c0 < cin; c0 += block) {
                const std::size_t cb = std::min(block, cin - c0);
                if (ws.columns.size() < cb * kGroups * g.stride) return fail("short im2col storage");
                const std::span<float> columns(ws.columns.data(), cb * kGroups * g.stride);
                auto filled = fill_grouped(layout, planes, s, q0, n, c0, cb, columns);
                if (!filled) return vm::unexpected(filled.error());
                for (std::size_t gi = 0; gi < kGroups; ++gi) {
                    const std::size_t k3 = kGroups * cb;
                    auto multiplied = multiply_part(
                        w.subspan(gi * group_len + kGroups * c0, (cout - 1) * kGroups * cin + k3),
                        kGroups * cin,
                        std::span<const float>(columns).subspan(gi * g.step, (k3 - 1) * g.stride + n),
                        g.stride, products, cout, k3, n, c0 > 0 || gi > 0);
                    if (!multiplied) return vm::unexpected(multiplied.error());
                }
            }
        } else {
            const std::size_t block = std::max<std::size_t>(1, kBlockFloats / (k * k * n));
            for (std::size_t c0 = 0; c0 < cin; c0 += block) {
                const std::size_t cb = std::min(block, cin - c0);
                const std::size_t block_rows = cb * k * k;
                const std::span<float> columns(ws.columns.data(), block_rows * n);
                auto filled = unfold(planes, s, k, q0, n, c0, cb, columns);
                if (!filled) return vm::unexpected(filled.error());
                auto multiplied = multiply_part(weights.subspan(c0 * k * k, (cout - 1) * rows + block_rows),
                                                rows, columns, n, products, cout, block_rows, n, c0 > 0);
                if (!multiplied) return vm::unexpected(multiplied.error());
            }
        }
        for (std::size_t co = 0; co < cout; ++co) {
            bad |= bias_activate(products.data() + co * n, out.data.data() + co * area + q0, n, op.bias[co],
                                 op.slope);
        }
    }
    return bad;
}

// The transposed convolution; whether some output value is non-finite.
vm::expected<bool, NetError> up(const net::ConvTranspose& op,
                                const std::optional<std::vector<float>>& transposed, const Operand& in,
                                const Target& out, Workspace& ws) {
    if (!transposed) return fail("missing up weights");
    const std::size_t s = in.tensor.size, area = s * s, side = 2 * s;
    const std::size_t cin = op.in_channels, cout = op.out_channels, rows = kTaps * cout;
    if (out.data.size() < cout * side * side) return fail("short up output");
    bool bad = false;
    for (std::size_t q0 = 0; q0 < area; q0 += kChunkPixels) {
        const std::size_t n = std::min<std::size_t>(kChunkPixels, area - q0);
        if (ws.columns.size() < cin * n) return fail("short up input storage");
        if (ws.products.size() < rows * n) return fail("short up product storage");
        const std::span<float> gathered(ws.columns.data(), cin * n);
        const std::span<float> products(ws.products.data(), rows * n);
        for (std::size_t ci = 0; ci < cin; ++ci) {
            std::copy_n(in.data.data() + ci * area + q0, n, gathered.data() + ci * n);
        }
        auto multiplied = multiply(*transposed, gathered, products, rows, cin, n);
        if (!multiplied) return vm::unexpected(multiplied.error());
        for (std::size_t co = 0; co < cout; ++co) {
            float* plane = out.data.data() + co * side * side;
            for_each_run(s, q0, n, [&](const RowRun& r) {
                for (std::size_t dy = 0; dy < 2; ++dy) {
                    const float* p = products.data() + (kTaps * co + 2 * dy) * n + r.t;
                    bad |= bias_activate_pairs(p, p + n, plane + (2 * r.y + dy) * side + 2 * r.x0, r.len,
                                               op.bias[co], op.slope);
                }
            });
        }
    }
    return bad;
}

void max_pool(const Operand& in, const Target& out) {
    const std::size_t s = in.tensor.size, half = s / 2;
    for (std::size_t c = 0; c < in.tensor.channels; ++c) {
        const float* src = in.data.data() + c * s * s;
        float* dst = out.data.data() + c * half * half;
        for (std::size_t y = 0; y < half; ++y) {
            const float* r0 = src + 2 * y * s;
            const float* r1 = r0 + s;
            float* o = dst + y * half;
            for (std::size_t x = 0; x < half; ++x) {
                o[x] = max_skipping_nan(
                    max_skipping_nan(max_skipping_nan(r0[2 * x], r0[2 * x + 1]), r1[2 * x]), r1[2 * x + 1]);
            }
        }
    }
}

void depth_to_space(const Operand& in, const Target& out) {
    const std::size_t s = in.tensor.size, side = 2 * s;
    for (std::size_t c = 0; c < out.tensor.channels; ++c) {
        float* dst = out.data.data() + c * side * side;
        for (std::size_t dy = 0; dy < 2; ++dy) {
            const float* left = in.data.data() + (kTaps * c + 2 * dy) * s * s;
            const float* right = left + s * s;
            for (std::size_t y = 0; y < s; ++y) {
                float* o = dst + (2 * y + dy) * side;
                for (std::size_t x = 0; x < s; ++x) {
                    o[2 * x] = left[y * s + x];
                    o[2 * x + 1] = right[y * s + x];
                }
            }
        }
    }
}

}  // namespace

vm::expected<void, NetError> NetRunner::execute(std::size_t index, Workspace& ws) const {
    auto done = step(index, ws);
    if (!done) return vm::unexpected(std::move(done).error());
    return {};
}

vm::expected<NetRunner::Output, NetError> NetRunner::step(std::size_t index, Workspace& ws) const {
    const Plan& plan = *plan_;
    if (index + 1 >= plan.tensors.size() || index >= plan.net.ops().size())
        return fail("missing output tensor");
    const Tensor out_tensor = plan.tensors[index + 1];
    if (out_tensor.buffer >= ws.buffers.size()) return fail("missing output buffer");
    const net::Op& op = plan.net.ops()[index];
    auto resolve = [&](std::size_t value) -> vm::expected<Operand, NetError> {
        if (value >= plan.tensors.size()) return fail("missing source tensor");
        const Tensor t = plan.tensors[value];
        auto n = count(t.channels, t.size);
        if (!n) return fail("missing source tensor");
        if (t.buffer == out_tensor.buffer) return fail("aliased buffers");
        if (t.buffer >= ws.buffers.size() || ws.buffers[t.buffer].size() < *n)
            return fail("missing source buffer");
        return Operand{t, std::span<const float>(ws.buffers[t.buffer].data(), *n)};
    };
    auto main = resolve(net::input_of(op));
    if (!main) return vm::unexpected(std::move(main).error());
    std::optional<Operand> joined;
    const auto* conv = std::get_if<net::Conv>(&op);
    if (conv && conv->joined) {
        auto j = resolve(*conv->joined);
        if (!j) return vm::unexpected(std::move(j).error());
        joined = *j;
    }
    auto n = count(out_tensor.channels, out_tensor.size);
    if (!n) return vm::unexpected(std::move(n).error());
    if (ws.buffers[out_tensor.buffer].size() < *n) return fail("short output buffer");
    const Target out{out_tensor, std::span<float>(ws.buffers[out_tensor.buffer].data(), *n)};
    auto checked = [](const vm::expected<bool, NetError>& bad) -> vm::expected<Output, NetError> {
        if (!bad) return vm::unexpected(bad.error());
        return *bad ? Output::NonFinite : Output::Finite;
    };
    if (conv) {
        if (index >= plan.conv_weights.size()) return fail("missing convolution weights");
        return checked(convolution(*conv, plan.conv_weights[index], *main, joined, out, ws));
    }
    if (const auto* t = std::get_if<net::ConvTranspose>(&op))
        return checked(up(*t, plan.up_weights[index], *main, out, ws));
    // The largest of finite values, and a reordering of them, are finite.
    if (std::holds_alternative<net::MaxPool>(op)) {
        if (main->data.size() < out_tensor.channels * out_tensor.size * out_tensor.size * kTaps) {
            return fail("short pool input");
        }
        max_pool(*main, out);
        return Output::FiniteIfInputsAre;
    }
    if (main->tensor.channels < kTaps * out_tensor.channels) return fail("short shuffle input");
    depth_to_space(*main, out);
    return Output::FiniteIfInputsAre;
}

}  // namespace vm::denoise::cpu

// The kernels of the four operation kinds, run by NetRunner::execute on one workspace. Convolutions
// and transposed convolutions go through column matrices and matrix products in chunks of
// kChunkPixels pixels, so the scratch areas stay small whatever the tile.

#include <algorithm>
#include <cmath>
#include <denoise/multiply.hpp>
#include <denoise/net_runner.hpp>
#include <span>

namespace vm::denoise::cpu {

namespace {

constexpr std::size_t kTaps = 4;  // 2 × 2 kernel positions of a transposed convolution

vm::unexpected<NetError> fail(const char* message) {
    return vm::unexpected(bad(message));
}

float activate(float v, std::optional<float> slope) {
    return slope && v < 0.0f ? *slope * v : v;
}

struct Operand {
    Tensor tensor;
    std::span<const float> data;  // exactly the tensor's count
};

struct Target {
    Tensor tensor;
    std::span<float> data;
};

// Fills the column matrix of one chunk: row (ci·k + ky)·k + kx, column t holds channel ci at
// (y + ky − pad, x + kx − pad) for the chunk's pixel t, zero outside the tensor.
vm::expected<void, NetError> im2col(const Operand& main, const std::optional<Operand>& joined, std::size_t k,
                                    std::size_t q0, std::size_t n, std::span<float> columns) {
    const std::size_t s = main.tensor.size;
    const std::ptrdiff_t pad = static_cast<std::ptrdiff_t>(k / 2);
    const std::size_t area = s * s;
    const std::size_t c1 = main.tensor.channels;
    const std::size_t cin = c1 + (joined ? joined->tensor.channels : 0);
    for (std::size_t ci = 0; ci < cin; ++ci) {
        const std::span<const float> plane =
            ci < c1 ? main.data.subspan(ci * area, area) : joined->data.subspan((ci - c1) * area, area);
        for (std::size_t ky = 0; ky < k; ++ky) {
            for (std::size_t kx = 0; kx < k; ++kx) {
                float* row = columns.data() + ((ci * k + ky) * k + kx) * n;
                // Runs of the chunk's pixels that share one output row.
                for (std::size_t t = 0; t < n;) {
                    const std::size_t q = q0 + t;
                    const std::size_t y = q / s, x0 = q % s;
                    const std::size_t run = std::min(n - t, s - x0);
                    const std::ptrdiff_t sy = static_cast<std::ptrdiff_t>(y + ky) - pad;
                    float* dst = row + t;
                    if (sy < 0 || sy >= static_cast<std::ptrdiff_t>(s)) {
                        std::fill_n(dst, run, 0.0f);
                    } else {
                        // Source columns x + kx − pad for x in [x0, x0 + run), clipped to [0, s).
                        const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(x0 + kx) - pad;
                        const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(first, 0);
                        const std::ptrdiff_t hi = std::min<std::ptrdiff_t>(
                            first + static_cast<std::ptrdiff_t>(run), static_cast<std::ptrdiff_t>(s));
                        const std::size_t before = static_cast<std::size_t>(lo - first);
                        const std::size_t copied = hi > lo ? static_cast<std::size_t>(hi - lo) : 0;
                        if (before + copied > run) return fail("short im2col padding");
                        const std::size_t from =
                            static_cast<std::size_t>(sy) * s + static_cast<std::size_t>(lo);
                        if (from + copied > plane.size()) return fail("short source row");
                        std::fill_n(dst, before, 0.0f);
                        std::copy_n(plane.data() + from, copied, dst + before);
                        std::fill_n(dst + before + copied, run - before - copied, 0.0f);
                    }
                    t += run;
                }
            }
        }
    }
    return {};
}

vm::expected<void, NetError> convolution(const net::Conv& op, const Operand& main,
                                         const std::optional<Operand>& joined, const Target& out,
                                         Workspace& ws) {
    const std::size_t s = main.tensor.size, area = s * s, k = op.kernel;
    const std::size_t rows = op.in_channels * k * k, cout = op.out_channels;
    for (std::size_t q0 = 0; q0 < area; q0 += kChunkPixels) {
        const std::size_t n = std::min<std::size_t>(kChunkPixels, area - q0);
        if (ws.columns.size() < rows * n) return fail("short im2col storage");
        if (ws.products.size() < cout * n) return fail("short product storage");
        const std::span<float> columns(ws.columns.data(), rows * n);
        const std::span<float> products(ws.products.data(), cout * n);
        auto filled = im2col(main, joined, k, q0, n, columns);
        if (!filled) return filled;
        auto multiplied = multiply(op.weights, columns, products, cout, rows, n);
        if (!multiplied) return multiplied;
        if (q0 + n > area || out.data.size() < cout * area) return fail("short convolution output");
        for (std::size_t co = 0; co < cout; ++co) {
            const float b = op.bias[co];
            const float* p = products.data() + co * n;
            float* o = out.data.data() + co * area + q0;
            for (std::size_t t = 0; t < n; ++t) o[t] = activate(p[t] + b, op.slope);
        }
    }
    return {};
}

vm::expected<void, NetError> up(const net::ConvTranspose& op,
                                const std::optional<std::vector<float>>& transposed, const Operand& in,
                                const Target& out, Workspace& ws) {
    if (!transposed) return fail("missing up weights");
    const std::size_t s = in.tensor.size, area = s * s, side = 2 * s;
    const std::size_t cin = op.in_channels, cout = op.out_channels, rows = kTaps * cout;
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
        if (!multiplied) return multiplied;
        if (out.data.size() < cout * side * side) return fail("short up output");
        for (std::size_t co = 0; co < cout; ++co) {
            const float b = op.bias[co];
            float* plane = out.data.data() + co * side * side;
            for (std::size_t t = 0; t < n; ++t) {
                const std::size_t y = (q0 + t) / s, x = (q0 + t) % s;
                for (std::size_t dy = 0; dy < 2; ++dy) {
                    for (std::size_t dx = 0; dx < 2; ++dx) {
                        const float p = products[(kTaps * co + 2 * dy + dx) * n + t];
                        plane[(2 * y + dy) * side + 2 * x + dx] = activate(p + b, op.slope);
                    }
                }
            }
        }
    }
    return {};
}

void max_pool(const Operand& in, const Target& out) {
    const std::size_t s = in.tensor.size, half = s / 2;
    for (std::size_t c = 0; c < in.tensor.channels; ++c) {
        const float* src = in.data.data() + c * s * s;
        float* dst = out.data.data() + c * half * half;
        for (std::size_t y = 0; y < half; ++y) {
            const float* r0 = src + 2 * y * s;
            const float* r1 = r0 + s;
            for (std::size_t x = 0; x < half; ++x) {
                // fmax takes the other operand when one is NaN.
                dst[y * half + x] =
                    std::fmax(std::fmax(std::fmax(r0[2 * x], r0[2 * x + 1]), r1[2 * x]), r1[2 * x + 1]);
            }
        }
    }
}

void depth_to_space(const Operand& in, const Target& out) {
    const std::size_t s = in.tensor.size, side = 2 * s;
    for (std::size_t c = 0; c < out.tensor.channels; ++c) {
        for (std::size_t dy = 0; dy < 2; ++dy) {
            for (std::size_t dx = 0; dx < 2; ++dx) {
                const float* src = in.data.data() + (kTaps * c + 2 * dy + dx) * s * s;
                float* dst = out.data.data() + c * side * side;
                for (std::size_t y = 0; y < s; ++y) {
                    for (std::size_t x = 0; x < s; ++x)
                        dst[(2 * y + dy) * side + 2 * x + dx] = src[y * s + x];
                }
            }
        }
    }
}

}  // namespace

vm::expected<void, NetError> NetRunner::execute(std::size_t index, Workspace& ws) const {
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
    if (conv) return convolution(*conv, *main, joined, out, ws);
    if (const auto* t = std::get_if<net::ConvTranspose>(&op))
        return up(*t, plan.up_weights[index], *main, out, ws);
    if (std::holds_alternative<net::MaxPool>(op)) {
        if (main->data.size() < out_tensor.channels * out_tensor.size * out_tensor.size * kTaps) {
            return fail("short pool input");
        }
        max_pool(*main, out);
        return {};
    }
    if (main->tensor.channels < kTaps * out_tensor.channels) return fail("short shuffle input");
    depth_to_space(*main, out);
    return {};
}

}  // namespace vm::denoise::cpu

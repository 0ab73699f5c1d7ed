/*
 * Turns a checked network and a tile side into a fixed plan, then runs tiles through that plan.
 * NetRunner::create assigns every tensor to a reusable buffer, sizes the two scratch areas and
 * rearranges weights into the order the matrix products read. A run takes a workspace with those
 * sizes from the pool or allocates one, copies the tile into buffer 0 and calls step for the
 * operations in order. The plan is only read during runs; the mutable state is the workspace, held
 * by one run at a time, and the pool, guarded by its mutex.
 */
#include <fmt/format.h>

#include <algorithm>
#include <base/cast.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <denoise/net_runner.hpp>
#include <initializer_list>
#include <mutex>
#include <new>

#include "finite.hpp"

namespace vm::denoise::cpu {

namespace {

constexpr std::size_t kInputChannels = 4;
constexpr std::size_t kOutputChannels = 3;
constexpr std::int32_t kMaxDepth = 63;
constexpr std::uint64_t kTransposedTaps = 4;
constexpr std::size_t kBlockCells = 4;  // depth-to-space by 2
// Convolutions with fewer in-channels unfold their columns: products over 3 of them per kernel column
// would be too short to run at the product's speed.
constexpr std::size_t kMinGroupedChannels = 16;
constexpr std::size_t kKernel3 = 3;
constexpr const char* kContract = "the tile or Bayer-to-RGB contract does not fit the network";

vm::unexpected<NetError> fail(std::string message) {
    return vm::unexpected(bad(std::move(message)));
}

// The product of several factors, the largest value on overflow.
std::uint64_t saturating_product(std::initializer_list<std::uint64_t> factors) {
    std::uint64_t p = 1;
    for (auto f : factors) p = base::saturating_mul(p, f);
    return p;
}

// The workspace memory of one plan: buffers and the two scratch areas, or nothing on overflow.
std::optional<std::uint64_t> working_floats(const Plan& plan) {
    std::uint64_t total = base::saturating_add(plan.columns_len, plan.products_len);
    for (std::size_t len : plan.buffers) {
        if (__builtin_add_overflow(total, len, &total)) return std::nullopt;
    }
    return total;
}

// Greedy buffer choice: the free buffer with the smallest (shortfall, length), else a new one.
std::size_t choose_buffer(std::vector<std::size_t>& buffers, std::vector<bool>& in_use, std::size_t n) {
    std::optional<std::size_t> best;
    auto key = [&](std::size_t b) {
        const std::size_t shortfall = n > buffers[b] ? n - buffers[b] : 0;
        return std::pair{shortfall, buffers[b]};
    };
    for (std::size_t b = 0; b < buffers.size(); ++b) {
        if (!in_use[b] && (!best || key(b) < key(*best))) best = b;
    }
    if (!best) {
        buffers.push_back(n);
        in_use.push_back(true);
        return buffers.size() - 1;
    }
    buffers[*best] = std::max(buffers[*best], n);
    in_use[*best] = true;
    return *best;
}

// The weights [out][in][3][3] regrouped for a grouped layout as three matrices of out rows by 3·in
// columns, matrix g at g·out·3·in. By kernel column, matrix g holds kernel column g and its element
// (co, 3·ci + j) kernel row j; by kernel row, matrix g holds kernel row g and element (co, 3·ci + j)
// kernel column j.
vm::expected<std::vector<float>, NetError> regroup(const net::Conv& op, Columns layout) {
    const std::size_t cin = op.in_channels, cout = op.out_channels, k = kKernel3;
    if (op.weights.size() != cout * cin * k * k) return fail("invalid convolution weights");
    auto r = zeros(op.weights.size());
    if (!r) return r;
    for (std::size_t co = 0; co < cout; ++co) {
        for (std::size_t ci = 0; ci < cin; ++ci) {
            for (std::size_t ky = 0; ky < k; ++ky) {
                for (std::size_t kx = 0; kx < k; ++kx) {
                    const bool by_column = layout == Columns::ByKernelColumn;
                    // With 16 in-channels and 32 out-channels, the weight for co = 2, ci = 5, ky =
                    // 0, kx = 1 is read at 334. By kernel column it has g = 1 and j = 0 and goes
                    // to (32 + 2) · 48 + 15 = 1647.
                    const std::size_t g = by_column ? kx : ky, j = by_column ? ky : kx;
                    (*r)[(g * cout + co) * k * cin + k * ci + j] =
                        op.weights[((co * cin + ci) * k + ky) * k + kx];
                }
            }
        }
    }
    return r;
}

}  // namespace

// Both create, which prepares the weights, and the convolution kernel, which reads them, call this
// with the input's side, so they agree on the layout as long as the choice depends on nothing
// else.
Columns columns_of(const net::Conv& op, std::size_t size) {
    if (op.kernel == 1) return Columns::Planes;
    if (op.kernel != kKernel3 || op.in_channels < kMinGroupedChannels || size == 0) return Columns::Unfolded;
    // When the side is a multiple of the chunk length, no chunk crosses a row end, which the
    // layout by kernel column relies on: it fills its rows from a single image row and its
    // neighbours.
    if (size % kChunkPixels == 0) return Columns::ByKernelColumn;
    return size < kChunkPixels ? Columns::ByKernelRow : Columns::Unfolded;
}

// Workspaces that no run is using. The mutex is held only while one is taken or returned, not
// while the network runs, so concurrent runs do not wait for each other's computation.
struct NetRunner::Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<Workspace>> idle;
};

NetError bad(std::string message) {
    return NetError::invalid(std::move(message));
}

// The number of values of a channels × size × size tensor, for example 3 · 512 · 512 = 786432. An
// empty tensor is an error as well as an overflowing or oversized one, so callers can rely on a
// count of at least 1.
vm::expected<std::size_t, NetError> count(std::uint64_t channels, std::uint64_t size) {
    std::uint64_t area = 0, n = 0;
    if (__builtin_mul_overflow(size, size, &area) || __builtin_mul_overflow(area, channels, &n) || n == 0 ||
        n > kMaxFloats) {
        return fail("a tensor has no size or is too large");
    }
    return static_cast<std::size_t>(n);
}

// Allocation failure becomes a NetError here, so a tile that is too large for the machine's memory
// is reported like other failures. std::vector throws length_error, not bad_alloc, when n exceeds
// the length it can represent.
vm::expected<std::vector<float>, NetError> zeros(std::size_t n) {
    try {
        return std::vector<float>(n, 0.0f);
    } catch (const std::bad_alloc&) {
        return fail("not enough memory for a denoise tile");
    } catch (const std::length_error&) {
        return fail("not enough memory for a denoise tile");
    }
}

vm::expected<NetRunner, NetError> NetRunner::create(const net::Net& net, std::uint64_t tile) {
    const auto& shapes = net.shapes();
    const std::int32_t depth = net.depth();
    // The order matters: an empty shape list is ruled out before front() and back() are read, and
    // the depth is bounded before it is used as a shift. A last level of −1 means the output has
    // twice the tile's side.
    if (tile < 1 || tile > kMaxTile || shapes.empty() || depth > kMaxDepth ||
        tile % (std::uint64_t{1} << depth) != 0 || shapes.back().level != -1 ||
        shapes.back().channels != kOutputChannels || net.in_channels() != kInputChannels ||
        shapes.front().channels != kInputChannels) {
        return fail(kContract);
    }
    const auto& ops = net.ops();
    // The operation (counted from 1) that last reads each value; 0 when none does.
    std::vector<std::size_t> last_reader(ops.size() + 1, 0);
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const auto* conv = std::get_if<net::Conv>(&ops[i]);
        for (std::size_t value :
             {net::input_of(ops[i]), conv && conv->joined ? *conv->joined : net::input_of(ops[i])}) {
            if (value > ops.size()) return fail("missing tensor");
            // Operations are visited in order, so the last write is the highest reader. The final
            // output has no reader, keeps 0 and therefore never has its buffer released.
            last_reader[value] = i + 1;
        }
    }
    auto plan = std::make_shared<Plan>(Plan{net, {}, {}, {}, {}, 0, 0});
    // Tensor 0 always lives in buffer 0, which is where run_on copies the tile.
    plan->tensors.push_back({0, tile, kInputChannels});
    plan->buffers.push_back(kInputChannels * tile * tile);
    std::vector<bool> in_use{true};
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const net::Op& op = ops[i];
        const std::size_t input = net::input_of(op);
        if (input >= plan->tensors.size()) return fail("missing tensor");
        const Tensor in = plan->tensors[input];
        const auto* conv = std::get_if<net::Conv>(&op);
        const auto* up = std::get_if<net::ConvTranspose>(&op);
        std::size_t size = 0, channels = 0;
        if (conv) {
            size = in.size;
            channels = conv->out_channels;
            // The convolution uses one side length for the planes of both inputs, so a joined
            // tensor of another size would be read at wrong offsets.
            if (conv->joined &&
                (*conv->joined >= plan->tensors.size() || plan->tensors[*conv->joined].size != in.size)) {
                return fail("a join has different sizes");
            }
        } else if (up || std::holds_alternative<net::DepthToSpace>(op)) {
            if (__builtin_mul_overflow(in.size, std::size_t{2}, &size)) return fail("size overflow");
            channels = up ? up->out_channels : in.channels / kBlockCells;
        } else {
            if (in.size < 2 || in.size % 2 != 0) return fail("pooling does not divide the tile");
            size = in.size / 2;
            channels = in.channels;
        }
        auto n = count(channels, size);
        if (!n) return vm::unexpected(std::move(n).error());
        // The output buffer is chosen while the inputs are still marked as in use. Releasing them
        // first could give the output the memory its operation is reading, which step refuses as
        // aliased buffers.
        const std::size_t buffer = choose_buffer(plan->buffers, in_use, *n);
        plan->tensors.push_back({buffer, size, channels});
        // If operation 0 is the last reader of tensor 0, last_reader[0] is 1 and buffer 0 becomes
        // available to the output of operation 1. A plain chain thus alternates between two
        // buffers.
        if (last_reader[input] == i + 1) in_use[in.buffer] = false;
        if (conv && conv->joined && last_reader[*conv->joined] == i + 1) {
            in_use[plan->tensors[*conv->joined].buffer] = false;
        }
        // The number of pixels in the largest chunk; a tensor smaller than a chunk needs only its
        // own area.
        const std::size_t width = std::min<std::uint64_t>(std::uint64_t{in.size} * in.size, kChunkPixels);
        std::size_t columns = 0, products = 0;
        if (conv) {
            // Sized for the unfolded layout, this also holds the grouped ones. They need three
            // rows per in-channel of width + 2 or width + 2 · size values, which is at most 3 ·
            // width because size does not exceed width when grouping by kernel row. At side 8 with
            // all 64 pixels in one chunk, a row takes 80 values and 192 are available.
            columns = saturating_product({conv->kernel, conv->kernel, conv->in_channels, width});
            products = saturating_product({conv->out_channels, width});
        } else if (up) {
            columns = saturating_product({up->in_channels, width});
            // Each output channel has one product row for each of its 2 × 2 kernel positions.
            products = saturating_product({kTransposedTaps, up->out_channels, width});
        }
        // Operations run one after another and share the scratch areas, so the largest need is
        // enough.
        plan->columns_len = std::max(plan->columns_len, columns);
        plan->products_len = std::max(plan->products_len, products);
        std::optional<std::vector<float>> transposed;
        // The weights are stored with the in-channel first, but the product needs a matrix of 4 ·
        // out rows by in columns. With 2 in-channels and 1 out-channel, the weight for ci = 1, r =
        // 2 moves from 1 · 4 + 2 = 6 to 2 · 2 + 1 = 5.
        if (up) {
            const std::size_t rows = kTransposedTaps * up->out_channels, cols = up->in_channels;
            auto t = zeros(up->weights.size());
            if (!t) return vm::unexpected(std::move(t).error());
            for (std::size_t ci = 0; ci < cols; ++ci) {
                for (std::size_t r = 0; r < rows; ++r) {
                    const std::size_t from = ci * rows + r, to = r * cols + ci;
                    if (from >= up->weights.size() || to >= t->size())
                        return fail("invalid transposed weights");
                    (*t)[to] = up->weights[from];
                }
            }
            transposed = std::move(*t);
        }
        // An entry is added for every operation, empty where it does not apply, so that step can
        // index both weight lists by the operation's number.
        plan->up_weights.push_back(std::move(transposed));
        std::optional<std::vector<float>> regrouped;
        if (conv) {
            const Columns layout = columns_of(*conv, in.size);
            if (layout == Columns::ByKernelColumn || layout == Columns::ByKernelRow) {
                auto r = regroup(*conv, layout);
                if (!r) return vm::unexpected(std::move(r).error());
                regrouped = std::move(*r);
            }
        }
        plan->conv_weights.push_back(std::move(regrouped));
    }
    // The limit applies to the sum of all buffers and scratch areas, not just to each tensor,
    // because a workspace allocates them together.
    const auto total = working_floats(*plan);
    if (!total || *total > kMaxFloats) return fail("the tile needs too much working memory");
    return NetRunner(std::move(plan), std::make_shared<Pool>());
}

// Allocates the memory for one run at the lengths of the plan. When one allocation fails, the
// parts already made are freed with the unique_ptr.
vm::expected<std::unique_ptr<Workspace>, NetError> NetRunner::workspace() const {
    auto ws = std::make_unique<Workspace>();
    for (std::size_t len : plan_->buffers) {
        auto b = zeros(len);
        if (!b) return vm::unexpected(std::move(b).error());
        ws->buffers.push_back(std::move(*b));
    }
    auto columns = zeros(plan_->columns_len);
    if (!columns) return vm::unexpected(std::move(columns).error());
    auto products = zeros(plan_->products_len);
    if (!products) return vm::unexpected(std::move(products).error());
    ws->columns = std::move(*columns);
    ws->products = std::move(*products);
    return ws;
}

std::size_t NetRunner::idle_workspaces() const {
    std::lock_guard lock(pool_->mutex);
    return pool_->idle.size();
}

// Runs the whole network on a workspace that no other run may use meanwhile. Values left from an
// earlier run do no harm: the tile is copied in first, and each operation writes its whole output
// before a later one reads it.
vm::expected<std::vector<float>, NetError> NetRunner::run_on(std::span<const float> values,
                                                             Workspace& ws) const {
    if (ws.buffers.empty() || ws.buffers[0].size() < values.size()) return fail("missing input buffer");
    std::copy(values.begin(), values.end(), ws.buffers[0].begin());
    // Read once per run; the variable only has to exist, whatever its value.
    const bool profile = std::getenv("VELMORA_PROFILE") != nullptr;
    for (std::size_t i = 0; i < plan_->net.ops().size(); ++i) {
        const auto start = std::chrono::steady_clock::now();
        // The inputs of every operation are finite here: the tile was checked, and so was every
        // output before it.
        auto done = step(i, ws);
        if (!done) return vm::unexpected(std::move(done).error());
        // Checking after each operation is needed because max pooling skips NaN values: a NaN next
        // to a finite value would vanish, and the final output could look valid. Pooling and
        // depth-to-space do no scan of their own and depend on this stop.
        if (*done == Output::NonFinite) return fail("the model produced non-finite values");
        const Tensor& out = plan_->tensors[i + 1];
        if (profile) {
            const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
            fmt::print(stderr, "[denoise-cpu] layer {}: {}x{}x{} {:.2f} ms\n", i, out.channels, out.size,
                       out.size, ms.count());
        }
    }
    if (plan_->tensors.size() < 2) return fail("no output");
    const Tensor& last = plan_->tensors.back();
    const auto n = count(last.channels, last.size);
    if (!n) return vm::unexpected(std::move(n).error());
    if (last.buffer >= ws.buffers.size() || ws.buffers[last.buffer].size() < *n)
        return fail("missing result");
    auto result = zeros(*n);
    if (!result) return vm::unexpected(std::move(result).error());
    // The result is copied out because the buffer stays with the workspace, which is reused, and
    // may be longer than the last tensor.
    std::copy_n(ws.buffers[last.buffer].begin(), *n, result->begin());
    return result;
}

vm::expected<std::vector<float>, denoise_core::run::Error> NetRunner::run(
    std::span<const float> values) const {
    using denoise_core::run::Error;
    if (plan_->tensors.empty()) return vm::unexpected(Error::run("missing input shape"));
    const Tensor& in = plan_->tensors.front();
    const auto expected = count(in.channels, in.size);
    if (!expected) return vm::unexpected(Error::run(expected.error().text()));
    // The size is compared first, so the scan only runs on a tile of the planned length.
    if (values.size() != *expected || !all_finite(values)) {
        return vm::unexpected(Error::message("the tile has the wrong size or non-finite values"));
    }
    // An idle workspace is reused if there is one. The lock ends before a new one is allocated,
    // which can be slow for large tiles.
    std::unique_ptr<Workspace> ws;
    {
        std::lock_guard lock(pool_->mutex);
        if (!pool_->idle.empty()) {
            ws = std::move(pool_->idle.back());
            pool_->idle.pop_back();
        }
    }
    if (!ws) {
        auto made = workspace();
        if (!made) return vm::unexpected(Error::run(made.error().text()));
        ws = std::move(*made);
    }
    auto result = run_on(values, *ws);
    {
        std::lock_guard lock(pool_->mutex);
        // At most one workspace stays idle. When two runs overlap, the first to finish returns its
        // workspace and the other's is freed at the end of this function, unless a further run has
        // taken the idle one by then. A workspace is also kept after a failed run, since the next
        // run overwrites its contents.
        if (pool_->idle.empty()) pool_->idle.push_back(std::move(ws));
    }
    if (!result) return vm::unexpected(Error::run(result.error().text()));
    return std::move(*result);
}

}  // namespace vm::denoise::cpu

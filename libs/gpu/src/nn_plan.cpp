/*
 * Turns a denoise network into compute steps for one tile size, with activation buffers shared
 * between tensors and weight matrices laid out for the kernels. check decides whether the kernels
 * can run the network, and build relies on its verdict: it sends the second-to-last operation
 * straight to the output and emits no step for depth-to-space. build walks the operations in
 * order, takes a slot for a result before giving back those of its sources, and fills the matrices
 * once the sizes have passed. Tensor 0 is the network's input and tensor g + 1 the result of
 * operation g.
 */
#include "gpu/nn_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <denoise/net.hpp>
#include <variant>

namespace vm::gpu::nn {

namespace {

namespace net = denoise::net;

constexpr std::uint32_t kWideColumns = 64;
constexpr std::uint32_t kNarrowColumns = 32;
constexpr std::uint32_t kVec = 4;
constexpr std::uint32_t kTaps = 4;  // of a 2 × 2 transposed convolution
constexpr std::uint64_t kFloatBytes = 4;

// Convolution modes: an interleaved tensor, the 2 × 2 scatter of a transposed convolution, the planar
// depth-to-space output.
constexpr std::uint32_t kModePlain = 0;
constexpr std::uint32_t kModeUp = 1;
constexpr std::uint32_t kModeOutput = 2;

constexpr std::string_view kDoesNotEnd =
    "the network does not end in a 1 × 1 convolution to 12 channels and depth-to-space";

// Rounds up: 65 over 32 gives 3. The sum is formed in 64 bits and then narrowed, so the quotient
// has to fit 32 bits.
std::uint32_t ceil_div(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::uint32_t>((a + b - 1) / b);
}

// The side of a tensor at `level` for tile t.
std::uint64_t side(std::uint32_t t, std::int32_t level) {
    // Positive levels halve and negative ones double: a tile of 256 has side 64 at level 2 and 512
    // at level -1. The two cases are split because a shift by a negative count is undefined.
    return level < 0 ? std::uint64_t{t} << -level : std::uint64_t{t} >> level;
}

// A layer whose matrix is filled once every size has passed the checks.
struct Pending {
    // Index into the network's operations. The matrix will have rows × npad floats, known here
    // before any of it is allocated.
    std::size_t op = 0;
    std::uint64_t rows = 0, npad = 0;
};

}  // namespace

// Picks the block shape of the convolution kernel, and with it the nn_conv program. Output columns
// come in blocks of 64 when n divides by 64, else 32; inputs in the largest of 16, 8 and 4 that
// divides cin. So n = 96 with cin = 24 gives bn 32 and bk 8. The last case, 4, holds because build
// refuses channel counts that are not multiples of 4.
Block block_for(std::uint32_t n, std::uint32_t cin) {
    Block b;
    b.bn = n % kWideColumns == 0 ? kWideColumns : kNarrowColumns;
    b.bm = kBlockOutputs / b.bn;
    b.bk = cin % 16 == 0 ? 16 : cin % 8 == 0 ? 8 : 4;
    return b;
}

namespace plan {

base::expected<void, std::string> check(const net::Net& net, std::uint64_t tile) {
    if (!net.fits_tile(tile)) return base::unexpected(std::string("the tile does not fit the network"));
    if (tile > kMaxTile)
        return base::unexpected(std::string("the tile is larger than the kernels' dispatches reach"));
    if (net.in_channels() % kVec != 0)
        return base::unexpected(std::string("the input channel count is not a multiple of 4"));
    const auto& ops = net.ops();
    const std::size_t r = ops.size();
    // Guards the ops[r - 2] below against a network with fewer than two operations.
    bool ends = r >= 2;
    if (ends) {
        const auto* last = std::get_if<net::DepthToSpace>(&ops[r - 1]);
        const auto* conv = std::get_if<net::Conv>(&ops[r - 2]);
        // Operation r - 2 writes tensor r - 1, so this test makes sure that depth-to-space reads
        // that very convolution. The convolution may have neither a second input nor a slope.
        ends = last != nullptr && last->input == r - 1 && conv != nullptr && !conv->joined &&
               conv->kernel == 1 && conv->out_channels == kOutputChannels && !conv->slope;
    }
    if (!ends) return base::unexpected(std::string(kDoesNotEnd));
    return {};
}

// Hands out a slot for a tensor of `bytes`, reusing a free one when it can. The smallest that fits
// wins; if none fits, the largest is grown, which adds the least memory. With free slots of 100
// and 400, a request for 90 takes the 100, and one for 500 grows the 400 to 500. Slots never
// shrink, and their sizes are final only when all steps are planned.
std::uint32_t alloc(std::uint64_t bytes, std::vector<std::uint64_t>& slots,
                    std::vector<std::uint32_t>& free) {
    if (free.empty()) {
        slots.push_back(bytes);
        return static_cast<std::uint32_t>(slots.size() - 1);
    }
    std::optional<std::size_t> fit, largest;
    for (std::size_t i = 0; i < free.size(); ++i) {
        const std::uint64_t size = slots[free[i]];
        if (size >= bytes && (!fit || size < slots[free[*fit]])) fit = i;
        if (!largest || size >= slots[free[*largest]]) largest = i;
    }
    const std::size_t at = fit ? *fit : *largest;
    const std::uint32_t slot = free[at];
    // Removes the entry by moving the last one into its place; the order of the free list carries
    // no meaning.
    free[at] = free.back();
    free.pop_back();
    slots[slot] = std::max(slots[slot], bytes);
    return slot;
}

base::expected<Plan, std::string> build(const net::Net& net, std::uint32_t tile, std::uint64_t cap) {
    const auto& ops = net.ops();
    const auto& shapes = net.shapes();
    const std::size_t r = ops.size();
    Plan p;
    p.tile = tile;
    p.in_channels = static_cast<std::uint32_t>(net.in_channels());
    p.input_len = std::uint64_t{tile} * tile * net.in_channels();
    p.output_len = std::uint64_t{kOutputChannels} * tile * tile;

    // The last operation reading each tensor.
    std::vector<std::optional<std::size_t>> last_reader(shapes.size());
    // Walking forward, a later reader overwrites an earlier one, so the last one remains. A joined
    // tensor counts as read too, or its slot would be reused while a skip connection still needs
    // it.
    for (std::size_t g = 0; g < r; ++g) {
        last_reader[net::input_of(ops[g])] = g;
        if (const auto* c = std::get_if<net::Conv>(&ops[g]); c && c->joined) last_reader[*c->joined] = g;
    }
    std::vector<std::optional<Place>> places(shapes.size());
    places[0] = Place{Place::Kind::Input, 0};
    std::vector<std::uint32_t> free;
    std::vector<Pending> pending;
    // A tensor without a place is an error, not a crash. This happens when an operation reads the
    // result of a depth-to-space, which is given none.
    const auto source = [&](std::size_t tensor) -> base::expected<Place, std::string> {
        if (!places[tensor]) return base::unexpected(fmt::format("tensor {} has no buffer", tensor));
        return *places[tensor];
    };
    const auto new_slot = [&](std::uint64_t bytes) {
        return Place{Place::Kind::Activation, alloc(bytes, p.slots, free)};
    };
    for (std::size_t g = 0; g < r; ++g) {
        // The side of the operation's input; the output sizes below are worked out from it.
        const std::uint64_t s = side(tile, shapes[net::input_of(ops[g])].level);
        const auto s32 = static_cast<std::uint32_t>(s);
        Step step;
        if (const auto* c = std::get_if<net::Conv>(&ops[g])) {
            if (c->in_channels % kVec != 0 || c->out_channels % kVec != 0)
                return base::unexpected(
                    std::string("a convolution whose channel counts are not multiples of 4"));
            const auto n = static_cast<std::uint32_t>(c->out_channels);
            const auto cin = static_cast<std::uint32_t>(c->in_channels);
            const Block b = block_for(n, cin);
            // Outputs rounded up to whole blocks: n = 48 has bn = 32 and so npad = 64, with
            // columns 48 to 63 as padding.
            const std::uint32_t npad = ceil_div(n, b.bn) * b.bn;
            auto src = source(c->input);
            if (!src) return base::unexpected(src.error());
            step.src = *src;
            std::uint32_t c1 = 0;
            if (c->joined) {
                auto src2 = source(*c->joined);
                if (!src2) return base::unexpected(src2.error());
                step.src2 = *src2;
                // in_channels covers both sources together, so the first one supplies cin - c1: of
                // 128 channels with 64 joined, 64 remain.
                c1 = static_cast<std::uint32_t>(shapes[*c->joined].channels);
            }
            // The convolution before the final depth-to-space. It writes to the output in the
            // planar mode and so needs no slot.
            const bool last = g + 2 == r;
            // For example, 32 channels at side 256 take 8,388,608 bytes. s is 64 bits wide, so the
            // product is as well.
            step.dst = last ? Place{Place::Kind::Output, 0} : new_slot(n * s * s * kFloatBytes);
            step.conv = b;
            // Read before the push_back below, so it is this layer's own index. The layers are
            // later filled in the order of pending, which keeps the index right.
            step.layer = static_cast<std::uint32_t>(pending.size());
            step.params = {s32,
                           s32,
                           cin - c1,
                           c1,
                           n,
                           npad,
                           static_cast<std::uint32_t>(c->kernel),
                           last ? kModeOutput : kModePlain,
                           n,
                           c->slope ? 1u : 0u,
                           std::bit_cast<std::uint32_t>(c->slope.value_or(0.0f)),
                           0};
            // Across, the pixels in blocks of bm; down, the output columns in blocks of bn. An
            // npad of 64 with bn = 32 makes 2 groups down.
            step.groups = {ceil_div(s * s, b.bm), npad / b.bn, 1};
            pending.push_back({g, std::uint64_t{c->kernel} * c->kernel * cin, npad});
        } else if (const auto* u = std::get_if<net::ConvTranspose>(&ops[g])) {
            if (u->in_channels % kVec != 0 || u->out_channels % kVec != 0)
                return base::unexpected(
                    std::string("a transposed convolution whose channel counts are not multiples of 4"));
            const auto cout = static_cast<std::uint32_t>(u->out_channels);
            const auto cin = static_cast<std::uint32_t>(u->in_channels);
            // Runs as a 1 × 1 convolution with four times the outputs, one set for each pixel of
            // the 2 × 2 square that an input pixel spreads to. A cout of 32 gives n = 128, in two
            // blocks of 64.
            const std::uint32_t n = kTaps * cout;
            const Block b = block_for(n, cin);
            const std::uint32_t npad = ceil_div(n, b.bn) * b.bn;
            auto src = source(u->input);
            if (!src) return base::unexpected(src.error());
            step.src = *src;
            // Twice the input side in both directions, so four times the pixels.
            step.dst = new_slot(cout * (2 * s) * (2 * s) * kFloatBytes);
            step.conv = b;
            step.layer = static_cast<std::uint32_t>(pending.size());
            step.params = {s32,
                           s32,
                           cin,
                           0,
                           n,
                           npad,
                           1,
                           kModeUp,
                           cout,
                           u->slope ? 1u : 0u,
                           std::bit_cast<std::uint32_t>(u->slope.value_or(0.0f)),
                           0};
            step.groups = {ceil_div(s * s, b.bm), npad / b.bn, 1};
            pending.push_back({g, cin, npad});
        } else if (const auto* m = std::get_if<net::MaxPool>(&ops[g])) {
            const std::uint64_t c = shapes[m->input].channels;
            if (c % kVec != 0)
                return base::unexpected(
                    std::string("a max-pool over a channel count that is not a multiple of 4"));
            auto src = source(m->input);
            if (!src) return base::unexpected(src.error());
            step.src = *src;
            const std::uint64_t half = s / 2;
            // Counts vectors of four channels, not floats: s = 256 with 32 channels gives 128 ·
            // 128 · 8 = 131,072.
            const std::uint64_t total = half * half * (c / kVec);
            step.dst = new_slot(half * half * c * kFloatBytes);
            step.params = {s32, s32, static_cast<std::uint32_t>(c / kVec), static_cast<std::uint32_t>(total)};
            const std::uint32_t groups = ceil_div(total, kPoolThreads);
            // A long run of groups is folded into rows of kPoolRowGroups. Two and a half rows'
            // worth is dispatched as 3 full rows, which covers more than total; total goes along
            // as the last parameter.
            step.groups = {std::min(groups, kPoolRowGroups), ceil_div(groups, kPoolRowGroups), 1};
        } else {
            // Depth-to-space: the last convolution writes the final layout itself.
            if (auto src = source(net::input_of(ops[g])); !src) return base::unexpected(src.error());
            continue;
        }
        places[g + 1] = step.dst;
        // Sources whose last reader this is go back to the free list, after the destination was taken.
        std::vector<std::size_t> read = {net::input_of(ops[g])};
        // If both inputs are the same tensor it is listed once. Listed twice, its slot would enter
        // the free list twice and two live tensors could be given the same buffer.
        if (const auto* c = std::get_if<net::Conv>(&ops[g]); c && c->joined && *c->joined != c->input)
            read.push_back(*c->joined);
        for (std::size_t tensor : read)
            if (last_reader[tensor] == g && places[tensor]->kind == Place::Kind::Activation)
                free.push_back(places[tensor]->index);
        p.steps.push_back(std::move(step));
    }
    // Tested after the walk because alloc may still grow a slot for a later tensor.
    for (std::uint64_t bytes : p.slots)
        if (bytes > cap)
            return base::unexpected(std::string("an activation buffer is larger than this GPU allows"));
    for (const Pending& l : pending)
        if (l.rows * l.npad * kFloatBytes > cap)
            return base::unexpected(std::string("a weight buffer is larger than this GPU allows"));

    // The matrices: row (ky·k + kx)·cin + ci, column co of a convolution; row ci, column q·cout + co of a
    // transposed convolution (q = 2·dy + dx). Columns past the outputs stay zero.
    for (const Pending& l : pending) {
        Layer layer;
        layer.rows = static_cast<std::uint32_t>(l.rows);
        layer.npad = static_cast<std::uint32_t>(l.npad);
        layer.weights.assign(l.rows * l.npad, 0.0f);
        layer.bias.assign(l.npad, 0.0f);
        // Turns the network's order (output, input, ky, kx) into one row per input tap and one
        // column per output. With k = 3 and cin = 4, the weight for ky = 1, kx = 2, ci = 3 lands
        // in row (1 · 3 + 2) · 4 + 3 = 23.
        if (const auto* c = std::get_if<net::Conv>(&ops[l.op])) {
            const std::size_t k = c->kernel, cin = c->in_channels, cout = c->out_channels;
            for (std::size_t co = 0; co < cout; ++co) {
                layer.bias[co] = c->bias[co];
                for (std::size_t ci = 0; ci < cin; ++ci)
                    for (std::size_t ky = 0; ky < k; ++ky)
                        for (std::size_t kx = 0; kx < k; ++kx)
                            layer.weights[((ky * k + kx) * cin + ci) * l.npad + co] =
                                c->weights[((co * cin + ci) * k + ky) * k + kx];
            }
        } else {
            const auto& u = std::get<net::ConvTranspose>(ops[l.op]);
            const std::size_t cin = u.in_channels, cout = u.out_channels;
            // The four taps of an output channel become four columns that share its bias. With
            // cout = 32, tap 3 of channel 5 is column 3 · 32 + 5 = 101. In the source the tap is
            // the innermost index.
            for (std::size_t q = 0; q < kTaps; ++q)
                for (std::size_t co = 0; co < cout; ++co) {
                    layer.bias[q * cout + co] = u.bias[co];
                    for (std::size_t ci = 0; ci < cin; ++ci)
                        layer.weights[ci * l.npad + q * cout + co] = u.weights[(ci * cout + co) * kTaps + q];
                }
        }
        p.layers.push_back(std::move(layer));
    }
    return p;
}

}  // namespace plan
}  // namespace vm::gpu::nn

/*
 * Checks a network description operation by operation and keeps it together with the shape of each
 * tensor it produces. Tensor 0 is the input and tensor i + 1 is the output of operation i, so an
 * operation can only read tensors with a lower number than its own output. A shape holds channels
 * and a level, the number of halvings relative to the tile, and no side length. Net::create
 * therefore accepts a network without knowing the tile, and fits_tile later decides whether a
 * given tile side can pass through it.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <denoise/net.hpp>

namespace vm::denoise::net {

namespace {

constexpr std::size_t kSmallKernel = 1;
constexpr std::size_t kLargeKernel = 3;
constexpr std::uint64_t kTransposedTaps = 4;
// A shift of a 64-bit one by 64 or more is undefined, so 63 is the deepest level whose divisor
// 2^depth can be computed.
constexpr std::int32_t kMaxDepth = 63;
constexpr std::size_t kDepthToSpaceChannels = 4;

vm::unexpected<NetError> invalid(std::string message) {
    return vm::unexpected(NetError::invalid(std::move(message)));
}

bool finite(std::span<const float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

bool channels_fit(std::size_t channels) {
    return channels >= 1 && channels <= kMaxChannels;
}

// The expected weight count of a product of sizes, with whether it overflowed.
std::pair<std::uint64_t, bool> product(std::initializer_list<std::uint64_t> sizes) {
    std::uint64_t p = 1;
    bool overflowed = false;
    // The builtin stores the wrapped product on overflow, and a later factor may then multiply
    // without overflowing, so the flag is accumulated with |= and not overwritten.
    for (auto s : sizes) overflowed |= __builtin_mul_overflow(p, s, &p);
    return {p, overflowed};
}

}  // namespace

std::size_t input_of(const Op& op) {
    return std::visit([](const auto& o) { return o.input; }, op);
}

// Checks the parameters of one layer and adds their number to `total`, which Net::create carries
// across all layers. The sizes and the running total come first, so the scan for non-finite values
// only touches arrays whose lengths have been accepted. `expected` is meaningless when
// `overflowed` is set, which is why that flag is tested before the comparison.
vm::expected<void, NetError> check_weights(std::size_t layer, std::span<const float> weights,
                                           std::uint64_t expected, bool overflowed,
                                           std::span<const float> bias, std::size_t out_channels,
                                           std::optional<float> slope, std::uint64_t& total) {
    if (overflowed || weights.size() != expected || bias.size() != out_channels) {
        return invalid(fmt::format("layer {}: the weights are not the size its shape needs", layer));
    }
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(total, expected, &sum) || __builtin_add_overflow(sum, bias.size(), &sum)) {
        // Saturates so that the limit is compared with the largest value and not with a small
        // wrapped sum.
        sum = UINT64_MAX;
    }
    total = sum;
    if (total > kMaxWeights) return invalid("the network has too many weights");
    if (!finite(weights) || !finite(bias) || (slope && !std::isfinite(*slope))) {
        return invalid(fmt::format("layer {}: a weight is not a finite number", layer));
    }
    return {};
}

vm::expected<Net, NetError> Net::create(std::size_t in_channels, std::vector<Op> ops) {
    if (!channels_fit(in_channels)) return invalid("the input has no channels or too many");
    if (ops.empty() || ops.size() > kMaxOps) return invalid("the network has no layers or too many");
    // The input is at level 0. Max pooling adds one level and the two upsampling operations take
    // one away, so level 1 is half the tile's side and level −1 twice it.
    std::vector<Shape> shapes{{in_channels, 0}};
    std::uint64_t total = 0;
    for (std::size_t layer = 0; layer < ops.size(); ++layer) {
        const Op& op = ops[layer];
        // Layer 2 may read tensors 0, 1 and 2; tensor 3 is its own output. This bound also makes
        // the lookups in `shapes` below valid.
        const std::size_t existing = layer + 1;
        const std::size_t input = input_of(op);
        const auto* conv = std::get_if<Conv>(&op);
        // Without a joined input the list holds the main input twice, so one loop covers both
        // cases.
        for (std::size_t value : {input, conv && conv->joined ? *conv->joined : input}) {
            if (value >= existing) {
                return invalid(
                    fmt::format("layer {} reads tensor {}, which does not exist yet", layer, value));
            }
        }
        const Shape in = shapes[input];
        Shape out;
        if (conv) {
            std::size_t read = in.channels;
            if (conv->joined) {
                const Shape& joined = shapes[*conv->joined];
                // Joined planes are stacked as extra in-channels of one convolution, which needs
                // the same side length for both.
                if (joined.level != in.level) {
                    return invalid(fmt::format("layer {} joins tensors of different resolutions", layer));
                }
                read += joined.channels;
            }
            if (conv->in_channels != read || !channels_fit(conv->out_channels) ||
                (conv->kernel != kSmallKernel && conv->kernel != kLargeKernel)) {
                return invalid(
                    fmt::format("layer {}: a convolution of {} to {} channels with a {}-wide kernel "
                                "does not fit",
                                layer, conv->in_channels, conv->out_channels, conv->kernel));
            }
            // With 16 in-channels, 32 out-channels and a 3-wide kernel this asks for 32 · 16 · 3 ·
            // 3 = 4608 weights.
            const auto [count, overflowed] =
                product({conv->out_channels, conv->in_channels, conv->kernel, conv->kernel});
            auto checked = check_weights(layer, conv->weights, count, overflowed, conv->bias,
                                         conv->out_channels, conv->slope, total);
            if (!checked) return vm::unexpected(std::move(checked).error());
            out = {conv->out_channels, in.level};
        } else if (const auto* up = std::get_if<ConvTranspose>(&op)) {
            if (up->in_channels != in.channels || !channels_fit(up->out_channels)) {
                return invalid(
                    fmt::format("layer {}: a transposed convolution of {} to {} channels does not fit", layer,
                                up->in_channels, up->out_channels));
            }
            const auto [count, overflowed] = product({up->in_channels, up->out_channels, kTransposedTaps});
            auto checked = check_weights(layer, up->weights, count, overflowed, up->bias, up->out_channels,
                                         up->slope, total);
            if (!checked) return vm::unexpected(std::move(checked).error());
            out = {up->out_channels, in.level - 1};
        } else if (std::holds_alternative<MaxPool>(op)) {
            out = {in.channels, in.level + 1};
        } else {
            if (in.channels % kDepthToSpaceChannels != 0) {
                return invalid(fmt::format("layer {}: depth-to-space needs a multiple of 4 channels", layer));
            }
            // Four channels become the 2 × 2 cells of one output channel: 12 channels at level 0
            // give 3 channels at level −1.
            out = {in.channels / kDepthToSpaceChannels, in.level - 1};
        }
        shapes.push_back(out);
    }
    Net net;
    net.ops_ = std::move(ops);
    net.shapes_ = std::move(shapes);
    net.in_channels_ = in_channels;
    return net;
}

// The largest number of halvings any tensor has gone through. The search starts at 0, so a network
// that only upsamples has depth 0 and not a negative one.
std::int32_t Net::depth() const {
    std::int32_t d = 0;
    for (const Shape& s : shapes_) d = std::max(d, s.level);
    return d;
}

// Whether a tile side can be halved exactly at every level and the result has twice that side. At
// depth 2 the side must be a multiple of 4, so 256 passes and 258 does not.
bool Net::fits_tile(std::uint64_t tile) const {
    const std::int32_t d = depth();
    // Zero is refused here because it would pass the remainder test below, and the depth is
    // bounded before it is used as a shift.
    if (d > kMaxDepth || tile == 0 || shapes_.empty()) return false;
    if (tile % (std::uint64_t{1} << d) != 0) return false;
    return shapes_.back().level == -1;
}

}  // namespace vm::denoise::net

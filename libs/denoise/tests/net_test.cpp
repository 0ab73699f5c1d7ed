/*
 * Checks which lists of operations a denoise network accepts when it is built, and what an
 * accepted network reports about its tensor shapes and the tile sizes it fits. Refusals go through
 * one helper that turns the result of Net::create into a string, so accepted and refused rows are
 * compared alike. Tensors are numbered with the input as 0 and the output of operation i as i + 1,
 * so an operation can read only what comes before it. A tensor's level counts halvings of the
 * resolution, and it falls below zero when the output is finer than the input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <denoise/net.hpp>
#include <limits>

#include "net_builders.hpp"

namespace {

using namespace denoise_test;
using vm::denoise::NetError;

// Gives "accepted" or the bare message without its lead-in. The kind is checked with EXPECT, so a
// wrong kind is reported and the message is still compared afterwards.
std::string refusal(std::size_t in_channels, std::vector<net::Op> ops) {
    auto n = net::Net::create(in_channels, std::move(ops));
    if (n) return "accepted";
    EXPECT_EQ(n.error().kind(), NetError::Kind::Invalid);
    return n.error().message();
}

// The declared shape stays at 8 to 16 channels with a 3-wide kernel while the counts vary. That
// shape needs 16 × 8 × 3 × 3 = 1152 weights and 16 biases, so 1151 or 15 is one short.
net::Op conv_with(std::size_t weights, std::size_t biases, float bias_value = 0.0f,
                  std::optional<float> slope = std::nullopt) {
    return net::Conv{0,
                     std::nullopt,
                     std::vector<float>(weights, 0.1f),
                     std::vector<float>(biases, bias_value),
                     slope,
                     8,
                     16,
                     3};
}

TEST(DenoiseNet, RefusesWhatDoesNotFitTogether) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // The rows stand on both sides of a limit where there is one: 512 operations pass and 513 do
    // not. The row with neither channels nor layers fixes the order of the checks, since the
    // channel message must win. In the accepted join, 4 channels of tensor 1 and 4 of tensor 0
    // make the 8 that the convolution declares.
    const struct {
        const char* name;
        std::size_t in_channels;
        std::vector<net::Op> ops;
        std::string expected;
    } rows[] = {
        {"4 inputs, 512 operations", 4, std::vector<net::Op>(512, pool(0)), "accepted"},
        {"no input channel", 0, {pool(0)}, "the input has no channels or too many"},
        {"4097 input channels", 4097, {pool(0)}, "the input has no channels or too many"},
        {"no operation", 4, {}, "the network has no layers or too many"},
        {"513 operations", 4, std::vector<net::Op>(513, pool(0)), "the network has no layers or too many"},
        {"channels before layers", 0, {}, "the input has no channels or too many"},
        {"reads its own output", 4, {pool(1)}, "layer 0 reads tensor 1, which does not exist yet"},
        {"joins levels 1 and 0",
         4,
         {pool(0), conv(1, 8, 4, 1, 1, std::nullopt, 0)},
         "layer 1 joins tensors of different resolutions"},
        {"join adds channels", 4, {conv(0, 4, 4, 1, 1), conv(1, 8, 4, 3, 2, std::nullopt, 0)}, "accepted"},
        {"wrong in-channels",
         4,
         {conv(0, 3, 4, 1, 1)},
         "layer 0: a convolution of 3 to 4 channels with a 1-wide kernel does not fit"},
        {"5-wide kernel",
         4,
         {conv(0, 4, 4, 5, 1)},
         "layer 0: a convolution of 4 to 4 channels with a 5-wide kernel does not fit"},
        {"no out-channels",
         4,
         {conv(0, 4, 0, 1, 1)},
         "layer 0: a convolution of 4 to 0 channels with a 1-wide kernel does not fit"},
        {"3x3 from 8 to 16", 8, {conv_with(1152, 16)}, "accepted"},
        {"1151 weights", 8, {conv_with(1151, 16)}, "layer 0: the weights are not the size its shape needs"},
        {"15 biases", 8, {conv_with(1152, 15)}, "layer 0: the weights are not the size its shape needs"},
        {"NaN bias", 8, {conv_with(1152, 16, kNaN)}, "layer 0: a weight is not a finite number"},
        {"infinite slope", 8, {conv_with(1152, 16, 0.0f, kInf)}, "layer 0: a weight is not a finite number"},
        {"transposed wrong in",
         4,
         {up(0, 5, 4, 1)},
         "layer 0: a transposed convolution of 5 to 4 channels does not fit"},
        {"transposed short",
         4,
         {net::ConvTranspose{0, std::vector<float>(63, 0.0f), std::vector<float>(4, 0.0f), std::nullopt, 4,
                             4}},
         "layer 0: the weights are not the size its shape needs"},
        {"depth-to-space of 6", 6, {d2s(0)}, "layer 0: depth-to-space needs a multiple of 4 channels"},
    };
    for (const auto& row : rows) {
        // The trace names the row for the kind check inside refusal too, which has no row name of
        // its own.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(refusal(row.in_channels, row.ops), row.expected);
    }
}

TEST(DenoiseNet, ShapesFollowTheOperations) {
    const auto n = make({conv(0, 12, 8, 3, 1, 0.1f), pool(1), up(2, 8, 12, 2), d2s(3)}, 12);
    // Pairs of channels and level, the input first. The pool keeps 8 channels and goes to level 1,
    // the transposed convolution returns to level 0 with 12, and depth-to-space divides 12 by 4
    // and ends at level -1.
    const std::vector<net::Shape> expected{{12, 0}, {8, 0}, {8, 1}, {12, 0}, {3, -1}};
    EXPECT_EQ(n.shapes(), expected);
}

TEST(DenoiseNet, TooManyWeightsCountsTheWholeNetwork) {
    // The running total is carried from call to call. It starts ten below the limit, and 8 weights
    // with 2 biases bring it exactly to the limit, which is still accepted.
    std::uint64_t total = net::kMaxWeights - 10;
    const std::vector<float> w(8, 0.0f), b(2, 0.0f);
    EXPECT_TRUE(net::check_weights(0, w, 8, false, b, 2, std::nullopt, total));
    EXPECT_EQ(total, net::kMaxWeights);
    auto over = net::check_weights(1, w, 8, false, b, 2, std::nullopt, total);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "the network has too many weights");
    std::uint64_t fresh = 0;
    // The flag alone causes this refusal: the counts match as before and the total starts again
    // from zero.
    auto overflowed = net::check_weights(2, w, 8, true, b, 2, std::nullopt, fresh);
    ASSERT_FALSE(overflowed);
    EXPECT_EQ(overflowed.error().message(), "layer 2: the weights are not the size its shape needs");
}

TEST(DenoiseNet, FitsTileByDepthAndOutputLevel) {
    // input → max-pool (level 1) → transposed convolution (0) → depth-to-space (−1): depth 1.
    const auto n = make({pool(0), up(1, 4, 4, 1), d2s(2)});
    EXPECT_TRUE(n.fits_tile(256));
    // One pooling halves the tile, so an odd side such as 255 does not fit.
    EXPECT_FALSE(n.fits_tile(255));
    EXPECT_FALSE(n.fits_tile(0));
    // The last value at level 0 never fits.
    const auto flat = make({conv(0, 4, 3, 1, 1)});
    EXPECT_FALSE(flat.fits_tile(64));
}

TEST(DenoiseNet, ErrorTextsCarryTheirLeadIns) {
    // The lead-in depends on the kind and is part of text() only; message() leaves it out.
    EXPECT_EQ(NetError::invalid("x").text(), "not a valid network: x");
    EXPECT_EQ(NetError::unsupported("y").text(), "not supported by the denoise runners: y");
}

}  // namespace

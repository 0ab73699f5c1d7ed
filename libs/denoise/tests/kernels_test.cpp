// The kernels through the executor: each case runs the first operations of a small network on one
// workspace and reads the tensor they wrote.

#include <gtest/gtest.h>

#include <cmath>
#include <denoise/multiply.hpp>
#include <denoise/net_runner.hpp>
#include <limits>

#include "net_builders.hpp"

namespace {

using namespace denoise_test;
using vm::denoise::cpu::NetRunner;

// Runs operations 0 .. steps − 1 on `input` and returns the tensor of value `steps`.
std::vector<float> after(const NetRunner& runner, const std::vector<float>& input, std::size_t steps) {
    auto ws = runner.workspace();
    EXPECT_TRUE(ws);
    // Value 0, the network's input, lives in buffer 0. Filling it by hand and calling execute
    // skips the input checks of run, which is how the pooling test can feed NaN.
    std::copy(input.begin(), input.end(), (*ws)->buffers[0].begin());
    for (std::size_t i = 0; i < steps; ++i) {
        auto done = runner.execute(i, **ws);
        EXPECT_TRUE(done) << done.error().text();
    }
    // Tensor 0 is the input and tensor i + 1 the result of operation i. Buffers are reused, so a
    // tensor has to be read before later operations overwrite it; that is why the loop stops at
    // `steps`.
    const auto& t = runner.plan().tensors[steps];
    const auto& b = (*ws)->buffers[t.buffer];
    // A buffer may be larger than the tensor it holds at the moment, so only channels × size ×
    // size values are copied.
    return {b.begin(), b.begin() + static_cast<std::ptrdiff_t>(t.channels * t.size * t.size)};
}

NetRunner planned(std::vector<net::Op> ops, std::uint64_t tile) {
    auto r = NetRunner::create(make(std::move(ops)), tile);
    // Throws because the fatal gtest assertions work only in functions that return void; the
    // exception fails the calling test.
    if (!r) throw std::runtime_error(r.error().text());
    return std::move(*r);
}

TEST(DenoiseKernels, TransposedConvolutionPlacesTheFourTaps) {
    // Weights [ci][co][dy][dx]: in-channel 0 to out-channel 0 holds 1, 2, 3, 4; every other pair 0.
    std::vector<float> w(4 * 3 * 4, 0.0f);
    // The index is ((ci · 3 + co) · 2 + dy) · 2 + dx, so the first four entries are the taps of
    // the pair 0, 0 in row order.
    for (int i = 0; i < 4; ++i) w[static_cast<std::size_t>(i)] = static_cast<float>(i + 1);
    const auto runner =
        planned({net::ConvTranspose{0, w, std::vector<float>(3, 0.0f), std::nullopt, 4, 3}}, 1);
    const auto out = after(runner, {1, 0, 0, 0}, 1);
    // The single input pixel of value 1 spreads into a 2 × 2 block, rows 1 2 and 3 4.
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), (std::vector<float>{1, 2, 3, 4}));
}

TEST(DenoiseKernels, DepthToSpaceIsChannelRowColumn) {
    // A 1 × 1 convolution that copies the four input channels into channels 0 to 3 of 12.
    std::vector<float> w(12 * 4, 0.0f);
    for (std::size_t c = 0; c < 4; ++c) w[c * 4 + c] = 1.0f;
    const auto runner = planned(
        {net::Conv{0, std::nullopt, w, std::vector<float>(12, 0.0f), std::nullopt, 4, 12, 1}, d2s(1)}, 1);
    const auto out = after(runner, {1, 2, 3, 4}, 2);
    // Channels 0 to 3 fill the first output plane row by row. An order that steps through the
    // colours first would take channels 0, 3, 6 and 9 and give 1, 4, 0, 0.
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), (std::vector<float>{1, 2, 3, 4}));
}

TEST(DenoiseKernels, MaxPoolTakesTheLargestAndSkipsNaN) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    // The test runs the pooling alone. The other two operations are there so that the network ends
    // in three channels at twice the tile's side, as the runner demands.
    const auto runner = planned({pool(0), up(1, 4, 12, 1), d2s(2)}, 2);
    // Plane 0 holds the window rows 1 5 / 3 2; plane 1 a NaN beside 7; plane 2 all NaN.
    std::vector<float> in{1, 5, 3, 2, kNaN, 7, -1, -2, kNaN, kNaN, kNaN, kNaN, 0, 0, 0, 0};
    const auto out = after(runner, in, 1);
    EXPECT_EQ(out[0], 5.0f);
    // The NaN comes first in its window, so a plain comparison that starts from the first value
    // could get stuck on it.
    EXPECT_EQ(out[1], 7.0f);
    // A window without a single number stays NaN and does not turn into some smallest float.
    EXPECT_TRUE(std::isnan(out[2]));
}

// The convolution of a planar input by its definition, with an optional joined input and slope.
std::vector<float> naive_conv(const std::vector<float>& main, std::size_t c1,
                              const std::vector<float>& joined, std::size_t s, const net::Conv& op) {
    const std::size_t k = op.kernel;
    // Half the kernel on each side keeps the size for odd kernels: 3 pads by 1, 1 by 0. The type
    // is signed because the source position can reach −1.
    const long pad = static_cast<long>(k / 2);
    std::vector<float> out(op.out_channels * s * s);
    for (std::size_t co = 0; co < op.out_channels; ++co) {
        for (std::size_t y = 0; y < s; ++y) {
            for (std::size_t x = 0; x < s; ++x) {
                double sum = 0;
                for (std::size_t ci = 0; ci < op.in_channels; ++ci) {
                    for (std::size_t ky = 0; ky < k; ++ky) {
                        for (std::size_t kx = 0; kx < k; ++kx) {
                            const long sy = static_cast<long>(y + ky) - pad,
                                       sx = static_cast<long>(x + kx) - pad;
                            // Taps outside the image are skipped, which equals padding with zeros.
                            if (sy < 0 || sx < 0 || sy >= static_cast<long>(s) || sx >= static_cast<long>(s))
                                continue;
                            const std::size_t at =
                                static_cast<std::size_t>(sy) * s + static_cast<std::size_t>(sx);
                            // The first c1 input channels come from the main input and the rest
                            // from the joined one, renumbered from 0. With c1 equal to in_channels
                            // the joined vector is never read and may be empty.
                            const float v = ci < c1 ? main[ci * s * s + at] : joined[(ci - c1) * s * s + at];
                            // Weights are laid out as [co][ci][ky][kx]. Summing in double keeps
                            // the reference's own rounding well below the tolerances of the tests.
                            sum += double(op.weights[((co * op.in_channels + ci) * k + ky) * k + kx]) * v;
                        }
                    }
                }
                float r = static_cast<float>(sum) + op.bias[co];
                // The slope applies after the bias, so the sign of the complete sum decides.
                if (op.slope && r < 0) r *= *op.slope;
                out[(co * s + y) * s + x] = r;
            }
        }
    }
    return out;
}

TEST(DenoiseKernels, ConvolutionInChunksEqualsItsDefinition) {
    // Side 20 runs in chunks of 256 and 144 pixels; side 1 sees only the centre taps.
    for (std::size_t side : {1u, 20u}) {
        SCOPED_TRACE(side);
        const auto first = conv(0, 4, 5, 3, 7, 0.1f);
        // Its 9 input channels are the 5 of value 1 followed by the 4 of the network's input,
        // value 0.
        const auto joined = conv(1, 9, 12, 3, 8, std::nullopt, 0);
        const auto runner = planned({first, joined, d2s(2)}, side);
        const auto input = seeded(4 * side * side, 3);
        const auto v1 = after(runner, input, 1);
        const auto v2 = after(runner, input, 2);
        const auto want1 = naive_conv(input, 4, {}, side, std::get<net::Conv>(first));
        // The reference starts from the runner's own v1, not from want1, so rounding in the first
        // convolution does not count against the second.
        const auto want2 = naive_conv(v1, 5, input, side, std::get<net::Conv>(joined));
        // The sizes must agree before the loops below index both vectors.
        ASSERT_EQ(v1.size(), want1.size());
        ASSERT_EQ(v2.size(), want2.size());
        for (std::size_t i = 0; i < v1.size(); ++i) EXPECT_NEAR(v1[i], want1[i], 1e-5f) << i;
        for (std::size_t i = 0; i < v2.size(); ++i) EXPECT_NEAR(v2[i], want2[i], 1e-5f) << i;
    }
}

TEST(DenoiseKernels, JoinedChannelsFollowTheMainInput) {
    // Main input of 2 channels, joined input of 3: weight column 2 multiplies the joined input's first.
    std::vector<float> w(12 * 5, 0.0f);
    w[2] = 1.0f;  // out-channel 0, in-channel 2
    const auto runner =
        planned({conv(0, 4, 2, 1, 1), conv(0, 4, 3, 1, 2),
                 net::Conv{1, 2, w, std::vector<float>(12, 0.0f), std::nullopt, 5, 12, 1}, d2s(3)},
                1);
    const std::vector<float> input{0.5f, -0.25f, 1.0f, 2.0f};
    const auto joined = after(runner, input, 2);
    const auto out = after(runner, input, 3);
    // Exact equality holds because the one non-zero weight is 1 and the bias is 0.
    EXPECT_EQ(out[0], joined[0]);
}

TEST(DenoiseKernels, LeakySlopeScalesOnlyNegatives) {
    std::vector<float> w(12 * 4, 0.0f);
    w[0] = 1.0f;   // out 0 ← in 0
    w[4] = -1.0f;  // out 1 ← −in 0
    const auto runner =
        planned({net::Conv{0, std::nullopt, w, std::vector<float>(12, 0.0f), 0.1f, 4, 12, 1}, d2s(1)}, 1);
    const auto out = after(runner, {2, 0, 0, 0}, 1);
    // The input 2 reaches channel 0 as 2 and keeps its value; channel 1 sees −2, which the slope
    // 0.1 turns into −0.2.
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_FLOAT_EQ(out[1], -0.2f);
}

TEST(DenoiseKernels, MultiplyChecksItsDimensions) {
    std::vector<float> a{1, 2, 3, 4, 5, 6}, b{1, 0, 0, 1, 1, 1}, c(4);
    ASSERT_TRUE(vm::denoise::cpu::multiply(a, b, c, 2, 3, 2));
    // A 2 × 3 matrix times a 3 × 2 one, stored by rows: the first entry is 1·1 + 2·0 + 3·1 = 4,
    // the last 4·0 + 5·1 + 6·1 = 11.
    EXPECT_EQ(c, (std::vector<float>{4, 5, 10, 11}));
    // The first row asks for a 3 × 3 right side that b is too short for, the second has an empty
    // dimension, and the third fits a but needs 6 results where c holds 4.
    for (auto [m, k, n] : {std::tuple{2, 3, 3}, {0, 3, 2}, {3, 2, 2}}) {
        auto r = vm::denoise::cpu::multiply(a, b, c, m, k, n);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "not a valid network: invalid matrix dimensions");
    }
}

// |got − want| within 2e-5 of the larger of 1 and |want|, for every value.
void expect_close(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        // A fatal failure leaves this helper but not the calling test, so later comparisons still
        // run.
        ASSERT_NEAR(got[i], want[i], 2e-5f * std::max(1.0f, std::fabs(want[i]))) << i;
    }
}

TEST(DenoiseKernels, EveryColumnLayoutEqualsTheDefinition) {
    // 4 → 16 channels unfolds its columns; 16 + 4 joined channels use the layout of the side; the
    // 1 × 1 convolution over 4 + 16 joined channels reads the planes in place.
    using vm::denoise::cpu::Columns;
    const auto first = conv(0, 4, 16, 3, 11, 0.1f);
    const auto grouped = conv(1, 20, 4, 3, 12, 0.1f, 0);
    // Main and joined input swap sizes here: 4 channels of value 2 come first, then the 16 of
    // value 1.
    const auto planes = conv(2, 20, 12, 1, 13, std::nullopt, 1);
    const struct {
        std::size_t side;
        Columns layout;
    } rows[] = {
        {1, Columns::ByKernelRow},      {16, Columns::ByKernelRow},     {20, Columns::ByKernelRow},
        {256, Columns::ByKernelColumn}, {512, Columns::ByKernelColumn}, {300, Columns::Unfolded},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.side);
        // Pins the layout each side selects. Without it a change in the selection could leave one
        // of the layouts untested while the results still matched.
        ASSERT_EQ(vm::denoise::cpu::columns_of(std::get<net::Conv>(grouped), row.side), row.layout);
        const auto runner = planned({first, grouped, planes, d2s(3)}, row.side);
        const auto input = seeded(4 * row.side * row.side, 5);
        const auto v1 = after(runner, input, 1);
        const auto v2 = after(runner, input, 2);
        expect_close(v2, naive_conv(v1, 16, input, row.side, std::get<net::Conv>(grouped)));
        expect_close(after(runner, input, 3), naive_conv(v2, 4, v1, row.side, std::get<net::Conv>(planes)));
    }
}

TEST(DenoiseKernels, UpPoolAndShuffleEqualTheirDefinitions) {
    // Side 40 pools to 20, whose 400 pixels run through the transposed convolution in chunks of 256
    // and 144 that start and end inside rows.
    constexpr std::size_t kSide = 40, kHalf = kSide / 2, kUpOut = 12;
    const auto transposed = up(2, 8, kUpOut, 21, 0.1f);
    const auto runner = planned({conv(0, 4, 8, 1, 20), pool(1), transposed, d2s(3)}, kSide);
    const auto input = seeded(4 * kSide * kSide, 9);
    const auto v1 = after(runner, input, 1);
    std::vector<float> pooled(8 * kHalf * kHalf);
    for (std::size_t c = 0; c < 8; ++c) {
        for (std::size_t y = 0; y < kHalf; ++y) {
            for (std::size_t x = 0; x < kHalf; ++x) {
                // r0 points to the top left of the 2 × 2 window in plane c; adding kSide moves one
                // row down.
                const float* r0 = v1.data() + (c * kSide + 2 * y) * kSide + 2 * x;
                pooled[(c * kHalf + y) * kHalf + x] = std::max({r0[0], r0[1], r0[kSide], r0[kSide + 1]});
            }
        }
    }
    // Pooling picks one of its inputs unchanged, so the comparison can be exact.
    EXPECT_EQ(after(runner, input, 2), pooled);
    // out[co][2y + dy][2x + dx] = f(Σ w[ci][co][dy][dx]·in[ci][y][x] + bias[co]).
    const auto& op = std::get<net::ConvTranspose>(transposed);
    std::vector<float> upped(kUpOut * kSide * kSide);
    for (std::size_t co = 0; co < kUpOut; ++co) {
        for (std::size_t y = 0; y < kSide; ++y) {
            for (std::size_t x = 0; x < kSide; ++x) {
                double sum = 0;
                for (std::size_t ci = 0; ci < 8; ++ci) {
                    // Seen from the output, pixel (y, x) has one source pixel (y/2, x/2) and one
                    // tap (y%2, x%2): row 5, column 2 reads source row 2, column 1 through tap (1,
                    // 0).
                    sum += double(op.weights[((ci * kUpOut + co) * 2 + y % 2) * 2 + x % 2]) *
                           pooled[(ci * kHalf + y / 2) * kHalf + x / 2];
                }
                float r = static_cast<float>(sum) + op.bias[co];
                // The slope is read without a test because `transposed` was built with one.
                if (r < 0) r *= *op.slope;
                upped[(co * kSide + y) * kSide + x] = r;
            }
        }
    }
    const auto v3 = after(runner, input, 3);
    expect_close(v3, upped);
    // out[c][2y + dy][2x + dx] = in[4c + 2dy + dx][y][x].
    std::vector<float> shuffled(3 * 4 * kSide * kSide);
    for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t y = 0; y < 2 * kSide; ++y) {
            for (std::size_t x = 0; x < 2 * kSide; ++x) {
                // Output row 3, column 0 of colour c reads channel 4c + 2 at row 1, column 0.
                shuffled[(c * 2 * kSide + y) * 2 * kSide + x] =
                    v3[((4 * c + 2 * (y % 2) + x % 2) * kSide + y / 2) * kSide + x / 2];
            }
        }
    }
    // Depth-to-space only moves values, so this comparison is exact too.
    EXPECT_EQ(after(runner, input, 4), shuffled);
}

}  // namespace

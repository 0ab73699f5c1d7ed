// The kernels against plain loops: the convolution's three paths (and which one runs, seen through the
// scratch it grows), the direct convolution bit for bit, the matrix product and the per-value kernels.

#include <gtest/gtest.h>

#include <cmath>
#include <faces/graph.hpp>
#include <faces/kernels.hpp>
#include <random>

#include "graph_builder.hpp"

namespace vm::faces::net::kernels {
namespace {

using test::float_weight;
using test::integer;
using test::ints;
using test::make_graph;
using test::make_node;
using test::real;

// Values between -1 and 1 that depend only on the seed, so a failing case fails again with the
// same numbers.
std::vector<float> noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

// One convolution, described once and used both for the graph given to the kernel and for
// plain_conv(). The single stride serves rows and columns.
struct ConvCase {
    Sizes input;   // [1, C, H, W]
    Sizes weight;  // [M, Cg, kh, kw]
    std::uint64_t stride = 1;
    // In the order top, left, bottom, right. The row with {2, 0, 1, 3} and a 5 × 5 kernel turns 17
    // × 13 into 17 + 2 + 1 - 5 + 1 = 16 rows and 13 + 0 + 3 - 5 + 1 = 12 columns.
    Pads pads;
    std::int64_t group = 1;
};

// The node lists a bias in every case, one value per output channel, so a case that wants none has
// to pass zeros.
graph::Graph conv_graph(const ConvCase& c, std::vector<float> w, std::vector<float> bias) {
    test::AttrList attrs{
        {"strides", ints({static_cast<std::int64_t>(c.stride), static_cast<std::int64_t>(c.stride)})},
        {"pads", ints({static_cast<std::int64_t>(c.pads.top), static_cast<std::int64_t>(c.pads.left),
                       static_cast<std::int64_t>(c.pads.bottom), static_cast<std::int64_t>(c.pads.right)})},
        {"group", integer(c.group)}};
    const std::uint64_t m = c.weight[0];
    return make_graph(
        {make_node("Conv", {"x", "w", "b"}, {"y"}, std::move(attrs))}, {"y"},
        {{"w", float_weight(c.weight, std::move(w))}, {"b", float_weight({m}, std::move(bias))}});
}

// A plain convolution in the order: output channel, input channel, kernel row, kernel column, output
// pixel, with zero padding; the bias first. In floats, so that it matches the direct convolution's
// order of additions exactly.
std::vector<float> plain_conv(const ConvCase& c, const std::vector<float>& x, const std::vector<float>& w,
                              const std::vector<float>& bias, std::uint64_t oh, std::uint64_t ow) {
    const std::uint64_t h = c.input[2], wd = c.input[3];
    const std::uint64_t m = c.weight[0], cg = c.weight[1], kh = c.weight[2], kw = c.weight[3];
    const std::uint64_t per_group = m / static_cast<std::uint64_t>(c.group);
    std::vector<float> out(m * oh * ow);
    for (std::uint64_t o = 0; o < m; ++o) {
        for (std::uint64_t p = 0; p < oh * ow; ++p) out[o * oh * ow + p] = bias[o];
        for (std::uint64_t i = 0; i < cg; ++i) {
            // Output channels are shared out among the groups in order, and a group reads its own
            // run of cg inputs. With 6 outputs, 2 groups and cg = 4, output 4 is in group 4 / 3 =
            // 1 and reads input channels 4 to 7.
            const std::uint64_t ch = (o / per_group) * cg + i;
            for (std::uint64_t ky = 0; ky < kh; ++ky) {
                for (std::uint64_t kx = 0; kx < kw; ++kx) {
                    const float wt = w[((o * cg + i) * kh + ky) * kw + kx];
                    for (std::uint64_t oy = 0; oy < oh; ++oy) {
                        for (std::uint64_t ox = 0; ox < ow; ++ox) {
                            // Signed, because a tap can lie above or left of the image: output row
                            // 0, kernel row 0 and a top padding of 1 give -1, which would wrap
                            // round in an unsigned type.
                            const auto iy = static_cast<std::int64_t>(oy * c.stride + ky) -
                                            static_cast<std::int64_t>(c.pads.top);
                            const auto ix = static_cast<std::int64_t>(ox * c.stride + kx) -
                                            static_cast<std::int64_t>(c.pads.left);
                            // Padding is zero and would add nothing, so a tap outside the image is
                            // passed over.
                            if (iy < 0 || ix < 0 || iy >= static_cast<std::int64_t>(h) ||
                                ix >= static_cast<std::int64_t>(wd)) {
                                continue;
                            }
                            if (wt == 0.0f) continue;
                            const float prod = x[(ch * h + static_cast<std::uint64_t>(iy)) * wd +
                                                 static_cast<std::uint64_t>(ix)] *
                                               wt;
                            float& d = out[(o * oh + oy) * ow + ox];
                            // Float addition depends on its order, so moving a loop or gathering
                            // the sum elsewhere could change the last bits and break the exact
                            // comparison in PathsAgreeWithAPlainLoop.
                            d = prod + d;
                        }
                    }
                }
            }
        }
    }
    return out;
}

// The largest magnitude, 0 for an empty vector. It scales the tolerance below to the size of the
// results.
double largest(const std::vector<float>& v) {
    double m = 0;
    for (const float x : v) m = std::max(m, static_cast<double>(std::fabs(x)));
    return m;
}

// The rows steer the kernel into its different paths, and the scratch size shows which one ran.
// The results are compared with plain_conv() throughout, closely for some paths and exactly for
// the direct one.
TEST(Conv, PathsAgreeWithAPlainLoop) {
    struct Row {
        const char* name;
        ConvCase c;
        Sizes out;
        // Pixels in the largest block times the taps of one group. For 3 × 3 on 16 channels there
        // are 16 · 9 = 144 taps, and 900 output pixels split into three blocks of 256 and one of
        // 132, hence 256 · 144. At stride 2 only 15 · 15 = 225 pixels exist, so one block holds
        // them. In the grouped row a group sees 4 channels, so 81 pixels times 4 · 9 = 36 taps.
        std::uint64_t columns;  // scratch values the run grew, 0 when no column matrix was built
    } rows[] = {
        {"3x3 same: row builder, blocks of 256 up to 132",
         {{1, 16, 30, 30}, {20, 16, 3, 3}, 1, {1, 1, 1, 1}},
         {1, 20, 30, 30},
         256 * 144},
        {"stride 2: run by run, one block of 225",
         {{1, 16, 30, 30}, {20, 16, 3, 3}, 2, {1, 1, 1, 1}},
         {1, 20, 15, 15},
         225 * 144},
        {"pointwise", {{1, 16, 30, 30}, {20, 16, 1, 1}, 1, {}, 1}, {1, 20, 30, 30}, 0},
        {"pointwise grouped", {{1, 16, 30, 30}, {20, 4, 1, 1}, 1, {}, 4}, {1, 20, 30, 30}, 0},
        {"1x1 padded: column path",
         {{1, 16, 30, 30}, {20, 16, 1, 1}, 1, {0, 0, 1, 1}},
         {1, 20, 31, 31},
         256 * 16},
        {"5x5 uneven padding", {{1, 3, 17, 13}, {8, 3, 5, 5}, 1, {2, 0, 1, 3}}, {1, 8, 16, 12}, 192 * 75},
        {"wide padding", {{1, 2, 3, 3}, {4, 2, 3, 3}, 1, {3, 3, 3, 3}}, {1, 4, 7, 7}, 49 * 18},
        {"grouped 3x3", {{1, 8, 9, 9}, {6, 4, 3, 3}, 1, {1, 1, 1, 1}, 2}, {1, 6, 9, 9}, 81 * 36},
        {"one input channel: direct", {{1, 1, 12, 12}, {4, 1, 3, 3}, 1, {1, 1, 1, 1}}, {1, 4, 12, 12}, 0},
        {"depthwise stride 2", {{1, 6, 9, 9}, {6, 1, 3, 3}, 2, {1, 1, 1, 1}, 6}, {1, 6, 5, 5}, 0},
        {"depthwise unpadded", {{1, 5, 11, 10}, {5, 1, 3, 3}, 1, {}, 5}, {1, 5, 9, 8}, 0},
        {"depthwise uneven padding", {{1, 4, 10, 9}, {4, 1, 3, 3}, 1, {2, 0, 1, 2}, 4}, {1, 4, 11, 9}, 0},
        {"depthwise stride 2 uneven", {{1, 3, 12, 11}, {3, 1, 3, 3}, 2, {0, 1, 2, 0}, 3}, {1, 3, 6, 5}, 0},
        {"depthwise 5x5", {{1, 2, 12, 12}, {2, 1, 5, 5}, 1, {2, 2, 2, 2}, 2}, {1, 2, 12, 12}, 0},
        {"depthwise wide rows: sixteen pixels at a time",
         {{1, 3, 7, 45}, {3, 1, 3, 3}, 1, {1, 1, 1, 1}, 3},
         {1, 3, 7, 45},
         0},
        {"depthwise stride 2, odd width: split rows",
         {{1, 3, 9, 47}, {3, 1, 3, 3}, 2, {1, 1, 1, 1}, 3},
         {1, 3, 5, 24},
         0},
        {"two outputs per input channel",
         {{1, 2, 6, 40}, {4, 1, 3, 3}, 1, {1, 1, 1, 1}, 2},
         {1, 4, 6, 40},
         0},
        // The first block ends one column into output row 17: at column 0, whose taps all lie in the left
        // padding.
        {"stride 2, left padding past the stride: a block ending in the padding",
         {{1, 2, 40, 25}, {3, 2, 3, 3}, 2, {1, 3, 1, 3}},
         {1, 3, 20, 15},
         256 * 18},
        {"pointwise in several column blocks",
         {{1, 16, 48, 48}, {20, 16, 1, 1}, 1, {}, 1},
         {1, 20, 48, 48},
         0},
    };
    // Raised after each use, so weights, bias and input differ from one another and from row to
    // row, yet stay the same from run to run.
    std::uint32_t seed = 1;
    for (const auto& r : rows) {
        const auto& c = r.c;
        std::uint64_t wn = 1, xn = 1;
        for (const auto s : c.weight) wn *= s;
        for (const auto s : c.input) xn *= s;
        auto w = noise(wn, seed++);
        // A new row must have at least five weights for this index and two output channels for the
        // bias set to 0 below.
        w[4] = 0.0f;  // a zero weight, skipped by the direct convolution
        auto bias = noise(c.weight[0], seed++);
        bias[1] = 0.0f;  // a channel whose bias is exactly 0
        const auto xv = noise(xn, seed++);
        const graph::Graph g = conv_graph(c, w, bias);
        const Tensor x = *Tensor::make(c.input, xv);
        // A new scratch for each row. One carried over could still hold the columns of an earlier
        // row, and the size checked below would no longer tell which path ran.
        Scratch scratch;
        auto y = conv(g.nodes[0], x, g, scratch);
        ASSERT_TRUE(y) << r.name << ": " << y.error().sentence;
        EXPECT_EQ(y->shape, r.out) << r.name;
        EXPECT_EQ(scratch.columns.size(), r.columns) << r.name;
        const auto expected = plain_conv(c, xv, w, bias, r.out[2], r.out[3]);
        // Paths that add in another order than the plain loop differ in rounding, so the margin
        // grows with the largest expected value. The floor of 1 keeps it from shrinking to nothing
        // when the outputs are small.
        const double tolerance = 1e-5 * std::max(1.0, largest(expected));
        // ASSERT, since the loop after it indexes both vectors by the same count.
        ASSERT_EQ(y->data.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_NEAR(y->data[i], expected[i], tolerance) << r.name << " at " << i;
        }
        // One input channel per group selects the direct convolution, which adds in the same order
        // as plain_conv(). The pointwise rows build no column matrix either, but they have several
        // channels per group and get only the tolerance.
        if (c.weight[1] == 1) {
            EXPECT_EQ(y->data, expected) << r.name << ": direct convolution, bit for bit";
        }
    }
}

TEST(Conv, ZeroKernelGivesTheBias) {
    const ConvCase c{{1, 4, 9, 9}, {4, 1, 3, 3}, 2, {1, 1, 1, 1}, 4};
    // The 36 weights are 4 · 3 · 3 zeros. The input is noise, so any pixel that leaked into the
    // sum would show.
    const graph::Graph g = conv_graph(c, std::vector<float>(36, 0.0f), {0.5f, -1, 2, 3});
    Scratch scratch;
    auto y = conv(g.nodes[0], *Tensor::make(c.input, noise(324, 9)), g, scratch);
    ASSERT_TRUE(y);
    EXPECT_EQ(y->shape, (Sizes{1, 4, 5, 5}));
    // A channel has 5 · 5 = 25 output pixels, since (9 + 1 + 1 - 3) / 2 + 1 = 5, so i / 25 is the
    // channel and picks its bias.
    for (std::size_t i = 0; i < y->data.size(); ++i)
        EXPECT_EQ(y->data[i], (std::vector<float>{0.5f, -1, 2, 3})[i / 25]);
}

TEST(Conv, RefusesWhatDoesNotFit) {
    // Two groups of two input channels: the kernel needs an input of 4 channels. The tensors below
    // break first the rank and then the channel count.
    const ConvCase c{{1, 4, 5, 5}, {4, 2, 3, 3}, 1, {}, 2};
    const graph::Graph g = conv_graph(c, std::vector<float>(72, 1.0f), std::vector<float>(4));
    Scratch scratch;
    EXPECT_EQ(
        conv(g.nodes[0], *Tensor::make({1, 4, 25}, std::vector<float>(100)), g, scratch).error().sentence,
        "a tensor of shape [1, 4, 25] (only [1, channels, height, width])");
    EXPECT_EQ(
        conv(g.nodes[0], *Tensor::make({1, 3, 5, 5}, std::vector<float>(75)), g, scratch).error().sentence,
        "invalid convolution shape");
    graph::Graph lost = g;
    lost.weights.clear();
    // conv_direct() is called without conv() in front of it, so it has to find out by itself that
    // the weight is gone.
    EXPECT_EQ(net::conv_direct(lost.nodes[0], *Tensor::make({1, 2, 5, 5}, std::vector<float>(50)), lost)
                  .error()
                  .sentence,
              "a Conv lost its weights");
    EXPECT_EQ(storage(scratch.columns, kMaxElements + 1).error().sentence,
              "convolution scratch exceeds the limit");
}

// Compares one row of the column matrix, the plane as a single kernel tap sees it, with a
// pixel-by-pixel gather. Five tap positions with a padding of 2 shift the plane by -2 to +2 in
// both directions.
TEST(ShiftedPlane, MatchesAGatherOfTheShiftedPixels) {
    const std::uint64_t h = 7, w = 6;
    const auto plane = noise(h * w, 3);
    for (std::uint64_t ky = 0; ky < 5; ++ky) {
        for (std::uint64_t kx = 0; kx < 5; ++kx) {
            // The width is 6, so the starts fall at the beginning of a row, at the last pixel of a
            // row and inside one. The 17 values that follow always run over several row ends.
            for (const std::uint64_t start : {0u, 5u, 13u}) {
                const std::uint64_t n = 17;
                // 99 lies outside the noise's range, so an entry left unwritten cannot pass for a
                // pixel or for padding.
                std::vector<float> row(n, 99.0f);
                ASSERT_TRUE(shifted_plane(row, plane, w, {ky, kx, 2, 2}, start));
                for (std::uint64_t t = 0; t < n; ++t) {
                    const std::uint64_t p = start + t;
                    // Pixel p sits at row p / w and column p % w. For p = 13 and tap (0, 0) that
                    // is row 2, column 1, which shifts to row 0, column -1: outside, so 0 is
                    // expected.
                    const auto iy = static_cast<std::int64_t>(p / w + ky) - 2;
                    const auto ix = static_cast<std::int64_t>(p % w + kx) - 2;
                    const bool inside = iy >= 0 && ix >= 0 && iy < static_cast<std::int64_t>(h) &&
                                        ix < static_cast<std::int64_t>(w);
                    EXPECT_EQ(row[t],
                              inside
                                  ? plane[static_cast<std::uint64_t>(iy) * w + static_cast<std::uint64_t>(ix)]
                                  : 0.0f)
                        << ky << " " << kx << " " << p;
                }
            }
        }
    }
}

TEST(Gemm, ProductsTransposesAndBias) {
    const auto a = noise(512, 5), b = noise(128 * 512, 6), c = noise(128, 7);
    // Takes as many bias values as the last dimension of c_shape, so {64} makes a bias that is too
    // short while {128} and {1, 128} hold the same numbers. A is passed to gemm() as a tensor,
    // which is why "a" is not among the weights.
    const auto graph_with = [&](Sizes c_shape, test::AttrList attrs) {
        return make_graph(
            {make_node("Gemm", {"a", "b", "c"}, {"y"}, std::move(attrs))}, {"y"},
            {{"b", float_weight({128, 512}, b)},
             {"c", float_weight(c_shape,
                                std::vector<float>(
                                    c.begin(), c.begin() + static_cast<std::ptrdiff_t>(c_shape.back())))}});
    };
    const Tensor x = *Tensor::make({1, 512}, a);
    // The expected product, summed in double. B is stored as [128, 512] and used with transB, so
    // output j is the dot product of A with row j of B.
    std::vector<float> plain(128);
    for (std::size_t j = 0; j < 128; ++j) {
        double s = 0;
        for (std::size_t k = 0; k < 512; ++k) s += static_cast<double>(a[k]) * b[j * 512 + k];
        plain[j] = static_cast<float>(s);
    }
    for (const Sizes& bias_shape : {Sizes{128}, Sizes{1, 128}}) {
        const auto g = graph_with(bias_shape, {{"transB", integer(1)}, {"alpha", real(0.5f)}});
        auto y = gemm(g.nodes[0], x, g);
        ASSERT_TRUE(y) << y.error().sentence;
        EXPECT_EQ(y->shape, (Sizes{1, 128}));
        // alpha scales the product alone; the bias is added at full size.
        for (std::size_t j = 0; j < 128; ++j) EXPECT_NEAR(y->data[j], 0.5f * plain[j] + c[j], 1e-4);
    }
    // Three rows take the matrix product where one row takes the matrix-vector product: each row
    // gives its own products.
    const auto rows = noise(3 * 512, 8);
    const auto g3 = graph_with({128}, {{"transB", integer(1)}});
    auto y3 = gemm(g3.nodes[0], *Tensor::make({3, 512}, rows), g3);
    ASSERT_TRUE(y3) << y3.error().sentence;
    EXPECT_EQ(y3->shape, (Sizes{3, 128}));
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 128; ++j) {
            double s = 0;
            for (std::size_t k = 0; k < 512; ++k)
                s += static_cast<double>(rows[i * 512 + k]) * b[j * 512 + k];
            EXPECT_NEAR(y3->data[i * 128 + j], s + c[j], 1e-4) << i << " " << j;
        }
    }
    // With beta 0 the bias is present but must contribute nothing, leaving the bare product.
    const auto beta0 = graph_with({128}, {{"transB", integer(1)}, {"beta", real(0)}});
    auto y0 = gemm(beta0.nodes[0], x, beta0);
    for (std::size_t j = 0; j < 128; ++j) EXPECT_NEAR(y0->data[j], plain[j], 1e-4);
    // Without transB, the 512 columns of A meet the 128 rows of B, which do not match.
    const auto plain_b = graph_with({128}, {});
    EXPECT_EQ(gemm(plain_b.nodes[0], x, plain_b).error().sentence, "incompatible matrices");
    const auto short_bias = graph_with({64}, {{"transB", integer(1)}});
    EXPECT_EQ(gemm(short_bias.nodes[0], x, short_bias).error().sentence, "short matrix bias");
    EXPECT_EQ(gemm(plain_b.nodes[0], *Tensor::make({512}, a), plain_b).error().sentence,
              "Gemm A is not a matrix");

    // transA: A stored [K, M].
    const auto g2 = make_graph({make_node("Gemm", {"a", "b"}, {"y"}, {{"transA", integer(1)}})}, {"y"},
                               {{"b", float_weight({3, 2}, {1, 2, 3, 4, 5, 6})}});
    // A is a column of three ones, which transA turns into one row. It sums the columns of B: 1 +
    // 3 + 5 = 9 and 2 + 4 + 6 = 12.
    auto y2 = gemm(g2.nodes[0], *Tensor::make({3, 1}, {1, 1, 1}), g2);
    ASSERT_TRUE(y2);
    EXPECT_EQ(y2->data, (std::vector<float>{9, 12}));

    std::vector<float> out(4);
    // Dimensions of 2, 3 and 2 need a matrix of 2 · 3 = 6 values somewhere, and all three buffers
    // hold four.
    EXPECT_EQ(multiply(std::vector<float>(4), std::vector<float>(4), out, 2, 3, 2).error().sentence,
              "invalid GEMM dimensions");
    EXPECT_EQ(multiply({}, {}, {}, 0, 1, 1).error().sentence, "invalid GEMM dimensions");
}

TEST(PerValueKernels, BatchNormPReluBinaryFlattenAverage) {
    const auto g = make_graph({make_node("BatchNormalization", {"x", "s", "b", "m", "v"}, {"y"}),
                               make_node("PRelu", {"x", "p"}, {"y"}), make_node("PRelu", {"x", "q"}, {"y"})},
                              {"y"},
                              {{"s", float_weight({8}, test::ramp(8, 1, 1))},
                               {"b", float_weight({8}, test::ramp(8, -1))},
                               {"m", float_weight({8}, test::ramp(8, 0.5f))},
                               {"v", float_weight({8}, test::ramp(8, 2, 1))},
                               {"p", float_weight({2, 1, 1}, {0.5f, 2})},
                               {"q", float_weight({1, 1, 3}, {1, 2, 3})}});
    // Rank 2: every value is its own plane, channel c its position.
    auto bn = batch_norm(g.nodes[0], *Tensor::make({1, 8}, test::ramp(8)), g);
    ASSERT_TRUE(bn);
    // The kernel is expected to work as a · x + b, with a = scale / sqrt(variance + 1e-5) and b =
    // bias - mean · a. For c = 1, a = 2 / sqrt(3.00001), about 1.1547, and b = -1 - 0.5 · 1.1547,
    // about -1.5774, so the result is about -0.4226. The check is exact, so the same operations
    // are done here in the same order and in floats.
    for (std::size_t c = 0; c < 8; ++c) {
        const float a = (1.0f + c) / std::sqrt((1.0f + 2 * c) + 1e-5f);
        const float b = -1.0f * c - 0.5f * c * a;
        EXPECT_EQ(bn->data[c], static_cast<float>(c) * a + b) << c;
    }
    const Tensor x = *Tensor::make({1, 2, 2, 3}, {-1, 2, -3, 4, -5, 6, -1, 2, -3, 4, -5, 6});
    // One slope per channel, applied to negative values only: 0.5 turns the first channel's -3
    // into -1.5, and 2 turns the second's into -6.
    auto per_plane = prelu(g.nodes[1], x, g);
    EXPECT_EQ(per_plane->data, (std::vector<float>{-0.5f, 2, -1.5f, 4, -2.5f, 6, -2, 2, -6, 4, -10, 6}));
    // Here the slope follows the column instead, the same in both channels: -3 in column 2 becomes
    // -9 and -5 in column 1 becomes -10.
    auto broadcast = prelu(g.nodes[2], x, g);
    EXPECT_EQ(broadcast->data, (std::vector<float>{-1, 2, -9, 4, -10, 6, -1, 2, -9, 4, -10, 6}));

    auto sum =
        binary("Add", *Tensor::make({1, 2, 1, 2}, {1, 2, 3, 4}), *Tensor::make({1, 2, 1, 1}, {10, 20}));
    EXPECT_EQ(sum->data, (std::vector<float>{11, 12, 23, 24}));
    // The smaller operand comes first, so this checks that stretching it neither swaps the
    // subtraction nor keeps its own shape for the result.
    auto diff = binary("Sub", *Tensor::make({1}, {1}), *Tensor::make({1, 4}, {1, 2, 3, 4}));
    EXPECT_EQ(diff->shape, (Sizes{1, 4}));
    EXPECT_EQ(diff->data, (std::vector<float>{0, -1, -2, -3}));
    // An empty shape is a scalar with one value, here applied to all four.
    auto prod = binary("Mul", *Tensor::make({2, 2}, {1, 2, 3, 4}), *Tensor::make({}, {3}));
    EXPECT_EQ(prod->data, (std::vector<float>{3, 6, 9, 12}));
    EXPECT_EQ(binary("Add", *Tensor::zeros({2, 3}), *Tensor::zeros({3, 2})).error().sentence,
              "incompatible broadcast shapes");

    const Tensor f = *Tensor::make({1, 2, 3}, test::ramp(6));
    // On [1, 2, 3], axis -1 means axis 2 and gives 1 · 2 by 3. Axis 0 leaves nothing in front, an
    // empty product of 1, and axis 3 leaves nothing behind. The values keep their order in all
    // three.
    for (const auto& [axis, shape] :
         std::vector<std::pair<std::int64_t, Sizes>>{{-1, {2, 3}}, {0, {1, 6}}, {3, {6, 1}}}) {
        auto y = flatten(make_node("Flatten", {"x"}, {"y"}, {{"axis", integer(axis)}}), f);
        ASSERT_TRUE(y);
        EXPECT_EQ(y->shape, shape) << axis;
        EXPECT_EQ(y->data, f.data);
    }

    EXPECT_EQ(global_average(*Tensor::make({1, 1, 2, 2}, {1, 2, 3, 4}))->data, (std::vector<float>{2.5f}));
    // The average is taken per channel: 1 to 4 give 2.5 and 5 to 8 give 6.5. The two spatial
    // dimensions stay, as 1.
    auto two = global_average(*Tensor::make({1, 2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(two->shape, (Sizes{1, 2, 1, 1}));
    EXPECT_EQ(two->data, (std::vector<float>{2.5f, 6.5f}));
    // A batch of two is refused like a wrong rank, although its values could be averaged.
    EXPECT_EQ(global_average(*Tensor::zeros({2, 64, 7, 7})).error().sentence,
              "a tensor of shape [2, 64, 7, 7] (only [1, channels, height, width])");
    EXPECT_EQ(global_average(*Tensor::zeros({1, 64, 49})).error().kind, NetError::Kind::Unsupported);
    // Flat position 5 in [2, 3] is row 1, column 2. An operand [3] has no rows, so its offset is
    // the column, 2; an operand [2, 1] is stretched along the columns, so its offset is the row,
    // 1.
    EXPECT_EQ(broadcast_offset(5, Sizes{2, 3}, Sizes{3}), 2u);
    EXPECT_EQ(broadcast_offset(5, Sizes{2, 3}, Sizes{2, 1}), 1u);
}

}  // namespace
}  // namespace vm::faces::net::kernels

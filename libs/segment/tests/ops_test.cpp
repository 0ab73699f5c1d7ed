// The tensor operations on small hand-made tensors: layouts of the shape operations, broadcasting,
// the softmax of masked rows, and the refusals with their texts.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <segment/ops.hpp>
#include <vector>

namespace vm::segment {
namespace {

Tensor iota(Shape shape) {
    std::size_t n = 0;
    EXPECT_TRUE(element_count(shape, n));
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), 0.0f);
    return *Tensor::from_values(std::move(shape), std::move(v));
}

using V = std::vector<float>;

TEST(Ops, ShapeOperations) {
    const Tensor x = iota({2, 3, 4});
    const std::size_t order[] = {2, 0, 1};
    auto p = ops::permute(x, order);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->shape(), (Shape{4, 2, 3}));
    // out[k][i][j] = x[i][j][k] = 12 i + 4 j + k.
    for (std::size_t k = 0; k < 4; ++k) {
        for (std::size_t i = 0; i < 2; ++i) {
            for (std::size_t j = 0; j < 3; ++j)
                EXPECT_EQ(p->values()[(k * 2 + i) * 3 + j], 12 * i + 4 * j + k);
        }
    }
    // Large enough to be cut into several tasks of rows.
    const Tensor big = iota({3, 50, 40, 7});
    const std::size_t big_order[] = {2, 0, 3, 1};
    auto bp = ops::permute(big, big_order);
    ASSERT_TRUE(bp);
    std::size_t wrong = 0;
    for (std::size_t a = 0; a < 40; ++a) {
        for (std::size_t b = 0; b < 3; ++b) {
            for (std::size_t c = 0; c < 7; ++c) {
                for (std::size_t d = 0; d < 50; ++d) {
                    wrong += bp->values()[((a * 3 + b) * 7 + c) * 50 + d] !=
                             big.values()[((b * 50 + d) * 40 + a) * 7 + c];
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(ops::narrow(x, 1, 1, 2)->to_vec(),
              (V{4, 5, 6, 7, 8, 9, 10, 11, 16, 17, 18, 19, 20, 21, 22, 23}));
    EXPECT_EQ(ops::narrow(x, 2, 3, 1)->shape(), (Shape{2, 3, 1}));
    const Tensor a = iota({2, 2});
    const Tensor parts[] = {a, ops::scale(a, 10)};
    EXPECT_EQ(ops::cat(parts, 1)->to_vec(), (V{0, 1, 0, 10, 2, 3, 20, 30}));
    EXPECT_EQ(ops::stack(parts, 0)->shape(), (Shape{2, 2, 2}));
    EXPECT_EQ(ops::stack(parts, 2)->to_vec(), (V{0, 0, 1, 10, 2, 20, 3, 30}));
    const std::size_t times[] = {2, 1};
    EXPECT_EQ(ops::repeat(a, times)->to_vec(), (V{0, 1, 2, 3, 0, 1, 2, 3}));
    EXPECT_EQ(a.reshaped({4})->to_vec(), (V{0, 1, 2, 3}));

    const std::size_t twice[] = {0, 0, 1};
    EXPECT_EQ(ops::permute(x, twice).error().text(), "bad permutation of [2, 3, 4]");
    EXPECT_EQ(ops::narrow(x, 1, 2, 2).error().text(), "cannot narrow [2, 3, 4] at dimension 1 to 2..4");
    const Tensor mismatched[] = {a, x};
    EXPECT_EQ(ops::cat(mismatched, 0).error().text(), "cannot concatenate [2, 2] with [2, 3, 4]");
    EXPECT_EQ(a.reshaped({3}).error().text(), "cannot reshape [2, 2] into [3]");
}

TEST(Ops, BroadcastingAndElementwise) {
    const Tensor x = iota({2, 1, 3});
    const Tensor row = *Tensor::from_values({2, 1}, {100, 200});
    auto s = ops::add(x, row);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->shape(), (Shape{2, 2, 3}));
    EXPECT_EQ(s->to_vec(), (V{100, 101, 102, 200, 201, 202, 103, 104, 105, 203, 204, 205}));
    EXPECT_EQ(ops::add(iota({2, 3}), iota({3, 2})).error().text(), "cannot broadcast [2, 3] with [3, 2]");
    const Tensor t = *Tensor::from_values({4}, {-2, 0, 1, 3});
    EXPECT_EQ(ops::relu(t).to_vec(), (V{0, 0, 1, 3}));
    EXPECT_FLOAT_EQ(ops::sigmoid(t).values()[1], 0.5f);
    EXPECT_FLOAT_EQ(ops::gelu(t).values()[2], 0.5f * (1.0f + std::erf(1.0f / std::sqrt(2.0f))));
}

TEST(Ops, SoftmaxOfMaskedRows) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float lowest = std::numeric_limits<float>::lowest();
    const Tensor x = *Tensor::from_values(
        {3, 4}, {-inf, -inf, -inf, -inf, lowest, lowest, lowest, lowest, 1000.0f, 1000.0f, -inf, lowest});
    const Tensor y = ops::softmax(x);
    EXPECT_EQ(y.to_vec(),
              (V{0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.5f, 0.5f, 0.0f, 0.0f}));
}

TEST(Ops, SoftmaxAndGeluAgainstDoublePrecision) {
    // Scores from far below the exponential's range to the top of a row, and GELU into both tails.
    constexpr std::size_t n = 1200;
    std::vector<float> scores(n);
    for (std::size_t i = 0; i < n; ++i) scores[i] = -110.0f + 0.1f * static_cast<float>(i);
    const Tensor y = ops::softmax(*Tensor::from_values({1, n}, scores));
    // The reference starts from the same single-precision differences the softmax works from.
    double sum = 0;
    for (const float s : scores) sum += std::exp(static_cast<double>(s - scores.back()));
    std::size_t off = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double want = std::exp(static_cast<double>(scores[i] - scores.back())) / sum;
        off += !(std::fabs(y.values()[i] - want) <= 1e-6 * want + 1e-37);
    }
    EXPECT_EQ(off, 0u) << "softmax values off by more than 1e-6 of their own size";

    std::vector<float> xs;
    for (float x = -14.0f; x <= 14.0f; x += 0.01f) xs.push_back(x);
    const Tensor g = ops::gelu(*Tensor::from_values({xs.size()}, xs));
    off = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double x = xs[i];
        const double want = 0.5 * x * std::erfc(-x / std::sqrt(2.0));
        const double d = std::fabs(g.values()[i] - want);
        // Within 1e-6 of the larger of 1 and the value; down to x = −8 (values of 1e-15) also within 1e-5
        // of the value itself (single-precision x / √2 alone makes the far tail that uncertain).
        off += !(d <= 1e-6 * std::max(1.0, std::fabs(want))) || (x >= -8 && !(d <= 1e-5 * std::fabs(want)));
    }
    EXPECT_EQ(off, 0u) << "GELU values off";
}

TEST(Ops, BroadcastingOverManyRowsAgainstAPlainLoop) {
    // Enough rows of the innermost axis for several tasks of the pool, each starting mid-count.
    const Tensor a = iota({3, 40, 7, 9});
    const Tensor b = iota({40, 1, 9});
    auto s = ops::add(a, b);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->shape(), (Shape{3, 40, 7, 9}));
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t c = 0; c < 40; ++c) {
            for (std::size_t y = 0; y < 7; ++y) {
                for (std::size_t x = 0; x < 9; ++x) {
                    const std::size_t at = ((i * 40 + c) * 7 + y) * 9 + x;
                    wrong += s->values()[at] != a.values()[at] + b.values()[c * 9 + x];
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
    // A bias per channel of a feature map.
    const Tensor per_channel = iota({1, 40, 1, 1});
    auto m = ops::mul(a, per_channel);
    ASSERT_TRUE(m);
    wrong = 0;
    for (std::size_t at = 0; at < a.elements(); ++at)
        wrong += m->values()[at] != a.values()[at] * static_cast<float>(at / 63 % 40);
    EXPECT_EQ(wrong, 0u);
}

TEST(Ops, ProductsAndTheirRefusals) {
    const Tensor a = iota({2, 3});
    const Tensor b = iota({3, 2});
    EXPECT_EQ(ops::matmul(a, b)->to_vec(), (V{10, 13, 28, 40}));
    EXPECT_EQ(ops::matmul(a, a, true)->to_vec(), (V{5, 14, 14, 50}));
    // An empty inner dimension sums nothing: zeros, not whatever the result's memory held.
    EXPECT_EQ(ops::matmul(iota({2, 0}), iota({0, 3}))->to_vec(), (V(6, 0.0f)));
    // A batch of 3 against one right matrix, and a single left matrix against a batch.
    EXPECT_EQ(ops::matmul(iota({3, 2, 3}), b)->shape(), (Shape{3, 2, 2}));
    EXPECT_EQ(ops::matmul(a, iota({4, 3, 2}))->shape(), (Shape{4, 2, 2}));
    EXPECT_EQ(ops::matmul(a, a).error().text(), "cannot multiply [2, 3] by [2, 3]");
    EXPECT_EQ(ops::matmul(iota({2, 2, 3}), iota({3, 3, 2})).error().text(),
              "cannot multiply [2, 2, 3] by [3, 3, 2]");
    const Tensor bias = *Tensor::from_values({3}, {1, 2, 3});
    auto y = ops::linear(iota({1, 2, 2}), iota({3, 2}), bias);
    ASSERT_TRUE(y);
    EXPECT_EQ(y->shape(), (Shape{1, 2, 3}));
    EXPECT_EQ(y->to_vec(), (V{2, 5, 8, 4, 15, 26}));
    EXPECT_EQ(ops::linear(iota({2}), iota({3, 2}), iota({2})).error().text(),
              "linear layer [3, 2] with bias [2] on [2]");
    const std::uint32_t ids[] = {1, 2};
    EXPECT_EQ(ops::embedding(ids, iota({2, 4})).error().text(),
              "id 2 lies outside an embedding table of 2 rows");
    EXPECT_EQ(ops::conv2d(iota({1, 2, 4, 4}), iota({1, 3, 3, 3}), Tensor{}, 1, 1).error().text(),
              "convolution [1, 3, 3, 3] stride 1 padding 1 on [1, 2, 4, 4]");
}

// The convolution of a doubled map equals the convolution of the map upsampled first: pseudo-random values,
// with and without bias, a single pixel, a map wider than tall, and enough pixels for several blocks of the
// products; then the refusal of a kernel that is not 3 × 3.
TEST(Ops, ConvolutionOfADoubledMapEqualsUpsamplingFirst) {
    struct Case {
        Shape input;
        std::size_t outputs;
        bool with_bias;
    };
    const Case cases[] = {{{1, 3, 1, 1}, 2, true}, {{2, 4, 3, 5}, 3, false}, {{1, 5, 40, 33}, 6, true}};
    std::uint32_t seed = 12345;
    const auto random = [&](Shape shape) {
        std::size_t n = 0;
        EXPECT_TRUE(element_count(shape, n));
        std::vector<float> v(n);
        for (float& f : v) {
            seed = seed * 1664525u + 1013904223u;
            f = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
        }
        return *Tensor::from_values(std::move(shape), std::move(v));
    };
    for (const Case& c : cases) {
        const Tensor x = random(c.input);
        const Tensor w = random({c.outputs, c.input[1], 3, 3});
        const Tensor b = c.with_bias ? random({c.outputs}) : Tensor();
        auto doubled = ops::conv2d_doubled(x, w, b);
        ASSERT_TRUE(doubled) << shape_text(c.input);
        auto up = ops::upsample_nearest(x, 2);
        auto expected = ops::conv2d(*up, w, b, 1, 1);
        ASSERT_TRUE(expected);
        ASSERT_EQ(doubled->shape(), expected->shape());
        for (std::size_t i = 0; i < expected->elements(); ++i)
            ASSERT_NEAR(doubled->values()[i], expected->values()[i], 1e-5f)
                << shape_text(c.input) << " " << i;
    }
    EXPECT_EQ(ops::conv2d_doubled(iota({1, 2, 4, 4}), iota({1, 2, 2, 2}), Tensor{}).error().text(),
              "convolution [1, 2, 2, 2] of the doubled [1, 2, 4, 4]");
}

}  // namespace
}  // namespace vm::segment

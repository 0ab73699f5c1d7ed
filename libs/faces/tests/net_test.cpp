// Tensors, the window attribute readers, transpose and the small exact rules of the runtime: the
// resampling taps, the maps and the self-test picture.

#include <gtest/gtest.h>

#include <cmath>
#include <faces/gradient.hpp>
#include <faces/net.hpp>
#include <faces/taps.hpp>
#include <limits>

#include "graph_builder.hpp"

namespace vm::faces::net {
namespace {

using test::ints;
using test::make_node;

// Keeps the sentence and drops the kind, so a check through this helper says nothing about which
// kind of error came back. Where the kind matters, the tests compare a whole NetError or its
// `kind`.
std::string error_of(const NetError& e) {
    return e.sentence;
}

TEST(Tensor, MakeAndZeros) {
    EXPECT_TRUE(Tensor::make({1, 3, 2, 2}, std::vector<float>(12, 1.0f)));
    EXPECT_EQ(Tensor::make({1, 3, 2, 2}, std::vector<float>(11)).error(),
              (NetError{NetError::Kind::Shape, "11 values do not fill the shape [1, 3, 2, 2]"}));
    // The count is right here, 12 values for 1 × 3 × 2 × 2, so the refusal comes from the NaN
    // alone. A non-finite value is reported with the same sentence as a wrong count.
    std::vector<float> with_nan(12, 0.0f);
    with_nan[5] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(error_of(Tensor::make({1, 3, 2, 2}, with_nan).error()),
              "12 values do not fill the shape [1, 3, 2, 2]");
    std::vector<float> with_inf(12, 0.0f);
    with_inf[0] = -std::numeric_limits<float>::infinity();
    EXPECT_FALSE(Tensor::make({1, 3, 2, 2}, with_inf));
    // No values do match a product of 0, so a test of the count alone would let this through: a
    // size of zero has to be refused by itself. The next case is the same for rank: one value
    // fills nine sizes of 1, and nine sizes are too many.
    EXPECT_EQ(error_of(Tensor::make({1, 0, 2}, {}).error()), "0 values do not fill the shape [1, 0, 2]");
    EXPECT_EQ(error_of(Tensor::make(Sizes(9, 1), {1}).error()),
              "1 values do not fill the shape [1, 1, 1, 1, 1, 1, 1, 1, 1]");
    EXPECT_TRUE(Tensor::make({}, {2.0f}));  // rank 0: one value

    EXPECT_EQ(Tensor::zeros({2, 3})->data, std::vector<float>(6, 0.0f));
    EXPECT_EQ(error_of(Tensor::zeros({kMaxElements + 1}).error()), "a tensor would be too large");
    EXPECT_EQ(error_of(Tensor::zeros({2, 0}).error()), "a tensor would be too large");
    EXPECT_EQ(error_of(Tensor::zeros(Sizes(9, 1)).error()), "a tensor would be too large");
    // 2^40 × 2^40 is 2^80, which wraps to 0 in 64 bits. The limit therefore has to be held against
    // the sizes while they are multiplied, not against the finished product.
    EXPECT_EQ(error_of(Tensor::zeros({std::uint64_t{1} << 40, std::uint64_t{1} << 40}).error()),
              "a tensor would be too large");
}

TEST(Tensor, ErrorLeadIns) {
    EXPECT_EQ(unsupported("the operator `Foo`").error().message(),
              "this model uses something the built-in runtime does not support: the operator `Foo`");
    EXPECT_EQ(shape_err("a negative pad").error().message(),
              "the model does not fit together: a negative pad");
}

TEST(WindowAttributes, PadsAndPairs) {
    // A null `sentence` means that the attribute must be read and give `pads`; otherwise the
    // sentence of the error is compared and `pads` is ignored. In the last row the attribute is a
    // plain integer, and it reads like an absent one: four zeros and no error.
    struct Case {
        const char* name;
        test::AttrList attrs;
        Pads pads;
        const char* sentence;
    } pad_cases[] = {
        {"absent", {}, {}, nullptr},
        {"zeros", {{"pads", ints({0, 0, 0, 0})}}, {}, nullptr},
        {"ones", {{"pads", ints({1, 1, 1, 1})}}, {1, 1, 1, 1}, nullptr},
        {"begins then ends", {{"pads", ints({1, 2, 3, 4})}}, {1, 2, 3, 4}, nullptr},
        {"two", {{"pads", ints({1, 1})}}, {}, "pads that are not [top, left, bottom, right]"},
        {"negative", {{"pads", ints({0, -1, 0, 0})}}, {}, "a negative pad"},
        {"not a list", {{"pads", test::integer(1)}}, {}, nullptr},
    };
    for (const auto& c : pad_cases) {
        auto r = pads(make_node("Conv", {"x"}, {"y"}, c.attrs));
        if (c.sentence) {
            EXPECT_EQ(error_of(r.error()), c.sentence) << c.name;
        } else {
            EXPECT_EQ(*r, c.pads) << c.name;
        }
    }
    EXPECT_EQ(pads(make_node("Conv", {"x"}, {"y"}, {{"pads", ints({1, 1})}})).error().kind,
              NetError::Kind::Unsupported);

    using P = std::pair<std::uint64_t, std::uint64_t>;
    // The last argument is the value that both numbers take when the attribute is absent.
    EXPECT_EQ(*pair(make_node("Conv", {}, {}), "strides", 1), P(1, 1));
    EXPECT_EQ(*pair(make_node("Conv", {}, {}, {{"strides", ints({2, 2})}}), "strides", 1), P(2, 2));
    EXPECT_EQ(error_of(pair(make_node("Conv", {}, {}, {{"strides", ints({0, 1})}}), "strides", 1).error()),
              "`strides` must be positive");
    EXPECT_EQ(error_of(pair(make_node("Conv", {}, {}, {{"strides", ints({2})}}), "strides", 1).error()),
              "`strides` that is not two numbers");
}

TEST(Transpose, PermutesAxes) {
    const Tensor x = *Tensor::make({2, 3, 4}, test::ramp(24));
    const auto y = transpose(x, make_node("Transpose", {"x"}, {"y"}, {{"perm", ints({1, 2, 0})}}));
    ASSERT_TRUE(y);
    EXPECT_EQ(y->shape, (Sizes{3, 4, 2}));
    // Output (i, j, k) is input (k, i, j).
    for (std::uint64_t i = 0; i < 3; ++i) {
        for (std::uint64_t j = 0; j < 4; ++j) {
            for (std::uint64_t k = 0; k < 2; ++k) {
                // Both offsets are row-major. For i = 1, j = 2, k = 1 the output offset is (1 * 4
                // + 2) * 2 + 1 = 13 and the input offset is (1 * 3 + 1) * 4 + 2 = 18.
                EXPECT_EQ(y->data[(i * 4 + j) * 2 + k], x.data[(k * 3 + i) * 4 + j]);
            }
        }
    }
    // Without `perm` the axes are reversed. Output element 1 is (0, 0, 1), which is input (1, 0,
    // 0), one whole 3 × 4 block into the data: offset 12.
    const auto reversed = transpose(x, make_node("Transpose", {"x"}, {"y"}));
    EXPECT_EQ(reversed->shape, (Sizes{4, 3, 2}));
    EXPECT_EQ(reversed->data[1], x.data[12]);
    EXPECT_EQ(error_of(transpose(x, make_node("Transpose", {}, {}, {{"perm", ints({0, -1, 2})}})).error()),
              "a negative permutation");
    // In turn: too few axes, an axis named twice, and axis 3 of a tensor whose last axis is 2.
    for (const auto& bad : {std::vector<std::int64_t>{0, 1}, {0, 0, 1}, {0, 1, 3}}) {
        EXPECT_EQ(error_of(transpose(x, make_node("Transpose", {}, {}, {{"perm", ints(bad)}})).error()),
                  "the Transpose permutation does not match the tensor");
    }
}

TEST(Maps, ReluAndSigmoid) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Built in place because Tensor::make refuses the NaN.
    const Tensor x{{4}, {-1.0f, -0.0f, 2.0f, nan}};
    // The comparison is false for -0 and for NaN, so both take the second branch and become +0. A
    // form such as `v < 0 ? 0 : v` would let both through.
    const Tensor r = map(x, [](float v) { return v > 0.0f ? v : 0.0f; });
    EXPECT_EQ(r.data[0], 0.0f);
    EXPECT_FALSE(std::signbit(r.data[1]));
    EXPECT_EQ(r.data[2], 2.0f);
    EXPECT_EQ(r.data[3], 0.0f);
    EXPECT_EQ(r.shape, x.shape);
}

TEST(Taps, TheFourScales) {
    using yunet::Tap;
    // The arguments are input pixels per output pixel, input length and output length. At 2,
    // output i averages inputs 2i and 2i + 1, so the last of the five starts at 8.
    const auto halving = yunet::taps(2.0f, 10, 5);
    ASSERT_EQ(halving.size(), 5u);
    EXPECT_EQ(halving[0], (Tap{0, {0.5f, 0.5f}}));
    EXPECT_EQ(halving[4], (Tap{8, {0.5f, 0.5f}}));

    // Output 0 spans inputs 0 to 1.5: all of pixel 0 and half of pixel 1, which normalises to 2/3
    // and 1/3. Output 1 spans 1.5 to 3 and mirrors it.
    const auto third = yunet::taps(1.5f, 3, 2);
    EXPECT_EQ(third[0].first, 0u);
    ASSERT_EQ(third[0].weights.size(), 2u);
    EXPECT_FLOAT_EQ(third[0].weights[0], 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(third[0].weights[1], 1.0f / 3.0f);
    EXPECT_EQ(third[1].first, 1u);
    ASSERT_EQ(third[1].weights.size(), 2u);
    EXPECT_FLOAT_EQ(third[1].weights[0], 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(third[1].weights[1], 2.0f / 3.0f);

    // Enlarging interpolates between pixel centres: output i lies at (i + 0.5) * 0.5 - 0.5. Output
    // 1 is at 0.25, hence 0.75 and 0.25. Output 0 would be at -0.25 and is held at 0; output 7
    // would be at 3.25, past the last pixel, and has a single weight.
    const auto doubling = yunet::taps(0.5f, 4, 8);
    EXPECT_EQ(doubling[0], (Tap{0, {1.0f, 0.0f}}));
    EXPECT_EQ(doubling[1], (Tap{0, {0.75f, 0.25f}}));
    EXPECT_EQ(doubling[7], (Tap{3, {1.0f}}));

    const auto same = yunet::taps(1.0f, 6, 6);
    for (std::uint64_t i = 0; i < 6; ++i) EXPECT_EQ(same[i], (Tap{i, {1.0f}}));
}

TEST(SelfTestPicture, FourPixels) {
    // Three bytes a pixel, row by row. The second and third channels are the first plus 40 and 80,
    // and the first grows equally along both axes: 0, 63, 63, 127.
    EXPECT_EQ(gradient_picture(2, 2),
              (std::vector<std::uint8_t>{0, 40, 80, 63, 103, 143, 63, 103, 143, 127, 167, 207}));
    const auto wide = gradient_picture(300, 1);
    EXPECT_EQ(wide.size(), 900u);
    EXPECT_EQ(wide[299 * 3 + 2], 255);  // clamped
}

}  // namespace
}  // namespace vm::faces::net

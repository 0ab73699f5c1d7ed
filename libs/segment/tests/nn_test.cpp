// The network blocks: the attention core's chunks and results, the names each block reads from the
// checkpoint, and the small helpers' values.

#include <gtest/gtest.h>
#include <unistd.h>

#include <checkpoint_writer.hpp>
#include <cmath>
#include <filesystem>
#include <limits>
#include <segment/nn.hpp>
#include <segment/ops.hpp>

namespace vm::segment {
namespace {

namespace fs = std::filesystem;

// Small tensors with seeded, constant or identity contents are fed to the network blocks, and the
// results are compared with plain loops, closed formulas or known shapes. Tests of arithmetic
// build their blocks directly from such tensors. The test of names goes through a checkpoint file
// instead, so that a block's lookup and its error texts are exercised too. Seeds differ between
// the tensors of one test, which keeps queries, keys and values from being equal by accident.
Tensor values(Shape shape, std::uint64_t seed) {
    std::size_t n = 0;
    EXPECT_TRUE(element_count(shape, n));
    return *Tensor::from_values(std::move(shape), testing::seeded_values(seed, 0, n));
}

Tensor filled(Shape shape, float v) {
    std::size_t n = 0;
    EXPECT_TRUE(element_count(shape, n));
    return *Tensor::from_values(std::move(shape), std::vector<float>(n, v));
}

// As a projection weight this passes its input through unchanged; the diagonal sits at i · n + i.
Tensor identity(std::size_t n) {
    std::vector<float> v(n * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) v[i * n + i] = 1.0f;
    return *Tensor::from_values({n, n}, std::move(v));
}

TEST(Attention, ChunksOfTheCore) {
    // One picture's global attention: 26,873,856 scores a head, two heads a chunk.
    EXPECT_EQ(nn::sdpa_chunk_heads(1, 16, 5184, 5184), 2u);
    // Nine windows of 576 tokens: every head in one chunk.
    EXPECT_EQ(nn::sdpa_chunk_heads(9, 16, 576, 576), 16u);
    // With no tokens there is nothing to limit, so the 16 heads stay together.
    EXPECT_EQ(nn::sdpa_chunk_heads(1, 16, 0, 0), 16u);
    // The product is 2^80. Wrapped to 64 bits it would be 0 and look free, which would allow all 4
    // heads at once.
    EXPECT_EQ(nn::sdpa_chunk_heads(1, 4, std::size_t{1} << 40, std::size_t{1} << 40), 1u);  // saturated cost
    // One head alone needs 8193 × 8192 = 67,117,056 scores. The answer stays at 1, since a chunk
    // of no heads could make no progress.
    EXPECT_EQ(nn::sdpa_chunk_heads(1, 8, 8193, 8192), 1u);  // one head over budget
}

TEST(Attention, CoreAgainstAPlainLoop) {
    // The five sizes all differ, so a mixed-up dimension changes the result or the shape instead
    // of passing by luck.
    const std::size_t b = 2, h = 3, nq = 5, nk = 7, d = 4;
    const Tensor q = values({b, h, nq, d}, 1), k = values({b, h, nk, d}, 2), v = values({b, h, nk, d}, 3);
    const Tensor per_head = values({b, h, nq, nk}, 4);
    const Tensor shared = values({1, 1, nq, nk}, 5);
    // Three cases: no mask, a mask for each batch entry and head, and a single mask shared by them
    // all.
    for (const Tensor* mask : {static_cast<const Tensor*>(nullptr), &per_head, &shared}) {
        // The scale 0.5 is 1/√4 for a head width of 4.
        auto out = nn::sdpa(q, k, v, mask, 0.5f);
        ASSERT_TRUE(out) << out.error().text();
        ASSERT_EQ(out->shape(), (Shape{b, h, nq, d}));
        for (std::size_t bi = 0; bi < b; ++bi) {
            for (std::size_t hi = 0; hi < h; ++hi) {
                for (std::size_t i = 0; i < nq; ++i) {
                    std::vector<double> s(nk);
                    double top = -1e300, sum = 0;
                    for (std::size_t j = 0; j < nk; ++j) {
                        double dot = 0;
                        for (std::size_t c = 0; c < d; ++c) {
                            dot += q.values()[((bi * h + hi) * nq + i) * d + c] *
                                   k.values()[((bi * h + hi) * nk + j) * d + c];
                        }
                        s[j] = dot * 0.5;
                        if (mask == &per_head) s[j] += per_head.values()[((bi * h + hi) * nq + i) * nk + j];
                        // The shared mask is indexed by query and key alone, which is what
                        // broadcasting over batch and heads means.
                        if (mask == &shared) s[j] += shared.values()[i * nk + j];
                        top = std::max(top, s[j]);
                    }
                    // Each score is replaced by its exponential while the sum builds up.
                    // Subtracting the largest first makes the biggest term exactly 1, so nothing
                    // overflows and the sum cannot be 0; the ratios stay the same.
                    for (double& x : s) sum += (x = std::exp(x - top));
                    for (std::size_t c = 0; c < d; ++c) {
                        double want = 0;
                        for (std::size_t j = 0; j < nk; ++j)
                            want += s[j] / sum * v.values()[((bi * h + hi) * nk + j) * d + c];
                        EXPECT_NEAR(out->values()[((bi * h + hi) * nq + i) * d + c], want, 1e-5);
                    }
                }
            }
        }
    }
}

TEST(Attention, ZeroQueryAndKeyWeightsGiveTheMeanOfTheValues) {
    const std::size_t width = 8, tokens = 6;
    // Zero queries and keys make every score 0, so softmax gives each of the 6 tokens a weight of
    // 1/6. Identity weights for the value and output projections then let the plain mean through.
    // The last two numbers must multiply to the width: 2 × 4 = 8.
    nn::Attention a{{filled({width, width}, 0), filled({width}, 0)},
                    {filled({width, width}, 0), filled({width}, 0)},
                    {identity(width), filled({width}, 0)},
                    {identity(width), filled({width}, 0)},
                    2,
                    4};
    const Tensor x = values({1, tokens, width}, 9);
    auto y = a.forward(x, x, x);
    ASSERT_TRUE(y) << y.error().text();
    for (std::size_t c = 0; c < width; ++c) {
        double mean = 0;
        for (std::size_t t = 0; t < tokens; ++t)
            mean += x.values()[t * width + c] / static_cast<double>(tokens);
        // The weights do not depend on the query, so all tokens receive the same mean.
        for (std::size_t t = 0; t < tokens; ++t) EXPECT_NEAR(y->values()[t * width + c], mean, 1e-6);
    }
}

class BlockNames : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = fs::temp_directory_path() / ("vm_segment_nn_" + std::to_string(::getpid()) + ".safetensors");
    }
    void TearDown() override { fs::remove(path_); }
    // The file is replaced on each call, so a block should be loaded from a scope before the next
    // one is made. The check is an `EXPECT` because a fatal assertion cannot be used in a function
    // that returns a value.
    nn::Scope scope(const std::vector<testing::TensorSpec>& specs) {
        testing::write_checkpoint(path_, specs);
        auto w = Weights::open(path_);
        EXPECT_TRUE(w);
        return nn::Scope(Backend(*w), "head");
    }
    fs::path path_;
};

TEST_F(BlockNames, EachBlockReadsItsNames) {
    auto s = scope({{"head.layer1.weight", {3, 5}}, {"head.layer1.bias", {3}}});
    // With a single layer the map goes straight from 5 to 3, and the hidden width of 9 plays no
    // part.
    auto one = nn::DecoderMlp::load(5, 9, 3, 1, s);
    ASSERT_TRUE(one) << one.error().text();
    EXPECT_EQ((*one)(values({2, 5}, 1))->shape(), (Shape{2, 3}));
    // With two layers the first one maps 5 to 9. The name exists but holds [3, 5], so the error is
    // about the shape and not a missing tensor.
    EXPECT_EQ(nn::DecoderMlp::load(5, 9, 3, 2, s).error().text(),
              "shape mismatch for head.layer1.weight: expected [9, 5], got [3, 5]");

    s = scope({{"head.proj_in.weight", {4, 2}},
               {"head.proj_in.bias", {4}},
               {"head.proj_out.weight", {1, 4}},
               {"head.proj_out.bias", {1}}});
    auto two = nn::FeedForward::load(2, 4, 1, 2, true, s);
    ASSERT_TRUE(two) << two.error().text();
    const Tensor y = *(*two)(values({3, 2}, 2));
    // The `true` passed to `load` puts a sigmoid on the output, hence values strictly between 0
    // and 1.
    for (const float v : y.values()) EXPECT_TRUE(v > 0.0f && v < 1.0f);
    // A third layer sits between the two projections and is looked up under "layers.0", which this
    // checkpoint lacks.
    EXPECT_EQ(nn::FeedForward::load(2, 4, 1, 3, false, s).error().text(),
              "SAM 3 model: missing tensor `head.layers.0.weight`");

    s = scope({{"head.q_proj.weight", {4, 8}},
               {"head.q_proj.bias", {4}},
               {"head.k_proj.weight", {4, 8}},
               {"head.k_proj.bias", {4}},
               {"head.v_proj.weight", {4, 8}},
               {"head.v_proj.bias", {4}},
               {"head.out_proj.weight", {8, 4}},
               {"head.out_proj.bias", {8}}});
    auto a = nn::Attention::named(8, 4, 2, "out_proj", s);
    ASSERT_TRUE(a) << a.error().text();
    // The inner width of 4 is shared by 2 heads.
    EXPECT_EQ(a->head_width, 2u);
    const Tensor q = values({1, 3, 8}, 3), kv = values({1, 5, 8}, 4);
    // The output has as many tokens as the query (3), whatever the number of keys (5).
    EXPECT_EQ(a->forward(q, kv, kv)->shape(), (Shape{1, 3, 8}));
    // The output projection's name is the caller's choice; the other three are found, so the error
    // names this one.
    EXPECT_EQ(nn::Attention::named(8, 4, 2, "o_proj", s).error().text(),
              "SAM 3 model: missing tensor `head.o_proj.weight`");
}

TEST(Helpers, TheirValues) {
    const Tensor x = *Tensor::from_values({6}, {0.0f, 1.0f, 0.5f, -1.0f, 2.0f, 0.25f});
    const Tensor inv = nn::inverse_sigmoid(x);
    // The input is held to 0 … 1, and numerator and denominator are each floored at 0.001: 0 gives
    // ln(0.001 / 1) ≈ −6.9078 and 1 gives ln(1 / 0.001). That is why −1 and 2 below equal the
    // results for 0 and 1.
    EXPECT_NEAR(inv.values()[0], -6.9078, 1e-4);
    EXPECT_NEAR(inv.values()[1], 6.9078, 1e-4);
    EXPECT_EQ(inv.values()[2], 0.0f);
    EXPECT_EQ(inv.values()[3], inv.values()[0]);
    EXPECT_EQ(inv.values()[4], inv.values()[1]);
    EXPECT_NEAR(inv.values()[5], std::log(0.25 / 0.75), 1e-6);

    // Half the size goes to either side of the centre: 0.5 ∓ 0.1 across and 0.5 ∓ 0.2 down.
    EXPECT_EQ(nn::cxcywh_to_xyxy(*Tensor::from_values({1, 4}, {0.5f, 0.5f, 0.2f, 0.4f}))->to_vec(),
              (std::vector<float>{0.4f, 0.3f, 0.6f, 0.7f}));

    const bool all[] = {true, true, true};
    const bool none[] = {false, false};
    EXPECT_EQ(nn::padding_bias(all).to_vec(), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(nn::padding_bias(none).shape(), (Shape{1, 1, 1, 2}));
    // Padding gets the lowest finite float and not minus infinity: where everything is padding,
    // subtracting the largest score would turn infinities into NaN.
    EXPECT_EQ(nn::padding_bias(none).values()[1], std::numeric_limits<float>::lowest());

    const Tensor one = nn::sine_grid(1, 1, 4);
    // Positions count from 1 and are divided by the side plus 1e-6, so the one cell lands just
    // short of a full turn.
    const double y = 2.0 * M_PI / (1.0 + 1e-6);
    EXPECT_EQ(one.shape(), (Shape{1, 8, 1, 1}));
    EXPECT_FLOAT_EQ(one.values()[0], static_cast<float>(std::sin(y)));
    EXPECT_FLOAT_EQ(one.values()[1], static_cast<float>(std::cos(y)));
    // The first four channels encode y and the next four x; both are equal here because the grid
    // has one cell.
    EXPECT_FLOAT_EQ(one.values()[4], static_cast<float>(std::sin(y)));
    // Row 0 of a 72 × 72 grid with 128 features per axis: channel i at column c.
    const Tensor grid = nn::sine_grid(72, 72, 128);
    const std::size_t plane = 72 * 72;
    for (const std::size_t i : {0u, 1u, 2u, 3u, 127u}) {
        // The integer division i / 2 gives a sine and its cosine the same frequency: channels 2
        // and 3 both use 10000^(2/128), and channel 127 belongs to pair 63.
        const double t = std::pow(10000.0, 2.0 * static_cast<double>(i / 2) / 128.0);
        const double row0 = 1.0 / (72 + 1e-6) * 2 * M_PI;
        // Column 5 is the sixth position, hence 6.0; row 0 likewise uses 1.0.
        const double col5 = 6.0 / (72 + 1e-6) * 2 * M_PI;
        EXPECT_FLOAT_EQ(grid.values()[i * plane + 5],
                        static_cast<float>(i % 2 ? std::cos(row0 / t) : std::sin(row0 / t)));
        EXPECT_FLOAT_EQ(grid.values()[(128 + i) * plane + 5],
                        static_cast<float>(i % 2 ? std::cos(col5 / t) : std::sin(col5 / t)));
    }

    // Channels normalised at every pixel.
    const Tensor map = values({1, 3, 2, 2}, 7);
    const nn::LayerNorm norm{filled({3}, 1.0f), filled({3}, 0.0f), 1e-6f};
    auto n = nn::ln_channels(map, norm);
    ASSERT_TRUE(n);
    for (std::size_t p = 0; p < 4; ++p) {
        double sum = 0;
        // With scale 1 and shift 0 the normalised channels of a pixel have mean 0, so their sum
        // vanishes; channel c of pixel p lies at c · 4 + p.
        for (std::size_t c = 0; c < 3; ++c) sum += n->values()[c * 4 + p];
        EXPECT_NEAR(sum, 0.0, 1e-5);
    }
    // Two pictures of more pixels than one block: the same values as a layer norm of each pixel's row.
    const Tensor wide = values({2, 12, 20, 30}, 8);
    // Scale and shift differ by channel, so applying them along the wrong axis would show.
    const nn::LayerNorm affine{values({12}, 9), values({12}, 10), 1e-6f};
    auto by_channel = nn::ln_channels(wide, affine);
    ASSERT_TRUE(by_channel);
    // This order moves the channels last, where a layer norm works on each pixel's 12 values as
    // one row.
    const std::size_t to_last[] = {0, 2, 3, 1};
    auto by_row = affine(*ops::permute(wide, to_last));
    ASSERT_TRUE(by_row);
    // Mismatches are counted over the 2 · 12 · 600 = 14,400 values, so a failure gives one message
    // instead of thousands. The comparison is exact, so both paths must round alike.
    std::size_t wrong = 0;
    for (std::size_t b = 0; b < 2; ++b) {
        for (std::size_t c = 0; c < 12; ++c) {
            for (std::size_t p = 0; p < 600; ++p)
                wrong +=
                    by_channel->values()[(b * 12 + c) * 600 + p] != by_row->values()[(b * 600 + p) * 12 + c];
        }
    }
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace vm::segment

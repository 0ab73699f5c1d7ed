// The vision backbone on a tiny model: the order it reads its tensors, its output shapes, windows that
// keep to themselves, the tiled position table and the rotary tables of the published sizes.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <checkpoint_writer.hpp>
#include <cmath>
#include <filesystem>
#include <model_tensors.hpp>
#include <segment/ops.hpp>
#include <segment/vit.hpp>

namespace vm::segment {
namespace {

namespace fs = std::filesystem;
// The same prefix goes into the names written to the file and into the scope the loader reads
// from, so the two must stay equal.
constexpr const char* kPrefix = "detector_model.vision_encoder.backbone";

class TinyBackbone : public ::testing::Test {
  protected:
    // Only the name is made here; load() creates the file. The process id keeps two runs at the
    // same time from overwriting each other's checkpoint.
    void SetUp() override {
        path_ = fs::temp_directory_path() / ("vm_segment_vit_" + std::to_string(::getpid()) + ".safetensors");
    }
    void TearDown() override { fs::remove(path_); }
    // Each call overwrites the file at path_ with values from seed 3, so equal specs give equal
    // weights. An error from opening is passed on unchanged, which lets a test read open and load
    // errors the same way.
    Result<Vit> load(const std::vector<testing::TensorSpec>& specs) {
        testing::write_checkpoint(path_, specs, 3);
        auto w = Weights::open(path_);
        if (!w) return fail(w.error());
        return Vit::load(nn::Scope(Backend(*w), kPrefix), config_);
    }
    // The same seed gives the same picture, so a test can build one again for comparison.
    Tensor pictures(std::size_t batch, std::uint64_t seed) const {
        const std::size_t n = batch * 3 * config_.image * config_.image;
        return *Tensor::from_values({batch, 3, config_.image, config_.image},
                                    testing::seeded_values(seed, 0, n));
    }
    Sam3Config config_ = Sam3Config::tiny();
    fs::path path_;
};

TEST_F(TinyBackbone, ReadsEveryTensorInTheTablesOrder) {
    const auto specs = testing::backbone_tensors(config_, kPrefix);
    // The streamed part runs only when the assertion fails, so the second load costs nothing on
    // success.
    ASSERT_TRUE(load(specs)) << load(specs).error().text();
    // With every tensor from i on missing, the first one asked for must be tensor i.
    for (std::size_t i = 0; i < specs.size(); ++i) {
        // Holds tensors 0 to i - 1. At i = 0 the checkpoint is empty and the error must name
        // specs[0]; a loader that asked for tensor 5 before tensor 4 would name the wrong one at i
        // = 4.
        const std::vector<testing::TensorSpec> head(specs.begin(),
                                                    specs.begin() + static_cast<std::ptrdiff_t>(i));
        auto vit = load(head);
        ASSERT_FALSE(vit) << i;
        EXPECT_EQ(vit.error().text(), "SAM 3 model: missing tensor `" + specs[i].name + "`") << i;
    }
    // A misshaped tensor ends the load with its shapes.
    auto bad = specs;
    // Entry 5 has to be a one-dimensional tensor of the model's width, 32 here. If the table's
    // order changes, this index and the expected text below must change with it.
    bad[5].shape = {config_.width + 1};
    EXPECT_EQ(load(bad).error().text(),
              fmt::format("shape mismatch for {}: expected [32], got [33]", bad[5].name));
}

TEST_F(TinyBackbone, ShapesLayersAndBatches) {
    auto vit = load(testing::backbone_tensors(config_, kPrefix));
    ASSERT_TRUE(vit) << vit.error().text();
    ASSERT_EQ(vit->layers().size(), 4u);
    // A window of 2 means attention inside 2 × 2 blocks of tokens; 0 marks a layer that attends
    // over the whole grid.
    EXPECT_EQ(vit->layers()[0].window, 2u);
    EXPECT_EQ(vit->layers()[1].window, 0u);
    EXPECT_EQ(vit->layers()[3].window, 0u);
    const Tensor one = pictures(1, 11);
    auto out = vit->forward(one);
    ASSERT_TRUE(out) << out.error().text();
    // The order is batch, channels, rows, columns: 32 channels on a 4 × 4 grid of tokens.
    EXPECT_EQ(out->shape(), (Shape{1, 32, 4, 4}));
    for (const float v : out->values()) ASSERT_TRUE(std::isfinite(v));
    // A batch of two: each picture's features as if it were alone.
    const Tensor two_parts[] = {pictures(1, 12), one};
    auto both = vit->forward(*ops::cat(two_parts, 0));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->shape(), (Shape{2, 32, 4, 4}));
    // Takes one entry from index 1 of dimension 0, which is where `one` was put in the batch.
    const auto second = ops::narrow(*both, 0, 1, 1)->to_vec();
    for (std::size_t i = 0; i < second.size(); ++i) ASSERT_NEAR(second[i], out->values()[i], 1e-5f) << i;
    // 28 × 112 equals 56 × 56, so the reshape succeeds and the element count is right. The forward
    // pass has to refuse it by looking at the sides.
    EXPECT_FALSE(vit->forward(pictures(1, 1).reshaped({1, 3, 28, 112}).value()));

    const Sam3Config published;
    for (std::size_t i = 0; i < published.layers; ++i) {
        EXPECT_EQ(published.is_global(i), i == 7 || i == 15 || i == 23 || i == 31) << i;
    }
}

// Runs two inputs that differ in a single number through one layer and compares the outputs token
// by token, once for a windowed layer and once for a global one.
TEST_F(TinyBackbone, WindowedLayersKeepToTheirWindows) {
    auto vit = load(testing::backbone_tensors(config_, kPrefix));
    ASSERT_TRUE(vit);
    const std::size_t g = config_.grid, w = config_.width;
    // The layout is batch, row, column, channel, so channel k of token (r, c) sits at (r * g + c)
    // * w + k. With g = 4 and w = 32, token (1, 2) starts at 192.
    const Tensor x = *Tensor::from_values({1, g, g, w}, testing::seeded_values(5, 0, g * g * w));
    std::vector<float> changed = x.to_vec();
    changed[0] += 1.0f;  // the token at (0, 0), in the first 2 × 2 window
    const Tensor y = *Tensor::from_values(x.shape(), changed);
    // The tables must match the layer's reach: one row per token of a window for layer 0, one per
    // token of the grid for layer 1.
    const RopeTables window = rope_tables(config_.window, 1.0, config_.head_width());
    const RopeTables global = rope_tables(g, config_.rope_global_scale(), config_.head_width());
    const auto a = vit->layers()[0].forward(x, window)->to_vec();
    const auto b = vit->layers()[0].forward(y, window)->to_vec();
    const auto ga = vit->layers()[1].forward(x, global)->to_vec();
    const auto gb = vit->layers()[1].forward(y, global)->to_vec();
    for (std::size_t r = 0; r < g; ++r) {
        for (std::size_t c = 0; c < g; ++c) {
            const bool first_window = r < 2 && c < 2;
            bool same = true, global_same = true;
            for (std::size_t k = 0; k < w; ++k) {
                // Compared exactly, without a tolerance, so that even a tiny influence from
                // another window shows.
                same = same && a[(r * g + c) * w + k] == b[(r * g + c) * w + k];
                global_same = global_same && ga[(r * g + c) * w + k] == gb[(r * g + c) * w + k];
            }
            // Checks both directions: the 4 tokens of the first window must change and the other
            // 12 must not.
            EXPECT_EQ(same, !first_window) << r << "," << c;
            EXPECT_FALSE(global_same) << r << "," << c;
        }
    }
}

TEST(Backbone, PositionAndRotaryTables) {
    // The published grid: cell (30, 50) takes the table's cell (6, 2).
    const std::size_t side = 24, grid = 72, width = 2;
    std::vector<float> t(side * side * width);
    // Each value is its own index, so a wrong value tells which cell was read.
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<float>(i);
    auto tiled = tiled_positions(*Tensor::from_values({1, side * side, width}, t), side, grid);
    ASSERT_TRUE(tiled);
    EXPECT_EQ(tiled->shape(), (Shape{1, grid * grid, width}));
    // 30 mod 24 is 6 and 50 mod 24 is 2. The expected value is therefore (6 * 24 + 2) * 2 + 1 =
    // 293.
    EXPECT_EQ(tiled->values()[(30 * grid + 50) * width + 1], t[(6 * side + 2) * width + 1]);

    const Sam3Config c;
    const RopeTables window = rope_tables(c.window, 1.0, c.head_width());
    const RopeTables global = rope_tables(c.grid, c.rope_global_scale(), c.head_width());
    // 576 is 24 × 24 and 5184 is 72 × 72: one row per cell, with 64 entries each.
    ASSERT_EQ(window.cos.shape(), (Shape{576, 64}));
    ASSERT_EQ(global.cos.shape(), (Shape{5184, 64}));
    for (std::size_t k = 0; k < 64; ++k) {
        // Cell (0, 0) turns by angle 0, whose cosine is 1 and sine 0.
        EXPECT_EQ(window.cos.values()[k], 1.0f);
        EXPECT_EQ(global.sin.values()[k], 0.0f);
        // Global cell (3, 6) turns by the angles of window cell (1, 2).
        EXPECT_FLOAT_EQ(global.cos.values()[(3 * 72 + 6) * 64 + k],
                        window.cos.values()[(1 * 24 + 2) * 64 + k]);
        EXPECT_FLOAT_EQ(global.sin.values()[(3 * 72 + 6) * 64 + k],
                        window.sin.values()[(1 * 24 + 2) * 64 + k]);
    }
    // Window cell (1, 2): entries 2 and 3 turn by the second frequency times the column, 34 and 35 by the
    // row.
    const std::size_t cell = (1 * 24 + 2) * 64;
    // Column 2 and row 1 differ, so swapped axes would fail here. The angle is rounded to float
    // before the sine is taken.
    EXPECT_FLOAT_EQ(window.sin.values()[cell + 2],
                    static_cast<float>(std::sin(static_cast<float>(0.5623413251903491 * 2))));
    EXPECT_FLOAT_EQ(window.sin.values()[cell + 35],
                    static_cast<float>(std::sin(static_cast<float>(0.5623413251903491))));

    const Tensor pair = *Tensor::from_values({1, 2}, {1.0f, 2.0f});
    // Cosine 0 and sine 1 make a quarter turn, which takes (x, y) to (-y, x), so (1, 2) becomes
    // (-2, 1).
    const RopeTables quarter{*Tensor::from_values({1, 2}, {0.0f, 0.0f}),
                             *Tensor::from_values({1, 2}, {1.0f, 1.0f})};
    EXPECT_EQ(apply_rope(pair, quarter)->to_vec(), (std::vector<float>{-2.0f, 1.0f}));
    EXPECT_EQ(apply_rope(*Tensor::from_values({}, {1.0f}), quarter).error().text(),
              "SAM 3 model: rope on a scalar");
}

}  // namespace
}  // namespace vm::segment

// The feature neck on a tiny checkpoint: the order it reads its tensors, the levels' shapes for each
// count, and the ×1 level as the two projections alone.

#include <gtest/gtest.h>
#include <unistd.h>

#include <checkpoint_writer.hpp>
#include <filesystem>
#include <model_tensors.hpp>
#include <segment/neck.hpp>
#include <segment/ops.hpp>

namespace vm::segment {
namespace {

namespace fs = std::filesystem;

// A small neck is loaded from a checkpoint that the fixture writes, and its output is checked by
// shape and, for one level, by value. `load` writes the file anew on each call, and the value
// check opens that file again to fetch the raw weights, so it relies on the last load having
// written the full table.
class TinyNeck : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ =
            fs::temp_directory_path() / ("vm_segment_neck_" + std::to_string(::getpid()) + ".safetensors");
    }
    void TearDown() override { fs::remove(path_); }
    Result<Neck> load(const std::vector<testing::TensorSpec>& specs) {
        testing::write_checkpoint(path_, specs, 5);
        auto w = Weights::open(path_);
        if (!w) return fail(w.error());
        return Neck::load(nn::Scope(Backend(*w), "tracker_neck"), config_);
    }
    Sam3Config config_ = Sam3Config::tiny();
    fs::path path_;
};

TEST_F(TinyNeck, ReadsEveryTensorInTheTablesOrder) {
    const auto specs = testing::neck_tensors(config_, "tracker_neck");
    ASSERT_TRUE(load(specs));
    // Cutting the table after i entries makes entry i the first one missing, so the error's name
    // reveals the reading order; i = 0 is a checkpoint with no tensors at all.
    for (std::size_t i = 0; i < specs.size(); ++i) {
        auto neck = load({specs.begin(), specs.begin() + static_cast<std::ptrdiff_t>(i)});
        ASSERT_FALSE(neck) << i;
        EXPECT_EQ(neck.error().text(), "SAM 3 model: missing tensor `" + specs[i].name + "`") << i;
    }
}

TEST_F(TinyNeck, LevelsForEachCount) {
    auto neck = load(testing::neck_tensors(config_, "tracker_neck"));
    ASSERT_TRUE(neck);
    const std::size_t g = config_.grid, w = config_.width, n = config_.neck_width;
    const Tensor x = *Tensor::from_values({1, w, g, g}, testing::seeded_values(9, 0, w * g * g));
    auto three = neck->forward(x, 3);
    ASSERT_TRUE(three) << three.error().text();
    ASSERT_EQ(three->size(), 3u);
    EXPECT_EQ((*three)[0].shape(), (Shape{1, n, 4 * g, 4 * g}));
    EXPECT_EQ((*three)[1].shape(), (Shape{1, n, 2 * g, 2 * g}));
    EXPECT_EQ((*three)[2].shape(), (Shape{1, n, g, g}));
    // A count of 0 is a valid request with an empty result, and the 9 below is cut to the four
    // levels there are.
    EXPECT_TRUE(neck->forward(x, 0)->empty());
    auto all = neck->forward(x, 9);
    ASSERT_EQ(all->size(), 4u);
    // The fourth level halves the grid, in contrast to the first two, which enlarge it.
    EXPECT_EQ((*all)[3].shape(), (Shape{1, n, g / 2, g / 2}));

    // The ×1 level: proj1 then proj2 on the backbone map, nothing else.
    auto weights = Weights::open(path_);
    const Backend b(*weights);
    // The 1 × 1 kernel takes the channels from w to n; the 3 × 3 kernel keeps n and, with a
    // padding of 1, also the side: g + 2 − 3 + 1 = g.
    const std::size_t p1[] = {n, w, 1, 1}, p2[] = {n, n, 3, 3}, bias[] = {n};
    const auto y1 = ops::conv2d(x, *b.get(p1, "tracker_neck.fpn_layers.2.proj1.weight"),
                                *b.get(bias, "tracker_neck.fpn_layers.2.proj1.bias"), 1, 0);
    const auto y2 = ops::conv2d(*y1, *b.get(p2, "tracker_neck.fpn_layers.2.proj2.weight"),
                                *b.get(bias, "tracker_neck.fpn_layers.2.proj2.bias"), 1, 1);
    // Equality is exact because the same operations run on the same weights and input; an extra
    // step or another order of arithmetic in the neck could show here.
    EXPECT_EQ(y2->to_vec(), (*three)[2].to_vec());
}

}  // namespace
}  // namespace vm::segment

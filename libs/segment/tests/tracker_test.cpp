// The click decoder on a tiny checkpoint: the order it reads its tensors, its prediction against a numpy
// forward pass over the same checkpoint, the click encoding and the mask choice.

#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <checkpoint_writer.hpp>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <model_peer.hpp>
#include <model_tensors.hpp>
#include <segment/tracker.hpp>

namespace vm::segment::tracker {
namespace {

namespace fs = std::filesystem;
namespace peer = vm::onnx_test;

// Checks the click decoder from its tensors to the mask it picks. `load` writes a checkpoint and
// reads a `Tracker` from it; `features` turns the feature levels into a reusable set, and
// `predict` combines that set with clicks. The numpy test hands the same checkpoint, levels and
// clicks to a Python script through files and compares the results. The last two tests check the
// coordinate encoding and the mask choice alone, with numbers that can be worked out by hand.
constexpr const char* kRoot = "tracker_model";

class TinyTracker : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ =
            fs::temp_directory_path() / ("vm_segment_tracker_" + std::to_string(::getpid()) + ".safetensors");
    }
    void TearDown() override { fs::remove(path_); }
    // The checkpoint stays at `path_` after the call, and the numpy test passes that path to its
    // script.
    Result<Tracker> load(const std::vector<testing::TensorSpec>& specs) {
        testing::write_checkpoint(path_, specs, 21);
        auto w = Weights::open(path_);
        if (!w) return fail(w.error());
        return Tracker::load(nn::Scope(Backend(*w), kRoot), config_);
    }
    Sam3Config config_ = Sam3Config::tiny();
    fs::path path_;
};

// A file holding only the first i tensors must fail on tensor i, which pins both the set of
// tensors and their reading order. The last part keeps every tensor but shrinks one, so the
// failure comes from the shape check.
TEST_F(TinyTracker, ReadsEveryTensorInTheTablesOrder) {
    auto specs = testing::tracker_tensors(config_, kRoot);
    ASSERT_TRUE(load(specs));
    for (std::size_t i = 0; i < specs.size(); ++i) {
        auto t = load({specs.begin(), specs.begin() + static_cast<std::ptrdiff_t>(i)});
        ASSERT_FALSE(t) << i;
        EXPECT_EQ(t.error().text(), "SAM 3 model: missing tensor `" + specs[i].name + "`") << i;
    }
    // Three mask tokens instead of four.
    for (auto& s : specs) {
        if (s.name == "tracker_model.mask_decoder.mask_tokens.weight") s.shape[0] = 3;
    }
    EXPECT_EQ(
        load(specs).error().text(),
        fmt::format("shape mismatch for tracker_model.mask_decoder.mask_tokens.weight: expected [4, {0}], "
                    "got [3, {0}]",
                    config_.neck_width));
}

TEST_F(TinyTracker, PredictionAgreesWithNumpy) {
    auto tracker = load(testing::tracker_tensors(config_, kRoot));
    ASSERT_TRUE(tracker) << tracker.error().text();
    const std::size_t g = config_.grid, d = config_.neck_width;
    std::vector<Tensor> levels;
    for (std::size_t i = 0; i < 4; ++i) {
        // The shift applies to 4 * g: with g = 8 the sides are 32, 16 and 8, and the extra fourth
        // level has side 4.
        const std::size_t side = i < 3 ? 4 * g >> i : g / 2;
        levels.push_back(
            *Tensor::from_values({1, d, side, side}, testing::seeded_values(8, i, d * side * side)));
    }
    EXPECT_EQ(tracker->features(std::span(levels).first(2)).error().text(),
              "SAM 3 model: tracker needs three feature levels");
    auto features = tracker->features(levels);  // the fourth level is ignored
    ASSERT_TRUE(features) << features.error().text();
    EXPECT_EQ(features->image.shape(), (Shape{1, d, g, g}));
    // The finest level keeps its side of 4g but drops to an eighth of the channels, the next one
    // to a quarter, so the neck width must be divisible by 8.
    EXPECT_EQ(features->skip0.shape(), (Shape{1, d / 8, 4 * g, 4 * g}));
    EXPECT_EQ(features->skip1.shape(), (Shape{1, d / 4, 2 * g, 2 * g}));

    // Placed after the checks of the features' shapes, so these run on machines without numpy too.
    if (!peer::have_python_onnx()) GTEST_SKIP() << "/usr/bin/python3 has no numpy (scripts/install-deps)";
    const std::string dir = peer::make_temp_dir();
    for (std::size_t i = 0; i < 3; ++i) {
        peer::write_floats(dir + "/level" + std::to_string(i) + ".bin", levels[i].to_vec());
        // The float file is flat, so the shape travels beside it as text, such as "1,32,16,16".
        std::ofstream(dir + "/level" + std::to_string(i) + ".shape")
            << fmt::format("{}", fmt::join(levels[i].shape(), ","));
    }
    struct Case {
        const char* what;
        std::vector<Click> clicks;
        bool multimask;
    };
    // An empty click list is valid at this level, while `Sam3::segment_clicks` refuses it before
    // it gets here.
    const Case cases[] = {
        {"one click, best of three", {{0.3f, 0.6f, 1}}, true},
        {"two clicks", {{0.3f, 0.6f, 1}, {0.9f, 0.1f, 0}}, false},
        {"no click", {}, false},
        {"label 4 and the corners", {{0, 0, 4}, {1, 1, 1}}, false},
    };
    for (const Case& c : cases) {
        auto ours = tracker->predict(*features, c.clicks, c.multimask);
        ASSERT_TRUE(ours) << c.what << ": " << ours.error().text();
        // One plane of side 4g, the same side as `skip0`: (4g)² = 16g².
        ASSERT_EQ(ours->logits.size(), 16 * g * g) << c.what;
        std::string clicks;
        // The second case becomes "0.3:0.6:1;0.9:0.1:0", and no click becomes an empty string.
        for (const Click& k : c.clicks)
            clicks += fmt::format("{}{}:{}:{}", clicks.empty() ? "" : ";", k.x, k.y, k.label);
        ASSERT_TRUE(peer::run_program({"/usr/bin/python3", VM_SEGMENT_ORACLES_DIR "/tracker.py",
                                       path_.string(), dir, std::to_string(config_.tracker_heads),
                                       std::to_string(config_.image), clicks, c.multimask ? "1" : "0"}))
            << c.what;
        const auto masks = peer::read_floats(dir + "/masks.bin");
        const auto ious = peer::read_floats(dir + "/ious.bin");
        // The index arrives as a float like the script's other outputs; such small whole numbers
        // convert back exactly.
        const auto chosen = static_cast<std::size_t>(peer::read_floats(dir + "/chosen.bin").at(0));
        if (c.multimask) {
            EXPECT_NE(chosen, 0u) << c.what;
        }
        const std::size_t plane = ours->logits.size();
        // Starting `largest` at 1 keeps the tolerance at 1e-4 or more even when all logits are
        // close to zero.
        float largest = 1, worst = 0;
        for (std::size_t i = 0; i < plane; ++i) {
            // The script writes all candidates one after another, so candidate 2 starts at 2 *
            // plane. Ours is compared with the one the script chose, so a different choice shows
            // up as a large difference.
            largest = std::max(largest, std::fabs(masks[chosen * plane + i]));
            worst = std::max(worst, std::fabs(ours->logits[i] - masks[chosen * plane + i]));
        }
        EXPECT_LE(worst, 1e-4f * largest) << c.what << ", candidate " << chosen;
        EXPECT_NEAR(ours->iou, ious[chosen], 1e-5) << c.what;
        EXPECT_NEAR(ours->object_score, peer::read_floats(dir + "/object.bin").at(0), 1e-4) << c.what;
    }
    peer::remove_dir(dir);
}

// A click is moved by half a pixel before scaling to -1 … 1: at 0 this gives 2 * 0.5 / 1008 - 1.
// At 1 the result lies slightly above 1 and is not clamped.
TEST(ClickEncoding, PixelCentres) {
    EXPECT_FLOAT_EQ(click_coordinate(0.0f, 1008), -1.0f + 1.0f / 1008);
    EXPECT_FLOAT_EQ(click_coordinate(1.0f, 1008), 1.0f + 1.0f / 1008);
    const Fourier f({0.5f, 0.0f, 0.0f, 0.25f});  // two features: G[0] = (0.5, 0), G[1] = (0, 0.25)
    const auto e = f.encode(0.5f, 1.0f);
    ASSERT_EQ(e.size(), 4u);
    // Both projections are 0.25, from 0.5 * 0.5 and from 1.0 * 0.25, so the angle is a quarter
    // turn: sine 1, cosine 0. The sines of all features come before the cosines.
    EXPECT_NEAR(e[0], std::sin(0.25 * 2 * M_PI), 1e-6);
    EXPECT_NEAR(e[1], std::sin(0.25 * 2 * M_PI), 1e-6);
    EXPECT_NEAR(e[2], std::cos(0.25 * 2 * M_PI), 1e-6);
}

// With `multimask` the best of candidates 1 to 3 is taken, even where inner/outer would count as
// stable. Without it, candidate 0 stays if inner/outer reaches 0.98; otherwise the best of the
// three replaces it.
TEST(MaskChoice, Rules) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        std::array<float, 4> ious;
        float inner, outer;
        bool multimask;
        std::size_t chosen;
    };
    // An earlier candidate must be strictly greater to win. That is why a NaN at 1 loses to 2,
    // while a NaN at 3 is chosen: 0.8 > NaN is false. 49/50 is 0.98 and keeps candidate 0; 48/49
    // is about 0.9796 and falls back to candidate 2 with 0.8. An outer value of 0 counts as
    // stable.
    const Row rows[] = {
        {{0.9f, 0.7f, 0.8f, 0.8f}, 50, 50, true, 3},   // ties go to the later candidate
        {{0.9f, 0.8f, 0.8f, 0.7f}, 50, 50, true, 2},   // 1 wins over 2 only when strictly greater
        {{0.9f, 0.95f, 0.8f, 0.7f}, 50, 50, true, 1},  // candidate 0 never with the flag
        {{0.9f, nan, 0.8f, 0.7f}, 50, 50, true, 2},    // an undefined value loses its comparison
        {{0.9f, 0.7f, 0.8f, nan}, 50, 50, true, 3},
        {{0.1f, 0.7f, 0.8f, 0.6f}, 49, 50, false, 0},  // exactly 0.98: stable
        {{0.1f, 0.7f, 0.8f, 0.6f}, 48, 49, false, 2},  // just below: best of three
        {{0.1f, 0.7f, 0.8f, 0.6f}, 0, 0, false, 0},    // nothing above −0.05
    };
    for (const Row& r : rows) {
        EXPECT_EQ(choose_mask(r.ious, r.inner, r.outer, r.multimask), r.chosen)
            << r.ious[1] << " " << r.ious[2] << " " << r.ious[3] << " " << r.inner << "/" << r.outer;
    }
}

}  // namespace
}  // namespace vm::segment::tracker

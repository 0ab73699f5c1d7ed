// The detector on a tiny checkpoint: the order it reads its tensors, its features and prediction against a
// numpy forward pass over the same checkpoint, the box encodings' own numbers, and the mask merge.

#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <checkpoint_writer.hpp>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <model_peer.hpp>
#include <model_tensors.hpp>
#include <segment/detector.hpp>
#include <segment/tokenizer.hpp>

namespace vm::segment::detector {
namespace {

namespace fs = std::filesystem;
namespace peer = vm::onnx_test;

// A small detector is loaded from a checkpoint file written on the spot, and what it computes is
// checked twice: against fixed shapes, bounds and error texts, and against a Python script that
// reads the same file. The fixture owns that file, so the script has to run before `TearDown`
// removes it. The later tests call the box encodings and the mask merge directly on hand-made
// numbers and need no checkpoint. Tolerances there are absolute, while the comparison with the
// script scales with the largest expected value.
constexpr const char* kRoot = "detector_model";

// The tiny model with a small token table: these tests choose their own ids.
Sam3Config small_vocabulary() {
    // The token table must stay at least as large as the ids the tests make; they are reduced
    // modulo this size, so they remain valid if it changes.
    Sam3Config c = Sam3Config::tiny();
    c.vocabulary = 64;
    return c;
}

class TinyDetector : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at the same time from
        // overwriting each other's checkpoint.
        path_ = fs::temp_directory_path() /
                ("vm_segment_detector_" + std::to_string(::getpid()) + ".safetensors");
    }
    void TearDown() override { fs::remove(path_); }
    // Each call rewrites the file at `path_` and passes an open failure on as an error, so callers
    // check one result for both steps. The local weights handle ends here, and the returned
    // detector is used after that.
    Result<Detector> load(const std::vector<testing::TensorSpec>& specs) {
        testing::write_checkpoint(path_, specs, 11);
        auto w = Weights::open(path_);
        if (!w) return fail(w.error());
        return Detector::load(nn::Scope(Backend(*w), kRoot), config_);
    }
    Sam3Config config_ = small_vocabulary();
    fs::path path_;
};

// The checkpoint is cut to its first i tensors, so a loader that follows the table must stop at
// entry i. With i = 2, entries 0 and 1 load and the error has to name entry 2; a loader that asked
// for entry 3 first would name that one instead.
TEST_F(TinyDetector, ReadsEveryTensorInTheTablesOrder) {
    const auto specs = testing::detector_tensors(config_, kRoot);
    // The full table has to load first; otherwise the failures below could come from something
    // other than the cut.
    ASSERT_TRUE(load(specs));
    for (std::size_t i = 0; i < specs.size(); ++i) {
        auto det = load({specs.begin(), specs.begin() + static_cast<std::ptrdiff_t>(i)});
        ASSERT_FALSE(det) << i;
        EXPECT_EQ(det.error().text(), "SAM 3 model: missing tensor `" + specs[i].name + "`") << i;
    }
}

// The bound is the relative tolerance times the largest expected magnitude, but at least times 1.
// At 1e-4, a largest value of 12 allows 1.2e-3, and a largest value of 0.3 still allows 1e-4, so
// outputs near zero are not held to an impossible bound.
void expect_close(std::span<const float> ours, const std::vector<float>& theirs, float relative,
                  const std::string& what) {
    // A failed assertion returns from this helper alone; the calling test goes on to its next
    // comparison.
    ASSERT_EQ(ours.size(), theirs.size()) << what;
    float largest = 0, worst = 0;
    for (const float v : theirs) largest = std::max(largest, std::fabs(v));
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        // Without this check a NaN would pass unnoticed: `std::max(worst, NaN)` compares false and
        // keeps `worst`.
        ASSERT_TRUE(std::isfinite(ours[i])) << what << " " << i;
        worst = std::max(worst, std::fabs(ours[i] - theirs[i]));
    }
    EXPECT_LE(worst, relative * std::max(largest, 1.0f)) << what;
}

TEST_F(TinyDetector, PredictionAgreesWithNumpy) {
    auto det = load(testing::detector_tensors(config_, kRoot));
    ASSERT_TRUE(det) << det.error().text();
    const std::size_t g = config_.grid, w = config_.width, d = config_.neck_width;
    const Tensor backbone = *Tensor::from_values({1, w, g, g}, testing::seeded_values(4, 0, w * g * g));
    auto features = det->features(backbone);
    ASSERT_TRUE(features) << features.error().text();
    ASSERT_EQ(features->levels.size(), 3u);
    EXPECT_EQ(features->levels[0].shape(), (Shape{1, d, 4 * g, 4 * g}));
    EXPECT_EQ(features->levels[2].shape(), (Shape{1, d, g, g}));
    EXPECT_EQ(features->tokens.shape(), (Shape{1, g * g, d}));
    EXPECT_EQ(features->positions.shape(), (Shape{1, g * g, d}));
    EXPECT_EQ(features->side, g);

    // Start, five words, end, then padding.
    std::array<std::uint32_t, kContextLength> ids{};
    std::array<bool, kContextLength> real{};
    std::string id_text, flag_text;
    for (std::size_t i = 0; i < kContextLength; ++i) {
        // Scattered but repeatable ids: with 64 entries the first three are 5, 42 and 79 mod 64 =
        // 15.
        ids[i] = static_cast<std::uint32_t>((i * 37 + 5) % config_.vocabulary);
        real[i] = i < 7;
        id_text += (i ? "," : "") + std::to_string(ids[i]);
        // One side must be a `std::string`, because two character pointers cannot be added.
        flag_text += std::string(i ? "," : "") + (real[i] ? "1" : "0");
    }
    auto out = det->predict(*features, ids, real);
    ASSERT_TRUE(out) << out.error().text();
    ASSERT_EQ(out->scores.size(), config_.queries);
    EXPECT_EQ(out->masks.shape(), (Shape{config_.queries, 4 * g, 4 * g}));
    EXPECT_EQ(out->text.shape(), (Shape{1, kContextLength, d}));
    EXPECT_GE(out->presence, -10.0f);
    EXPECT_LE(out->presence, 10.0f);

    // A skip leaves the test at this point, so the checks above run on any machine, while those
    // below, including the level count and the box bias, need numpy.
    if (!peer::have_python_onnx()) GTEST_SKIP() << "/usr/bin/python3 has no numpy (scripts/install-deps)";
    const std::string dir = peer::make_temp_dir();
    for (std::size_t i = 0; i < 3; ++i) {
        const Tensor& level = features->levels[i];
        peer::write_floats(dir + "/level" + std::to_string(i) + ".bin", level.to_vec());
        // The binary file holds bare floats, so the shape travels beside it as comma-separated
        // text.
        std::ofstream(dir + "/level" + std::to_string(i) + ".shape")
            << fmt::format("{}", fmt::join(level.shape(), ","));
    }
    ASSERT_TRUE(peer::run_program({"/usr/bin/python3", VM_SEGMENT_ORACLES_DIR "/detector.py", path_.string(),
                                   dir, std::to_string(config_.detector_heads),
                                   std::to_string(config_.text_heads), id_text, flag_text}));
    expect_close(out->scores, peer::read_floats(dir + "/scores.bin"), 1e-4f, "scores");
    std::vector<float> boxes;
    // The boxes are laid end to end, query by query, to line up with the flat list read from the
    // file.
    for (const auto& b : out->boxes) boxes.insert(boxes.end(), b.begin(), b.end());
    expect_close(boxes, peer::read_floats(dir + "/boxes.bin"), 1e-4f, "boxes");
    expect_close(out->masks.values(), peer::read_floats(dir + "/masks.bin"), 1e-4f, "masks");
    const float presence[] = {out->presence};
    expect_close(presence, peer::read_floats(dir + "/presence.bin"), 1e-4f, "presence");
    peer::remove_dir(dir);

    // Two levels: the mask head refuses after the scoring.
    Features two = *features;
    // Dropping the last entry removes the g × g level from the copy and leaves `features` as it
    // was.
    two.levels.pop_back();
    EXPECT_EQ(det->predict(two, ids, real).error().text(), "SAM 3 model: detector levels");

    // The box bias: one plane per head, the presence token's row zero.
    const Tensor boxes_in = *Tensor::from_values({1, 2, 4}, {0.5f, 0.5f, 1, 1, 0.3f, 0.6f, 0.2f, 0.4f});
    // Two boxes give three rows, because the presence token takes row 0 ahead of them.
    auto bias = det->rpb(boxes_in, g);
    ASSERT_TRUE(bias);
    ASSERT_EQ(bias->shape(), (Shape{1, config_.detector_heads, 3, g * g}));
    for (std::size_t h = 0; h < config_.detector_heads; ++h) {
        // Head h starts at h · 3 · g², and its first g² values are the presence row.
        for (std::size_t k = 0; k < g * g; ++k) EXPECT_EQ(bias->values()[h * 3 * g * g + k], 0.0f);
    }
}

TEST(BoxEncoding, PublishedNumbers) {
    constexpr std::size_t kFeatures = 128;
    const Tensor zero = *Tensor::from_values({1, 1, 4}, {0, 0, 0, 0});
    auto z = box_sine(zero, kFeatures);
    ASSERT_TRUE(z);
    ASSERT_EQ(z->shape(), (Shape{1, 1, 4 * kFeatures}));
    // Sine and cosine alternate, and at coordinate 0 they are exactly 0 and 1 whatever the
    // frequency, so exact comparison holds.
    for (std::size_t i = 0; i < 4 * kFeatures; ++i) EXPECT_EQ(z->values()[i], i % 2 == 0 ? 0.0f : 1.0f) << i;
    // Centre y comes first, then centre x.
    const Tensor box = *Tensor::from_values({1, 1, 4}, {0.25f, 0.125f, 0, 0});
    auto s = box_sine(box, kFeatures);
    // The y of 0.125 gives sin(π/4) ≈ 0.7071 in channel 0; the x of 0.25 gives sin(π/2) = 1 in
    // channel 128, where the second block of features starts.
    EXPECT_NEAR(s->values()[0], std::sin(2 * M_PI * 0.125), 1e-6);
    EXPECT_NEAR(s->values()[kFeatures], std::sin(2 * M_PI * 0.25), 1e-6);
    // Channel 3 is the cosine of the second frequency pair, whose divisor is 10000^(2/128) ≈
    // 1.155.
    EXPECT_NEAR(s->values()[3], std::cos(2 * M_PI * 0.125 / std::pow(10000.0, 2.0 / 128)), 1e-6);

    // The box (0.5, 0.5, 1, 1) has corners 0 and 1; the ramp j / 72 at 0 and at 0.5.
    constexpr std::size_t kSide = 72;
    const float pair[] = {0.0f, 1.0f};
    auto d = box_distances(pair, kSide);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->shape(), (Shape{1, kSide, 2}));
    EXPECT_EQ(d->values()[0], 0.0f);
    // The ramp at 0 minus the corner at 1 is −1, and log2(8 · 1 + 1) / 3 ≈ 1.0566 with the sign
    // put back. Halfway along, at j = 36, the distances are ±0.5 and log2(5) / 3 ≈ 0.7740.
    EXPECT_NEAR(d->values()[1], -1.0566f, 1e-4);
    EXPECT_NEAR(d->values()[36 * 2], 0.7740f, 1e-4);
    EXPECT_NEAR(d->values()[36 * 2 + 1], -0.7740f, 1e-4);
    EXPECT_EQ(log_distance(0.0f), 0.0f);
}

TEST(MaskMerge, KeepsAndCombines) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto output = [](std::vector<float> scores, float presence, std::vector<float> masks) {
        Output o;
        // The shape is worked out before `scores` and `masks` are moved from. Two scores with four
        // mask values give {2, 1, 2}: two queries, each with a mask of one row and two cells. At
        // least one score is needed, as the count is a divisor.
        Shape shape = {scores.size(), 1, masks.size() / scores.size()};
        o.scores = std::move(scores);
        o.presence = presence;
        o.masks = *Tensor::from_values(std::move(shape), std::move(masks));
        return o;
    };
    const float high = 12.0f, low = -12.0f;
    // A presence of −10 keeps nothing at 0.5; a threshold of 1 keeps nothing.
    EXPECT_FALSE(merge(output({high, high}, -10.0f, {1, 2, 3, 4}), 0.5f));
    EXPECT_FALSE(merge(output({high, high}, 10.0f, {1, 2, 3, 4}), 1.0f));
    // A NaN score does not count as passing the threshold.
    EXPECT_FALSE(merge(output({nan}, 10.0f, {1, 2}), 0.5f));
    // One kept query: its mask unchanged and its probability (≈ 0.99995 at the bounds).
    auto one = merge(output({low, high}, 10.0f, {9, 9, 3, nan}), 0.5f);
    ASSERT_TRUE(one);
    // The kept mask is the second query's. Had the dropped query taken part, its 9 would have won
    // this cell.
    EXPECT_EQ(one->first[0], 3.0f);
    EXPECT_TRUE(std::isnan(one->first[1]));
    EXPECT_NEAR(one->second, 0.99995f, 1e-5);
    // Two kept: the larger logit per cell, a NaN losing to a number in either order.
    for (const bool nan_first : {true, false}) {
        const std::vector<float> a = {nan, -1, 5}, b = {1, 2, 4};
        std::vector<float> masks = nan_first ? a : b;
        const auto& second = nan_first ? b : a;
        masks.insert(masks.end(), second.begin(), second.end());
        // The probabilities are about 0.49998 (score 0) and 0.9525 (score 3) after multiplying by
        // the presence's 0.99995. The threshold is 0.4 because at 0.5 the first query would just
        // miss.
        auto two = merge(output({0.0f, 3.0f}, 10.0f, masks), 0.4f);
        ASSERT_TRUE(two);
        // Per cell: NaN against 1 gives 1, −1 against 2 gives 2, and 5 against 4 gives 5. A bare
        // `std::max` would give a result for the first cell that depends on the order.
        EXPECT_EQ(two->first, (std::vector<float>{1, 2, 5})) << nan_first;
        // The reported probability is that of the best kept query, here the one with score 3.
        EXPECT_NEAR(two->second, 1 / (1 + std::exp(-3.0f)) / (1 + std::exp(-10.0f)), 1e-6);
    }
}

}  // namespace
}  // namespace vm::segment::detector

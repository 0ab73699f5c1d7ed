// The model front on a tiny model folder: the folder test, the load's failures, and a picture encoded.

#include <gtest/gtest.h>
#include <unistd.h>

#include <checkpoint_writer.hpp>
#include <filesystem>
#include <fstream>
#include <model_tensors.hpp>
#include <segment/sam3.hpp>

namespace vm::segment {
namespace {

namespace fs = std::filesystem;

// Runs the Sam3 front on checkpoints written to temporary paths that carry the process id, so
// parallel runs don't share files. The first test takes a folder from incomplete to loadable and
// then to damaged; the second reads the network sizes back from a checkpoint. The fixture tests
// follow the path of a prompt: load the folder, encode one picture, then send clicks or phrases
// with that encoded picture. It is the shared state: the first click prompt fills its `tracker`
// part and the first text prompt its `detector` part, and later prompts reuse them.
TEST(Sam3Front, LoadsTheBackboneAndEncodes) {
    const fs::path dir = fs::temp_directory_path() / ("vm_segment_sam3_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const Sam3Config config = Sam3Config::tiny();
    const std::string missing = "SAM 3 model files not found in " + dir.string() +
                                " (expected model.safetensors, vocab.json, merges.txt)";
    // Only backbone tensors are written, yet the load below succeeds, so loading must not ask for
    // the tensors of the click and text networks.
    auto specs = testing::backbone_tensors(config, "detector_model.vision_encoder.backbone");
    testing::write_checkpoint(dir / "model.safetensors", specs);
    std::ofstream(dir / "vocab.json") << "{}";
    EXPECT_FALSE(is_model_dir(dir));
    EXPECT_EQ(Sam3::load(dir, config).error().text(), missing);
    fs::create_directory(dir / "merges.txt");  // a folder of that name is not the file
    EXPECT_EQ(Sam3::load(dir, config).error().text(), missing);
    fs::remove(dir / "merges.txt");
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the folder is tested.
    std::ofstream(dir / "merges.txt") << "#version: 0.2\n";
    EXPECT_TRUE(is_model_dir(dir));

    auto model = Sam3::load(dir, config);
    ASSERT_TRUE(model) << model.error().text();
    std::vector<std::uint8_t> rgb(40 * 30 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 31);
    auto encoded = model->encode(rgb, 40, 30);
    ASSERT_TRUE(encoded) << encoded.error().text();
    EXPECT_EQ(encoded->backbone.shape(), (Shape{1, config.width, config.grid, config.grid}));
    // 40 × 31 pixels of three bytes need 3720 bytes, but the buffer holds 40 × 30 × 3 = 3600.
    EXPECT_EQ(model->encode(rgb, 40, 31).error().text(),
              "SAM 3 model: image buffer of 3600 bytes for 40 × 31");

    // A backbone tensor missing from the checkpoint fails the load with its name.
    specs.pop_back();
    testing::write_checkpoint(dir / "model.safetensors", specs);
    // The expected name is that of the table's last entry, which was just dropped; appending a
    // tensor to `backbone_tensors` changes it.
    EXPECT_EQ(Sam3::load(dir, config).error().text(),
              "SAM 3 model: missing tensor `detector_model.vision_encoder.backbone.layer_norm.bias`");
    fs::remove_all(dir);
}

// A round trip: tensors shaped after `narrow` must give `narrow` back. It proves something only
// while `narrow` differs from the default config, which is the fallback checked at the end.
TEST(Sam3Front, SizesReadFromTheCheckpoint) {
    const fs::path path = fs::temp_directory_path() / ("vm_segment_sizes_" + std::to_string(::getpid()));
    const Sam3Config narrow = testing::narrow();
    testing::write_sparse_checkpoint(path, testing::model_tensors(narrow));
    auto weights = Weights::open(path);
    ASSERT_TRUE(weights);
    EXPECT_TRUE(checkpoint_config(**weights) == narrow);
    // Without the networks' tensors the published sizes stay.
    testing::write_sparse_checkpoint(path, {});
    EXPECT_TRUE(checkpoint_config(**Weights::open(path)) == Sam3Config{});
    fs::remove(path);
}

// `SetUp` only names the folder and prepares the tensor list; each test writes the folder itself,
// so it can change `specs_` first. `TearDown` removes the folder even after a failed ASSERT.
class Sam3Prompts : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vm_segment_prompts_" + std::to_string(::getpid()));
        specs_ = testing::model_tensors(config_);
        // A presence logit at its bound, so that about half the queries pass a threshold of 0.5.
        for (auto& s : specs_) {
            // The match is by exact name: if the tensor were renamed, this loop would change
            // nothing and report nothing.
            if (s.name == "detector_model.detr_decoder.presence_head.layer3.bias") s.values = {20.0f};
        }
        for (std::size_t i = 0; i < rgb_.size(); ++i) rgb_[i] = static_cast<std::uint8_t>(i * 7);
    }
    void TearDown() override { fs::remove_all(dir_); }
    Sam3Config config_ = Sam3Config::tiny();
    std::vector<testing::TensorSpec> specs_;
    std::vector<std::uint8_t> rgb_ = std::vector<std::uint8_t>(40 * 30 * 3);
    fs::path dir_;
};

TEST_F(Sam3Prompts, ClicksTextAndTheReuseOfFeatures) {
    testing::write_model_folder(dir_, specs_, 7);
    auto model = Sam3::load(dir_, config_);
    ASSERT_TRUE(model) << model.error().text();
    auto encoded = model->encode(rgb_, 40, 30);
    ASSERT_TRUE(encoded);
    const std::size_t cells = config_.mask_side * config_.mask_side;

    EXPECT_EQ(model->segment_clicks(*encoded, {}).error().text(), "SAM 3 model: no clicks");
    // The empty click list was refused before any tracker features were computed.
    EXPECT_FALSE(encoded->tracker);
    const tracker::Click one[] = {{0.4f, 0.5f, 1}};
    auto clicked = model->segment_clicks(*encoded, one);
    ASSERT_TRUE(clicked) << clicked.error().text();
    EXPECT_EQ(clicked->first.size(), cells);
    EXPECT_GE(clicked->second, 0.0f);
    EXPECT_LE(clicked->second, 1.0f);
    ASSERT_TRUE(encoded->tracker);
    // A second computation would give equal values, so the test keeps the buffer's address, which
    // tells reuse from recomputing.
    const float* skip = encoded->tracker->skip0.values().data();
    ASSERT_TRUE(model->prepare_clicks(*encoded));
    const tracker::Click two[] = {{0.4f, 0.5f, 1}, {0.9f, 0.9f, 0}};
    ASSERT_TRUE(model->segment_clicks(*encoded, two));
    EXPECT_EQ(encoded->tracker->skip0.values().data(), skip);  // computed once for the picture

    auto a = model->segment_text(*encoded, "a", 0.5f);
    ASSERT_TRUE(a) << a.error().text();
    // Two layers: the outer result tells whether the prompt ran, the inner optional whether any
    // query passed the threshold.
    ASSERT_TRUE(*a) << "no query passed";
    EXPECT_EQ((*a)->first.size(), cells);
    EXPECT_GT((*a)->second, 0.5f);
    const float* tokens = encoded->detector->tokens.values().data();
    auto b = model->segment_text(*encoded, "b", 0.5f);
    ASSERT_TRUE(b && *b);
    EXPECT_EQ(encoded->detector->tokens.values().data(), tokens);  // the second prompt reuses them
    // Different phrases must give different masks, otherwise the prompt's text would not reach the
    // result.
    EXPECT_NE((*a)->first, (*b)->first);
    // No score lies above 1.0, so this is a success that holds no mask, not an error.
    EXPECT_FALSE(*model->segment_text(*encoded, "a", 1.0f));

    // Two phrases: the cell-wise maximum of each phrase's grid.
    auto both = remote::text_logits(*model, *encoded, " a ,b; ");
    ASSERT_TRUE(both && *both);
    ASSERT_EQ((*both)->size(), cells);
    for (std::size_t i = 0; i < cells; ++i) {
        // Cells of 0.3 and -1.2 give 0.3. The exact comparison also needs `text_logits` to pick
        // the same queries as the threshold of 0.5 did above.
        EXPECT_EQ((**both)[i], std::max((*a)->first[i], (*b)->first[i])) << i;
    }
    // Blank pieces between separators are no phrases, and no phrases at all is an empty success
    // rather than an error.
    auto none = remote::text_logits(*model, *encoded, " ;, ;");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(Sam3Prompts, AMissingDetectorTensorFailsTextOnly) {
    const std::string missing = "detector_model.detr_decoder.presence_token.weight";
    std::erase_if(specs_, [&](const testing::TensorSpec& s) { return s.name == missing; });
    testing::write_model_folder(dir_, specs_, 7);
    auto model = Sam3::load(dir_, config_);
    // The missing detector tensor goes unnoticed here, as the load does not read the detector.
    ASSERT_TRUE(model) << model.error().text();
    auto encoded = model->encode(rgb_, 40, 30);
    ASSERT_TRUE(encoded);
    // Phrases only of separators never build the detector.
    auto empty = remote::text_logits(*model, *encoded, ",;");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty);
    const std::string text = "SAM 3 model: missing tensor `" + missing + "`";
    for (int attempt = 0; attempt < 2; ++attempt) {  // retried by every text prompt
        EXPECT_EQ(model->segment_text(*encoded, "a", 0.5f).error().text(), text);
        // `text_logits` hands its error over as plain text, hence no `.text()` as in the line
        // above.
        EXPECT_EQ(remote::text_logits(*model, *encoded, "a, b").error(), text);
    }
    const tracker::Click click[] = {{0.5f, 0.5f, 1}};
    // Clicks still work on the same encoded picture after the failed text prompts.
    EXPECT_TRUE(model->segment_clicks(*encoded, click));
    EXPECT_FALSE(encoded->detector);
}

}  // namespace
}  // namespace vm::segment

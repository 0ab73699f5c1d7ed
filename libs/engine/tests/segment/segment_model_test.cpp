// The segmentation model of this build behind the AI-mask worker's interface, on a narrow model folder
// the test writes (the published geometry, so the real 288 × 288 grid): clicks and a text prompt on a
// sample photo, logits compared with stored golden values, and a missing detector tensor that fails text
// prompts only. VM_UPDATE_GOLDEN=1 rewrites the golden values.

#include <gtest/gtest.h>
#include <unistd.h>

#include <checkpoint_writer.hpp>
#include <cmath>
#include <codecs/codecs.hpp>
#include <engine/segment/model.hpp>
#include <filesystem>
#include <fstream>
#include <model_tensors.hpp>
#include <sstream>

namespace vm::engine::segment {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPortrait = "jpeg/immich_portrait_mwg_faces.jpg";
constexpr std::uint32_t kPictureFit = 1008;
// Every this many cells of each grid goes into the golden file.
constexpr std::size_t kGoldenStride = 997;
constexpr double kGoldenTolerance = 1e-3;

// Pixels row by row from the top, three bytes each with no padding, so rgb holds width × height ×
// 3 bytes.
struct Picture {
    std::vector<std::uint8_t> rgb;
    std::uint32_t width = 0, height = 0;
};

// ASSERT macros need a function returning void, so a failed decode is recorded with EXPECT and an
// empty picture returned; the caller stops on empty rgb.
Picture portrait() {
    std::ifstream in(fs::path(VM_SAMPLES_DIR) / kPortrait, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    codecs::DecodeOptions options;
    options.fit = std::pair{kPictureFit, kPictureFit};
    auto decoded = codecs::decode(bytes, options);
    EXPECT_TRUE(decoded);
    if (!decoded) return {};
    const auto srgb = codecs::Decoded::to_srgb8(*decoded);
    // The size comes from the decoded image, not from kPictureFit, so it matches the pixels copied
    // below.
    Picture p{{}, decoded->width, decoded->height};
    for (std::uint32_t y = 0; y < p.height; ++y) {
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const auto px = srgb.get(x, y);
            p.rgb.insert(p.rgb.end(), {px.r, px.g, px.b});
        }
    }
    return p;
}

// SetUp only prepares the tensor list; each test writes the folder itself and can change the list
// first. The folder name holds just the process id, so tests of one process share it and rely on
// TearDown to clear it between them.
class NarrowModel : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vm_engine_sam3_" + std::to_string(::getpid()));
        specs_ = ::vm::segment::testing::model_tensors(::vm::segment::testing::narrow());
        ::vm::segment::testing::confident_detector(specs_, ::vm::segment::testing::narrow());
    }
    // Removing a folder that was never written is no error, so a skipped test passes through here
    // as well.
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
    std::vector<::vm::segment::testing::TensorSpec> specs_;
};

// Writes one line per sampled cell: label, index, value. A grid of 288 × 288 = 82,944 cells gives
// indices 0, 997, up to 82,751, which is 84 lines.
std::string golden_lines(const char* what, const Logits& logits) {
    std::ostringstream out;
    for (std::size_t i = 0; i < logits.size(); i += kGoldenStride)
        out << what << ' ' << i << ' ' << logits[i] << '\n';
    return out.str();
}

TEST_F(NarrowModel, ClicksAndTextOnAPhotoMatchTheGoldenValues) {
    if (!fs::exists(fs::path(VM_SAMPLES_DIR) / kPortrait)) GTEST_SKIP() << "samples not found";
    ::vm::segment::testing::write_model_folder(dir_, specs_, 5);
    auto model = builtin_loader()(dir_);
    ASSERT_TRUE(model) << model.error();
    const Picture picture = portrait();
    ASSERT_FALSE(picture.rgb.empty());
    // The picture is encoded once, and all three prompts below run on that one encoding.
    auto encoded = (*model)->encode(picture.rgb, picture.width, picture.height);
    ASSERT_TRUE(encoded) << encoded.error();

    const ModelClick clicks[] = {{0.5f, 0.35f, true}, {0.1f, 0.9f, false}};
    // Passes the first click alone; the second call adds the one marked false, so the two grids
    // differ in that click only.
    auto one = (*model)->clicks(**encoded, std::span(clicks).first(1));
    ASSERT_TRUE(one) << one.error();
    ASSERT_EQ(one->size(), kGridCells);
    auto two = (*model)->clicks(**encoded, clicks);
    ASSERT_TRUE(two) << two.error();
    auto text = (*model)->text(**encoded, "a, b");
    ASSERT_TRUE(text) << text.error();
    // The text result has two layers: an error outside, and inside an optional that is empty when
    // nothing matches. Both are checked before the double dereference.
    ASSERT_TRUE(*text) << "nothing found";
    ASSERT_EQ((*text)->size(), kGridCells);
    // Looks at every cell, whereas the golden file samples one in 997.
    for (const float v : **text) ASSERT_TRUE(std::isfinite(v));

    const std::string lines =
        golden_lines("one", *one) + golden_lines("two", *two) + golden_lines("text", **text);
    const fs::path golden = fs::path(VM_ENGINE_GOLDEN_DIR) / "segment_logits.txt";
    // An update run goes on to the comparison below. The temporary stream closes at the end of its
    // statement, so the file is complete before it is read back.
    if (const char* update = std::getenv("VM_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(golden) << lines;
    }
    std::ifstream stored(golden);
    ASSERT_TRUE(stored) << golden << " is missing; VM_UPDATE_GOLDEN=1 writes it";
    // Our values are read back from text too, so both sides carry the same rounding to six
    // significant digits.
    std::istringstream ours(lines);
    std::string what, their_what;
    std::size_t index = 0, their_index = 0, compared = 0;
    double value = 0, theirs = 0;
    while (ours >> what >> index >> value) {
        ASSERT_TRUE(stored >> their_what >> their_index >> theirs) << "the golden file is shorter";
        // Label and index must agree, as in one997, so a changed stride or grid fails here instead
        // of comparing different cells.
        ASSERT_EQ(what + std::to_string(index), their_what + std::to_string(their_index));
        // The tolerance is absolute up to a magnitude of 1 and relative above it: a stored 0.5
        // allows 0.001, a stored 20 allows 0.02.
        EXPECT_NEAR(value, theirs, kGoldenTolerance * std::max(1.0, std::fabs(theirs)))
            << what << " " << index;
        ++compared;
    }
    // Guards against a loop that ended early: 82,944 / 997 rounds down to 83, so more than 249
    // lines are required, and three full grids give 252.
    EXPECT_GT(compared, 3 * (kGridCells / kGoldenStride));
}

TEST_F(NarrowModel, AMissingDetectorTensorFailsTextOnly) {
    const std::string missing = "detector_model.detr_encoder.layers.3.cross_attn.v_proj.bias";
    // The list is edited before the folder is written, so the tensor is absent from the file
    // itself.
    std::erase_if(specs_, [&](const auto& s) { return s.name == missing; });
    ::vm::segment::testing::write_model_folder(dir_, specs_, 5);
    auto model = builtin_loader()(dir_);
    ASSERT_TRUE(model) << model.error();
    // A flat grey picture of 64 × 48 pixels is enough, since no values are compared; this test
    // needs no sample photo.
    std::vector<std::uint8_t> rgb(64 * 48 * 3, 128);
    auto encoded = (*model)->encode(rgb, 64, 48);
    ASSERT_TRUE(encoded) << encoded.error();
    // Loading and encoding succeeded above, so the gap is reported only when a text prompt needs
    // the tensor.
    EXPECT_EQ((*model)->text(**encoded, "a").error(), "SAM 3 model: missing tensor `" + missing + "`");
    const ModelClick click[] = {{0.5f, 0.5f, true}};
    // Uses the same model and encoding after the failed text prompt, which must leave both usable.
    auto logits = (*model)->clicks(**encoded, click);
    ASSERT_TRUE(logits) << logits.error();
    EXPECT_EQ(logits->size(), kGridCells);

    EXPECT_EQ(builtin_loader()(dir_ / "absent").error(),
              "SAM 3 model files not found in " + (dir_ / "absent").string() +
                  " (expected model.safetensors, vocab.json, merges.txt)");
}

}  // namespace
}  // namespace vm::engine::segment

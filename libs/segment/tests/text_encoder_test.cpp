// The text encoder on a tiny checkpoint: the order it reads its tensors, its causal padding mask, and its
// features against a numpy forward pass over the same checkpoint.

#include <gtest/gtest.h>
#include <unistd.h>

#include <checkpoint_writer.hpp>
#include <cmath>
#include <filesystem>
#include <model_peer.hpp>
#include <model_tensors.hpp>
#include <segment/nn.hpp>
#include <segment/text_encoder.hpp>
#include <segment/tokenizer.hpp>

namespace vm::segment {
namespace {

namespace fs = std::filesystem;
namespace peer = vm::onnx_test;

// Checks `TextEncoder` by the tensors it asks for, by its attention mask, and by its output next
// to a Python script's. The fixture's `load` writes a checkpoint to `path_` and reads an encoder
// from it; the file stays until `TearDown`, so the script can read the very weights the encoder
// used. The mask test needs no checkpoint and feeds `causal_mask` straight into `nn::sdpa`.
constexpr const char* kTextPrefix = "detector_model.text_encoder.text_model";
// The mask value of a hidden key. It is finite on purpose: a row full of minus infinity would turn
// into NaN in the softmax, while a row full of this value gives equal weights.
constexpr float kLowest = std::numeric_limits<float>::lowest();

class TinyText : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ =
            fs::temp_directory_path() / ("vm_segment_text_" + std::to_string(::getpid()) + ".safetensors");
    }
    void TearDown() override { fs::remove(path_); }
    // Each call overwrites `path_`, so the file holds the tensors of the latest call. A failure to
    // open it is passed on like a failure to load.
    Result<TextEncoder> load(const std::vector<testing::TensorSpec>& specs) {
        testing::write_checkpoint(path_, specs, 3);
        auto w = Weights::open(path_);
        if (!w) return fail(w.error());
        return TextEncoder::load(nn::Scope(Backend(*w), kTextPrefix), config_);
    }
    Sam3Config config_ = Sam3Config::tiny();
    fs::path path_;
};

// Writes each shorter prefix of the table in turn. With the first i tensors present, the error
// must name tensor i, which holds only if the encoder reads all of them and in this order.
TEST_F(TinyText, ReadsEveryTensorInTheTablesOrder) {
    const auto specs = testing::text_encoder_tensors(config_, kTextPrefix);
    ASSERT_TRUE(load(specs));
    for (std::size_t i = 0; i < specs.size(); ++i) {
        auto enc = load({specs.begin(), specs.begin() + static_cast<std::ptrdiff_t>(i)});
        ASSERT_FALSE(enc) << i;
        EXPECT_EQ(enc.error().text(), "SAM 3 model: missing tensor `" + specs[i].name + "`") << i;
    }
}

TEST(CausalMask, ItselfAndEarlierRealTokensOnly) {
    // Positions 0 … 5 real, 6 … 9 padding.
    const bool real[] = {true, true, true, true, true, true, false, false, false, false};
    const Tensor m = causal_mask(real);
    // Rows are the querying positions, columns the keys; the two leading ones stand for batch and
    // heads.
    ASSERT_EQ(m.shape(), (Shape{1, 1, 10, 10}));
    for (std::size_t i = 0; i < 10; ++i) {
        for (std::size_t j = 0; j < 10; ++j) {
            // Row 2 sees keys 0 to 2. Row 8, itself padding, still sees the real keys 0 to 5.
            const bool seen = j <= i && j < 6;
            EXPECT_EQ(m.values()[i * 10 + j], seen ? 0.0f : kLowest) << i << " " << j;
        }
    }
    // Without its own flag, position 0 sees nothing: its attention weights are equal over all keys, so it
    // gets the mean of the values, not NaN.
    const bool first_padding[] = {false, true, true};
    const Tensor m0 = causal_mask(first_padding);
    const Tensor q = *Tensor::from_values({1, 1, 3, 2}, {1, 2, -3, 4, 5, 6});
    const Tensor v = *Tensor::from_values({1, 1, 3, 2}, {1, 10, 2, 20, 6, 60});
    const auto out = nn::sdpa(q, q, v, &m0, 1.0f);
    ASSERT_TRUE(out);
    // Row 0's scores are 5, 5 and 17, but they vanish in rounding when added to `kLowest`, so each
    // key weighs 1/3: (1 + 2 + 6) / 3 = 3, and (10 + 20 + 60) / 3 = 30.
    EXPECT_FLOAT_EQ(out->values()[0], 3.0f);
    EXPECT_FLOAT_EQ(out->values()[1], 30.0f);
    // Row 1 sees only key 1 (key 0 is padding).
    EXPECT_FLOAT_EQ(out->values()[2], 2.0f);
    EXPECT_FLOAT_EQ(out->values()[3], 20.0f);
}

TEST_F(TinyText, AgreesWithNumpy) {
    if (!peer::have_python_onnx()) GTEST_SKIP() << "/usr/bin/python3 has no numpy (scripts/install-deps)";
    // Called for the file it leaves at `path_`, which the encoder below and the script both read.
    ASSERT_TRUE(load(testing::text_encoder_tensors(config_, kTextPrefix)));
    auto weights = Weights::open(path_);
    auto enc = TextEncoder::load(nn::Scope(Backend(*weights), kTextPrefix), config_);
    ASSERT_TRUE(enc);
    const std::string dir = peer::make_temp_dir();
    struct Case {
        const char* what;
        std::size_t real;    // leading real tokens
        bool first_padding;  // position 0 flagged as padding
    };
    for (const Case& c : {Case{"six real tokens", 6, false}, Case{"all real", kContextLength, false},
                          Case{"position 0 padding", 4, true}}) {
        std::array<std::uint32_t, kContextLength> ids{};
        std::array<bool, kContextLength> real{};
        std::string id_text, flag_text;
        for (std::size_t i = 0; i < kContextLength; ++i) {
            // Gives 1007, 2007 and so on, at most 31007 at position 31, which stays inside the
            // vocabulary of 49408 ids.
            ids[i] =
                i == 0 ? kStartOfText : static_cast<std::uint32_t>(i < c.real ? 1000 * i + 7 : kEndOfText);
            real[i] = i < c.real && !(i == 0 && c.first_padding);
            id_text += (i ? "," : "") + std::to_string(ids[i]);
            // The third case gives "0,1,1,1,0,0,…": real tokens after a padding start.
            flag_text += i ? (real[i] ? ",1" : ",0") : (real[i] ? "1" : "0");
        }
        auto ours = enc->forward(ids, real);
        ASSERT_TRUE(ours) << c.what << ": " << ours.error().text();
        ASSERT_EQ(ours->shape(), (Shape{1, kContextLength, config_.text_width}));
        const std::string out = dir + "/features.bin";
        // Every case writes the same output file, so a failed run must stop the test before an
        // earlier case's features are read.
        ASSERT_TRUE(
            peer::run_program({"/usr/bin/python3", VM_SEGMENT_ORACLES_DIR "/text_encoder.py", path_.string(),
                               kTextPrefix, std::to_string(config_.text_heads), id_text, flag_text, out}))
            << c.what;
        const auto theirs = peer::read_floats(out);
        ASSERT_EQ(theirs.size(), ours->elements()) << c.what;
        float largest = 0, worst = 0;
        for (const float v : theirs) largest = std::max(largest, std::fabs(v));
        for (std::size_t i = 0; i < theirs.size(); ++i) {
            // `std::max(worst, NaN)` keeps `worst`, so without this check a NaN in our features
            // would pass the comparison.
            ASSERT_TRUE(std::isfinite(ours->values()[i])) << c.what << " " << i;
            worst = std::max(worst, std::fabs(ours->values()[i] - theirs[i]));
        }
        // The tolerance scales with the largest feature: at a peak of 20 the worst difference may
        // be 2e-4.
        EXPECT_LE(worst, 1e-5f * largest) << c.what;
    }
    peer::remove_dir(dir);

    const std::uint32_t short_ids[] = {kStartOfText, kEndOfText};
    const bool short_flags[] = {true, true};
    // Both lengths must match the context length; a shorter prompt has to be padded by the caller.
    EXPECT_EQ(enc->forward(short_ids, short_flags).error().text(),
              "the text encoder takes 32 ids and flags, not 2 and 2");
}

}  // namespace
}  // namespace vm::segment

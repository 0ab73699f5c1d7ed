/*
 * Checks loading, embedding and the self-test of Embedder on tiny ONNX models built in memory.
 * ModelOptions shapes the graph, test_manifest describes the model that the default graph matches,
 * and the fixture writes the bytes to a temporary folder and loads them from there. The network is
 * linear in the three channel means, so the right embedding can be worked out in a few lines.
 * Broken variants change one property of a good model or manifest, which ties each error text to
 * one cause.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <faces/runtime.hpp>
#include <fstream>
#include <future>
#include <model_peer.hpp>
#include <onnx_writer.hpp>
#include <string>
#include <vector>

namespace vm::faces::runtime {
namespace {

using namespace vm::onnx_test;

constexpr std::int64_t kSide = 16;
constexpr std::int64_t kDim = 8;

// The defaults fit test_manifest, but weights starts empty and must be given 24 values before the
// model is built.
struct ModelOptions {
    std::vector<Dim> input{std::string("N"), std::int64_t{3}, kSide, kSide};
    std::vector<float> weights;  // dim × 3, the product of the channel means
    std::vector<float> bias = std::vector<float>(kDim, 0.0F);
    // The product must stay 8, the count Gemm gives for one picture; {2, 4} holds the same numbers
    // as two rows.
    std::vector<std::int64_t> reshape{1, kDim};  // the output's shape
    bool second_output = false;
};

// A small recognition network: the mean of each input plane, times a dim × 3 matrix, plus a bias.
std::vector<std::uint8_t> embedder_model(const ModelOptions& o) {
    // For one picture the shapes run from [1,3,16,16] through [1,3,1,1] and [1,3] to [1,8]. The
    // weights are stored as 8 × 3, so Gemm needs transB to multiply the three means by them.
    GraphParts g;
    g.inputs = {value_info("x", kFloat, o.input)};
    g.nodes = {
        node("GlobalAveragePool", {"x"}, {"pool"}),
        node("Flatten", {"pool"}, {"flat"}, {attr_int("axis", 1)}),
        node("Gemm", {"flat", "w", "b"}, {"g"}, {attr_int("transB", 1)}),
        node("Reshape", {"g", "shape"}, {"y"}),
    };
    g.initializers = {float_tensor("w", {kDim, 3}, o.weights), float_tensor("b", {kDim}, o.bias),
                      int64_tensor("shape", {static_cast<std::int64_t>(o.reshape.size())}, o.reshape)};
    g.outputs = {value_info("y", kFloat, {})};
    if (o.second_output) g.outputs.push_back(value_info("flat", kFloat, {}));
    return model(vm::onnx_test::graph(g)).to_bytes();
}

std::vector<float> some_weights() {
    std::vector<float> w(kDim * 3);
    // The sine gives repeatable weights of both signs, with no random seed to keep.
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = std::sin(static_cast<float>(i) * 1.7F + 0.3F);
    return w;
}

ModelManifest test_manifest(Colour colour = Colour::Rgb) {
    ModelManifest m;
    m.id = "test";
    m.name = "Test";
    m.version = "1";
    m.role = Role::Embedder;
    m.input.width = m.input.height = kSide;
    m.input.colour = colour;
    m.input.mean = {10.0F, 20.0F, 30.0F};
    // Mean and std belong to the planes the model sees: byte 110 becomes 2 in plane 0, 1.5 in
    // plane 1 and about -1.14 in plane 2. The negative std checks that the sign is carried
    // through.
    m.input.std = {50.0F, 60.0F, -70.0F};
    m.output.value = OutputSpec::Embedding{kDim};
    return m;
}

class RuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = make_temp_dir(); }
    void TearDown() override { remove_dir(dir_); }
    // Calls with the same name overwrite the file, so a test that needs two models at once must
    // name them. The temporary stream closes at the end of its statement, so the bytes are written
    // out before the path is returned.
    std::string write(const std::vector<std::uint8_t>& bytes, const std::string& name = "model.onnx") {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    Embedder load(const ModelOptions& o, const ModelManifest& m = test_manifest()) {
        auto e = Embedder::load(write(embedder_model(o)), m);
        EXPECT_TRUE(e) << (e ? "" : e.error().text());
        return std::move(*e);
    }
    std::string dir_;
};

TEST_F(RuntimeTest, EmbeddingIsTheNormalisedOutput) {
    ModelOptions o;
    o.weights = some_weights();
    for (const Colour colour : {Colour::Rgb, Colour::Bgr}) {
        const ModelManifest m = test_manifest(colour);
        const Embedder e = load(o, m);
        std::vector<std::uint8_t> crop(kSide * kSide * 3);
        // 37 is odd, so the 768 bytes run through all 256 values three times; i = 7 gives 259 %
        // 256 = 3.
        for (std::size_t i = 0; i < crop.size(); ++i) crop[i] = static_cast<std::uint8_t>((i * 37) % 256);
        const auto got = e.embed(crop);
        ASSERT_TRUE(got) << got.error().text();
        // The expected output, in doubles: plane c holds channel c (rgb) or 2 - c (bgr), normalised.
        double means[3] = {};
        // The colour order picks the source channel, while mean and std stay with plane c. For
        // bgr, plane 0 reads channel 2 but still uses mean 10 and std 50.
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t src = colour == Colour::Rgb ? c : 2 - c;
            for (std::size_t k = 0; k < kSide * kSide; ++k)
                means[c] += (crop[k * 3 + src] - m.input.mean[c]) / m.input.std[c];
            means[c] /= kSide * kSide;
        }
        std::vector<double> want(kDim);
        double norm = 0.0;
        for (std::size_t d = 0; d < kDim; ++d) {
            // The bias is left out because this model keeps its default of zeros.
            for (std::size_t c = 0; c < 3; ++c) want[d] += means[c] * o.weights[d * 3 + c];
            norm += want[d] * want[d];
        }
        double squares = 0.0;
        ASSERT_EQ(got->size(), static_cast<std::size_t>(kDim));
        for (std::size_t d = 0; d < kDim; ++d) {
            EXPECT_NEAR((*got)[d], want[d] / std::sqrt(norm), 1e-4) << d;
            squares += static_cast<double>((*got)[d]) * (*got)[d];
        }
        EXPECT_NEAR(squares, 1.0, 1e-6);

        // One byte short, 767 instead of 768, must be refused as an input error before the model
        // runs.
        std::vector<std::uint8_t> short_crop(crop.size() - 1);
        const auto bad = e.embed(short_crop);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().kind, RuntimeError::Kind::Input);
        EXPECT_EQ(bad.error().text(), "the face picture is not the size the model wants");
    }
}

TEST_F(RuntimeTest, LoadChecks) {
    ModelOptions good;
    good.weights = some_weights();
    struct Case {
        const char* what;
        ModelOptions options;
        std::string_view text;
    };
    // Each edit works on its own copy of the good options, so no case inherits another's change.
    auto with = [&](auto edit) {
        ModelOptions o = good;
        edit(o);
        return o;
    };
    const Case cases[] = {
        {"input 128", with([](ModelOptions& o) {
             // The manifest asks for sides of 16, so a graph fixed at 128 must be refused at load
             // and not at the first picture.
             o.input = {std::int64_t{1}, std::int64_t{3}, std::int64_t{128}, std::int64_t{128}};
         }),
         "the model could not be loaded: the graph input differs from the manifest's [1,3,H,W]"},
        {"two outputs", with([](ModelOptions& o) { o.second_output = true; }),
         "the model could not be loaded: the graph output differs from the manifest's embedding dimension"},
        {"batch 2", with([](ModelOptions& o) {
             // The total is still 8 numbers, but the first dimension is 2, so this is not one
             // vector of 8 for one face.
             o.reshape = {2, kDim / 2};
         }),
         "the model could not be loaded: the graph output differs from the manifest's embedding dimension"},
    };
    for (const auto& c : cases) {
        const auto e = Embedder::load(write(embedder_model(c.options)), test_manifest());
        ASSERT_FALSE(e) << c.what;
        EXPECT_EQ(e.error().text(), c.text) << c.what;
    }

    ModelManifest detector = test_manifest();
    detector.role = Role::Detector;
    detector.output.value = OutputSpec::Detector{"yunet-v2"};
    // The file does not exist, yet the error is about the role: the manifest has to be checked
    // before the file is opened.
    EXPECT_EQ(Embedder::load(dir_ + "/absent.onnx", detector).error().text(),
              "the model could not be loaded: this is not a recognition model");
    EXPECT_EQ(Embedder::load(write({}, "empty.onnx"), test_manifest()).error().text(),
              "the model could not be loaded: the model file is empty or exceeds 512 MiB");
    // The model itself is good, so the refusal can only come from the manifest's id.
    ModelManifest invalid = test_manifest();
    invalid.id = "Bad";
    EXPECT_TRUE(Embedder::load(write(embedder_model(good)), invalid)
                    .error()
                    .text()
                    .starts_with("the model could not be loaded: `id` is not valid: "));
    // From here on just the start of the text is compared, since the rest is detail from the
    // system or the ONNX reader.
    EXPECT_TRUE(Embedder::load(dir_ + "/absent.onnx", test_manifest())
                    .error()
                    .text()
                    .starts_with("the model could not be loaded: No such file"));
    EXPECT_TRUE(Embedder::load(write({1, 2, 3}, "junk.onnx"), test_manifest())
                    .error()
                    .text()
                    .starts_with("the model could not be loaded: not an ONNX model: "));
}

// A FIFO in the model's place is refused at once; before, the load waited for a writer.
TEST_F(RuntimeTest, AFifoInTheModelsPlaceIsRefusedWithoutWaiting) {
    const std::string fifo = dir_ + "/fifo.onnx";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The load runs on its own thread so that a blocking open cannot hang the test before it has
    // measured the wait.
    auto answer = std::async(std::launch::async, [&] {
        auto e = Embedder::load(fifo, test_manifest());
        return e ? std::string() : e.error().text();
    });
    const bool waited = answer.wait_for(std::chrono::seconds(2)) != std::future_status::ready;
    // A load stuck in open is released once a writer appears. O_NONBLOCK keeps this side from
    // blocking: without a reader the open fails at once and is tried again after 10 ms. Without
    // this loop a stuck load would make get() wait for ever.
    while (answer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        if (int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);  // ends the wait
    const std::string error = answer.get();
    EXPECT_FALSE(waited);
    EXPECT_EQ(error, "the model could not be loaded: not a regular file");
}

TEST_F(RuntimeTest, SelfTests) {
    ModelOptions good;
    good.weights = some_weights();
    const SelfTest pass = load(good).self_test();
    EXPECT_TRUE(pass.ok);
    // The whole list is compared, so the wording and the order of the checks are fixed too.
    const std::vector<std::pair<std::string, bool>> checks{
        {"gives 8 finite numbers per face", true},
        {"gives the same face for the same picture", true},
        {"gives different faces for different pictures", true}};
    EXPECT_EQ(pass.checks, checks);
    EXPECT_EQ(pass.dimension, 8U);
    EXPECT_GE(pass.embed_ms, 0.0);

    // With zero weights every picture gives eight times 0.5, a vector of length √2 that normalises
    // to about 0.354 each. The numbers are finite and repeatable, so only the check for different
    // faces fails.
    ModelOptions constant;
    constant.weights.assign(kDim * 3, 0.0F);
    constant.bias.assign(kDim, 0.5F);
    const SelfTest same = load(constant).self_test();
    EXPECT_FALSE(same.ok);
    ASSERT_EQ(same.checks.size(), 3U);
    EXPECT_TRUE(same.checks[1].second);
    EXPECT_EQ(same.checks[2],
              (std::pair<std::string, bool>{"gives different faces for different pictures", false}));

    // Zero weights and zero bias give a vector of length 0, which has no direction to normalise.
    // The failed run leaves a single entry in place of the three checks.
    ModelOptions zero;
    zero.weights.assign(kDim * 3, 0.0F);
    const SelfTest z = load(zero).self_test();
    EXPECT_FALSE(z.ok);
    EXPECT_EQ(z.checks,
              (std::vector<std::pair<std::string, bool>>{
                  {"runs: the model failed while running: the model gave an all-zero face", false}}));

    ModelOptions overflow;  // products beyond the float range
    // The largest float is about 3.4e38, so a channel mean of 2 already gives infinity, and
    // infinities of opposite sign add up to NaN.
    overflow.weights.assign(kDim * 3, 3e38F);
    const SelfTest nan = load(overflow).self_test();
    EXPECT_FALSE(nan.ok);
    ASSERT_EQ(nan.checks.size(), 1U);
    EXPECT_TRUE(nan.checks[0].first.starts_with("runs: the model failed while running: "))
        << nan.checks[0].first;

    // The time varies from run to run, so the text is compared only before and after its value.
    // The dimension is reported as 8 even though the run failed.
    const std::string text = json::to_string(z.to_json());
    EXPECT_TRUE(text.starts_with(
        R"({"checks":[["runs: the model failed while running: the model gave an all-zero face",false]],"dimension":8,"embedMs":)"))
        << text;
    EXPECT_TRUE(text.ends_with(",\"ok\":false}")) << text;
}

}  // namespace
}  // namespace vm::faces::runtime

// Denoise networks made by python3-onnx: the reader's refusals of valid but unsupported graphs, and a
// UNet with every operation kind run by our executor and by ONNX Runtime on the same tiles.

#include <gtest/gtest.h>

#include <cmath>
#include <denoise/net_runner.hpp>
#include <denoise/onnx.hpp>

#include "model_peer.hpp"

namespace {

namespace peer = vm::onnx_test;
namespace onnx = vm::denoise::onnx;
using vm::denoise::NetError;

// Holds a temporary folder for one test. The destructor removes it on every normal way out of the
// test, including the early return of a failed ASSERT, so it has to be declared before anything is
// written into the folder.
struct ModelFolder {
    std::string path = peer::make_temp_dir();
    ~ModelFolder() { peer::remove_dir(path); }
};

// Gives nothing on success and a message on failure, which is why callers assert that the result
// is false. The script writes its models into `dir` and gets the samples folder through its
// environment.
std::optional<std::string> make_denoise_models(const std::string& dir) {
    const std::vector<std::string> env{std::string("VM_SAMPLES_DIR=") + VM_SAMPLES_DIR};
    if (!peer::run_program({"/usr/bin/python3", VM_DENOISE_MODELS_DIR "/make_denoise_models.py", dir}, env)) {
        return "make_denoise_models.py failed";
    }
    return std::nullopt;
}

TEST(DenoiseOnnxPeer, RefusesValidGraphsTheRunnersCannotRun) {
    if (!peer::have_python_onnx())
        GTEST_SKIP() << "/usr/bin/python3 has no onnx module (scripts/install-deps)";
    ModelFolder dir;
    ASSERT_FALSE(make_denoise_models(dir.path));
    const struct {
        const char* model;
        // The whole error is kept and compared by its text, so a row checks the kind through the
        // lead-in as well as the message.
        NetError expected;
    } rows[] = {
        {"relu", NetError::unsupported("the `Relu` operator")},
        {"kernel3x5", NetError::unsupported("a 3 × 5 convolution")},
        {"stride2", NetError::unsupported("a convolution with strides, dilation or groups")},
        {"same", NetError::unsupported("a convolution that is not padded to keep its size")},
        {"concat_twice", NetError::unsupported("a Concat that is read by more than one layer")},
        {"concat_output", NetError::unsupported("a Concat that is read by more than one layer")},
        {"concat_last", NetError::unsupported("a Concat whose result no convolution reads")},
    };
    for (const auto& row : rows) {
        auto n = onnx::read(dir.path + "/" + row.model + ".onnx");
        // The loop stops here if a model is accepted, because the next line reads an error that
        // would not exist.
        ASSERT_FALSE(n) << row.model;
        EXPECT_EQ(n.error().text(), row.expected.text()) << row.model;
    }
}

TEST(DenoiseOnnxPeer, UnetAgreesWithOnnxRuntime) {
    if (!peer::have_python_onnx())
        GTEST_SKIP() << "/usr/bin/python3 has no onnx module (scripts/install-deps)";
    const auto ort = peer::ort_modules();
    if (!ort) GTEST_SKIP() << "onnxruntime-node is not installed (scripts/install-deps)";
    ModelFolder dir;
    ASSERT_FALSE(make_denoise_models(dir.path));
    const std::string model = dir.path + "/unet.onnx";
    auto net = onnx::read(model);
    ASSERT_TRUE(net) << net.error().text();
    // The tile side has to agree with the 1,4,64,64 shape written into each job below.
    constexpr std::uint64_t kTile = 64;
    auto runner = vm::denoise::cpu::NetRunner::create(*net, kTile);
    ASSERT_TRUE(runner) << runner.error().text();
    std::string jobs;
    constexpr int kInputs = 2;
    for (int k = 0; k < kInputs; ++k) {
        const std::string in = dir.path + "/unet.in" + std::to_string(k) + ".bin";
        // One job per line: the model, the input file, its shape and the prefix of the result,
        // which is read back below with .0.bin added.
        jobs += model + " " + in + " 1,4,64,64 " + dir.path + "/ort" + std::to_string(k) + "\n";
    }
    const std::string jobs_file = dir.path + "/jobs.txt";
    FILE* f = std::fopen(jobs_file.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(jobs.c_str(), f);
    // Closing the file flushes the buffered lines, so they must be written out before the other
    // runtime opens it.
    std::fclose(f);
    ASSERT_TRUE(peer::run_ort(*ort, jobs_file));
    for (int k = 0; k < kInputs; ++k) {
        const auto input = peer::read_floats(dir.path + "/unet.in" + std::to_string(k) + ".bin");
        const auto theirs = peer::read_floats(dir.path + "/ort" + std::to_string(k) + ".0.bin");
        auto ours = runner->run(input);
        ASSERT_TRUE(ours) << ours.error().text();
        // The loop below indexes our values by the length of theirs, so the sizes must agree
        // first.
        ASSERT_EQ(ours->size(), theirs.size());
        float largest = 0;
        for (float v : theirs) largest = std::max(largest, std::fabs(v));
        // The tolerance is relative to the largest reference value: a largest value of 2.5 allows
        // a difference of 0.00025. An all-zero reference would make the tolerance zero and the
        // comparison say little, so it fails here.
        ASSERT_GT(largest, 0.0f);
        for (std::size_t i = 0; i < theirs.size(); ++i) {
            ASSERT_NEAR((*ours)[i], theirs[i], 1e-4f * largest) << "input " << k << " value " << i;
        }
    }
}

}  // namespace

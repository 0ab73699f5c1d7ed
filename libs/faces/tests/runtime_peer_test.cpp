/*
 * Runs one generated embedding model through Embedder and through ONNX Runtime and compares the
 * vectors. The test embeds each generated input that is an exact byte picture and notes a job for
 * the same tensor. One ONNX Runtime call then works through all the jobs, and its raw outputs are
 * scaled to unit length before the comparison, since embed returns normalised vectors. A missing
 * Python module, a missing runtime or a lack of usable inputs skips the test instead of failing
 * it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <faces/runtime.hpp>
#include <fstream>
#include <model_peer.hpp>
#include <string>
#include <vector>

namespace vm::faces::runtime {
namespace {

namespace peer = vm::onnx_test;

// The destructor removes the folder on every way out of the test, including the early returns of
// ASSERT and GTEST_SKIP.
struct PeerFolder {
    std::string path = peer::make_temp_dir();
    ~PeerFolder() { peer::remove_dir(path); }
};

// The test embedder of the model generators: SFace-like, 48 × 48 input, 8 numbers per face.
ModelManifest generated_embedder() {
    ModelManifest m;
    m.id = "generated";
    m.name = "Generated";
    m.version = "1";
    m.input.width = m.input.height = 48;
    // The generator's inputs are photo crops divided by 255: mean 0 and std 255 give the same tensor.
    m.input.mean = {0.0F, 0.0F, 0.0F};
    m.input.std = {255.0F, 255.0F, 255.0F};
    m.output.value = OutputSpec::Embedding{8};
    return m;
}

TEST(EmbedderPeer, EmbeddingsOfPhotoCropsAreOnnxRuntimesNormalised) {
    if (!peer::have_python_onnx())
        GTEST_SKIP() << "/usr/bin/python3 has no onnx module (scripts/install-deps)";
    const auto ort = peer::ort_modules();
    if (!ort)
        GTEST_SKIP()
            << "onnxruntime-node is not installed (scripts/install-deps installs it when npm is there)";
    PeerFolder dir;
    ASSERT_FALSE(peer::make_models("models", dir.path));
    const std::string base = dir.path + "/embedder";
    auto e = Embedder::load(base + ".onnx", generated_embedder());
    ASSERT_TRUE(e) << e.error().text();

    std::string jobs;
    std::vector<std::pair<std::string, std::vector<float>>> ours;
    for (int k = 0;; ++k) {
        const std::string in = base + ".in" + std::to_string(k);
        // The first number without a file ends the loop, so inputs must be numbered from 0 without
        // gaps.
        if (!std::ifstream(in + ".bin")) break;
        const auto values = peer::read_floats(in + ".bin");
        // Only the photo crops are pictures (the last input is noise): planes of k / 255.
        std::vector<std::uint8_t> crop(values.size());
        const std::size_t plane = values.size() / 3;
        bool picture = values.size() == 48 * 48 * 3;
        for (std::size_t i = 0; picture && i < values.size(); ++i) {
            const float byte = std::round(values[i] * 255.0F);
            // The comparison is exact on purpose: only a float that equals some byte divided by
            // 255 can be turned back into a crop without changing the tensor.
            picture = byte >= 0.0F && byte <= 255.0F && static_cast<float>(byte) / 255.0F == values[i];
            // Planes become interleaved pixels: with planes of 2304 values, i = 2305 is channel 1
            // of pixel 1 and goes to index 4.
            crop[(i % plane) * 3 + i / plane] = static_cast<std::uint8_t>(byte);
        }
        if (!picture) continue;
        auto got = e->embed(crop);
        ASSERT_TRUE(got) << got.error().text();
        jobs += base + ".onnx " + in + ".bin 1,3,48,48 " + in + ".ort\n";
        ours.emplace_back(in + ".ort.0.bin", std::move(*got));
    }
    if (ours.empty()) GTEST_SKIP() << "no photo crops among the generated inputs (set VM_SAMPLES_DIR)";
    std::ofstream(dir.path + "/jobs.txt") << jobs;
    ASSERT_TRUE(peer::run_ort(*ort, dir.path + "/jobs.txt")) << "ort_run.js failed";
    for (const auto& [file, embedding] : ours) {
        const auto theirs = peer::read_floats(file);
        ASSERT_EQ(theirs.size(), embedding.size());
        double norm = 0.0;
        for (const float v : theirs) norm += static_cast<double>(v) * v;
        norm = std::sqrt(norm);
        for (std::size_t i = 0; i < theirs.size(); ++i)
            EXPECT_NEAR(embedding[i], theirs[i] / norm, 1e-4) << file << " value " << i;
    }
}

}  // namespace
}  // namespace vm::faces::runtime

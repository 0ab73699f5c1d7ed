// One full-size backbone layer (1024 wide, 16 heads, perceptron 4736) against the same layer as an ONNX
// graph in ONNX Runtime, rotary positions switched off: nine 576-token windows and one 5,184-token
// global attention, within 1e-4 of the largest output value.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <model_peer.hpp>
#include <segment/vit.hpp>
#include <string>
#include <vector>

namespace vm::segment {
namespace {

namespace peer = vm::onnx_test;

// A Python script fills a temporary folder with one layer's weights, an input and two graphs; ONNX
// Runtime then runs the graphs, and the same weights are loaded here and run on the same input.
// The steps depend on each other in that order, since each reads files the one before it wrote.
// Without the Python module or the runtime the test is skipped before the folder is made.
TEST(LayerPeer, FullSizeLayerAgreesWithOnnxRuntime) {
    if (!peer::have_python_onnx())
        GTEST_SKIP() << "/usr/bin/python3 has no onnx module (scripts/install-deps)";
    const auto ort = peer::ort_modules();
    if (!ort)
        GTEST_SKIP()
            << "onnxruntime-node is not installed (scripts/install-deps installs it when npm is there)";
    const std::string dir = peer::make_temp_dir();
    ASSERT_TRUE(peer::run_program({"/usr/bin/python3", VM_SEGMENT_ORACLES_DIR "/make_layer.py", dir}));
    const Sam3Config c;
    const std::string dims = fmt::format("1,{},{},{}", c.grid, c.grid, c.width);
    // A job line holds the graph, its input file, the input's dimensions ("1,72,72,1024") and an
    // output prefix, to which ".0.bin" is added when the result is read back.
    std::ofstream(dir + "/jobs.txt") << dir << "/layer_window.onnx " << dir << "/x.bin " << dims << " " << dir
                                     << "/window\n"
                                     << dir << "/layer_global.onnx " << dir << "/x.bin " << dims << " " << dir
                                     << "/global\n";
    ASSERT_TRUE(peer::run_ort(*ort, dir + "/jobs.txt")) << "ort_run.js failed";

    auto weights = Weights::open(dir + "/layer.safetensors");
    ASSERT_TRUE(weights) << weights.error().text();
    const nn::Scope scope(Backend(*weights), "layer");
    const Tensor x = *Tensor::from_values({1, c.grid, c.grid, c.width}, peer::read_floats(dir + "/x.bin"));
    // A window of 0 selects attention over the whole grid.
    for (const std::size_t window : {c.window, std::size_t{0}}) {
        auto layer = Vit::Layer::load(scope, c, window);
        ASSERT_TRUE(layer) << layer.error().text();
        // Tables that turn nothing: cosines 1, sines 0.
        const std::size_t n = window == 0 ? c.grid * c.grid : window * window;
        // The tables need one row per token that attends together and one column per head channel:
        // 576 × 64 for a window, 5,184 × 64 for the whole grid. Multiplying by 1 and adding 0
        // times the partner channel leaves queries and keys unchanged, matching graphs that have
        // no rotation.
        const RopeTables still{
            *Tensor::from_values({n, c.head_width()}, std::vector<float>(n * c.head_width(), 1.0f)),
            *Tensor::from_values({n, c.head_width()}, std::vector<float>(n * c.head_width(), 0.0f))};
        auto ours = layer->forward(x, still);
        ASSERT_TRUE(ours) << ours.error().text();
        const auto theirs = peer::read_floats(dir + (window == 0 ? "/global" : "/window") + ".0.bin");
        // The loop below indexes our output by the other's length, so the sizes must agree first.
        ASSERT_EQ(ours->elements(), theirs.size());
        float largest = 0, worst = 0;
        for (const float v : theirs) largest = std::max(largest, std::fabs(v));
        for (std::size_t i = 0; i < theirs.size(); ++i)
            worst = std::max(worst, std::fabs(ours->values()[i] - theirs[i]));
        EXPECT_LE(worst, 1e-4f * largest)
            << (window == 0 ? "global" : "windowed") << " layer, largest " << largest;
    }
    peer::remove_dir(dir);
}

}  // namespace
}  // namespace vm::segment

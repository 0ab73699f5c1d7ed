// The tensor operations against ONNX Runtime: one-operator graphs made by python3-onnx on the same
// inputs (group normalisation against numpy), within 1e-5 of the largest reference value.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <model_peer.hpp>
#include <segment/ops.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace vm::segment {
namespace {

namespace peer = vm::onnx_test;

// A file that gives no tensor is recorded as a failure and an empty Tensor is returned.
// ASSERT_TRUE cannot stand here, because it leaves with a plain return and this function has a
// value to return.
Tensor load_tensor(const std::string& path) {
    const auto sizes = peer::read_sizes(path + ".shape");
    auto t = Tensor::from_values(Shape(sizes.begin(), sizes.end()), peer::read_floats(path + ".bin"));
    EXPECT_TRUE(t) << path;
    return t ? *t : Tensor{};
}

// The tolerance follows the largest reference value, so small elements are held to the same
// absolute bound as large ones: with a largest value of 20 each element may differ by 2e-4. The
// floor of 1e-6 leaves a reference of zeros a tolerance of about 1e-11. A size mismatch ends this
// function, not the test that called it.
void expect_close(const Tensor& ours, const std::vector<float>& theirs, const std::string& what) {
    ASSERT_EQ(ours.elements(), theirs.size()) << what << " " << shape_text(ours.shape());
    float largest = 0;
    for (const float v : theirs) largest = std::max(largest, std::fabs(v));
    const float tolerance = 1e-5f * std::max(largest, 1e-6f);
    std::size_t off = 0;
    float worst = 0;
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        const float d = std::fabs(ours.values()[i] - theirs[i]);
        worst = std::max(worst, d);
        // Written as a negated comparison so that a NaN difference counts as off; d > tolerance
        // would let it pass. The maximum above keeps its old value on NaN, so the worst difference
        // in the message may look harmless while the count is not zero.
        off += !(d <= tolerance);
    }
    EXPECT_EQ(off, 0u) << what << ": worst difference " << worst << " against a tolerance of " << tolerance;
}

using Op = std::function<Result<Tensor>(const Tensor& x, const std::vector<Tensor>& w)>;

// The keys are the case names the test reads from cases.txt, and w holds the case's weight tensors
// in the order of their file numbers. A new operation needs both an entry here and a case from the
// script, since the test compares the two counts.
const std::map<std::string, Op>& operations() {
    static const std::map<std::string, Op> ops = {
        {"matmul", [](const Tensor& x, const std::vector<Tensor>& w) { return ops::matmul(x, w[0]); }},
        {"matmul_batched",
         [](const Tensor& x, const std::vector<Tensor>& w) { return ops::matmul(x, w[0]); }},
        {"matmul_wide", [](const Tensor& x, const std::vector<Tensor>& w) { return ops::matmul(x, w[0]); }},
        {"softmax",
         [](const Tensor& x, const std::vector<Tensor>&) -> Result<Tensor> { return ops::softmax(x); }},
        {"layer_norm",
         [](const Tensor& x, const std::vector<Tensor>& w) { return ops::layer_norm(x, w[0], w[1], 1e-6f); }},
        {"gelu", [](const Tensor& x, const std::vector<Tensor>&) -> Result<Tensor> { return ops::gelu(x); }},
        {"conv3x3",
         [](const Tensor& x, const std::vector<Tensor>& w) { return ops::conv2d(x, w[0], w[1], 1, 1); }},
        {"conv_patch",
         [](const Tensor& x, const std::vector<Tensor>& w) { return ops::conv2d(x, w[0], Tensor{}, 14, 0); }},
        {"conv_stride2",
         [](const Tensor& x, const std::vector<Tensor>& w) { return ops::conv2d(x, w[0], w[1], 2, 1); }},
        {"conv_transpose",
         [](const Tensor& x, const std::vector<Tensor>& w) { return ops::conv_transpose2x2(x, w[0], w[1]); }},
        {"conv_transpose_bands",
         [](const Tensor& x, const std::vector<Tensor>& w) { return ops::conv_transpose2x2(x, w[0], w[1]); }},
        {"conv1x1",
         [](const Tensor& x, const std::vector<Tensor>& w) { return ops::conv2d(x, w[0], w[1], 1, 0); }},
        {"max_pool", [](const Tensor& x, const std::vector<Tensor>&) { return ops::max_pool2x2(x); }},
        {"resize", [](const Tensor& x, const std::vector<Tensor>&) { return ops::upsample_nearest(x, 2); }},
        // The graph's indices (an int64 initialiser, written by the script as these numbers).
        {"gather",
         [](const Tensor& x, const std::vector<Tensor>&) {
             // Here x is the table and the ids are fixed. They are out of order and repeat 3, and
             // 99 needs a table of at least 100 rows, as an id past the last row is refused.
             const std::uint32_t ids[] = {3, 0, 99, 42, 3};
             return ops::embedding(ids, x);
         }},
        {"group_norm", [](const Tensor& x,
                          const std::vector<Tensor>& w) { return ops::group_norm(x, 4, w[0], w[1], 1e-5f); }},
    };
    return ops;
}

TEST(OpsOracle, AgreeWithOnnxRuntimeAndNumpy) {
    if (!peer::have_python_onnx())
        GTEST_SKIP() << "/usr/bin/python3 has no onnx module (scripts/install-deps)";
    const std::string dir = peer::make_temp_dir();
    ASSERT_TRUE(peer::run_program({"/usr/bin/python3", VM_SEGMENT_ORACLES_DIR "/make_oracles.py", dir}));
    std::ifstream list(dir + "/cases.txt");
    std::string jobs;
    std::vector<std::pair<std::string, Tensor>> pending;
    std::size_t cases = 0;
    for (std::string line; std::getline(list, line);) {
        std::istringstream words(line);
        std::string name, kind;
        words >> name >> kind;
        const std::string base = dir + "/" + name;
        const Tensor x = load_tensor(base + ".in");
        std::vector<Tensor> w;
        // Weights are numbered from 0 without gaps: the first missing shape file ends the loop. An
        // operation without weights gets an empty vector, so its table entry must not index w.
        for (int k = 0; std::ifstream(base + ".w" + std::to_string(k) + ".shape").good(); ++k) {
            w.push_back(load_tensor(base + ".w" + std::to_string(k)));
        }
        const auto op = operations().find(name);
        ASSERT_NE(op, operations().end()) << name;
        auto ours = op->second(x, w);
        ASSERT_TRUE(ours) << name << ": " << ours.error().text();
        ++cases;
        // Reference files already exist for these cases, so they are checked at once, even where
        // ONNX Runtime is absent. The others are collected and run together after the loop.
        if (kind == "ref") {
            expect_close(*ours, peer::read_floats(base + ".ref.bin"), name + " against numpy");
            continue;
        }
        std::string dims;
        // A shape of {2, 3, 4} becomes "2,3,4", without spaces because spaces separate the fields
        // of a job line.
        for (const std::size_t d : x.shape()) dims += (dims.empty() ? "" : ",") + std::to_string(d);
        jobs += base + ".onnx " + base + ".in.bin " + dims + " " + base + ".ort\n";
        pending.emplace_back(name, std::move(*ours));
    }
    // Catches a cases.txt that is missing or cut short, for which the loop above would run too few
    // times and report nothing.
    EXPECT_EQ(cases, operations().size());
    const auto ort = peer::ort_modules();
    if (!ort) {
        peer::remove_dir(dir);
        GTEST_SKIP()
            << "onnxruntime-node is not installed (scripts/install-deps installs it when npm is there)";
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the runner opens it.
    std::ofstream(dir + "/jobs.txt") << jobs;
    ASSERT_TRUE(peer::run_ort(*ort, dir + "/jobs.txt")) << "ort_run.js failed";
    for (const auto& [name, ours] : pending) {
        expect_close(ours, peer::read_floats(dir + "/" + name + ".ort.0.bin"),
                     name + " against ONNX Runtime");
    }
    peer::remove_dir(dir);
}

}  // namespace
}  // namespace vm::segment

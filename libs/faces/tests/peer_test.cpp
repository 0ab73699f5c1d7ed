// The runtime against its peers: models made by python3-onnx, their shapes as onnx.shape_inference
// gives them, their outputs as ONNX Runtime gives them on the same inputs (crops of sample photos and
// seeded noise), and the operator cases of libonnx-testdata.

#include <gtest/gtest.h>

#include <cmath>
#include <faces/graph.hpp>
#include <faces/network.hpp>
#include <faces/shape.hpp>
#include <fstream>
#include <sstream>

#include "model_peer.hpp"

namespace vm::faces {
namespace {

namespace peer = vm::onnx_test;

// Runs ONNX models through the library and compares what comes out with files that Python and ONNX
// Runtime wrote for the same inputs. Each test has the peer helpers fill a temporary folder, reads
// a list file there, and takes every listed model through graph::load, net::Net::create and, where
// it is to run, Net::run. The first test gathers its outputs and a job list, then has ONNX Runtime
// work through all jobs in one call. The second also checks the exact sentence given for each
// refused model. Without the Python onnx module both tests skip.
std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// A temporary folder removed when the test ends.
struct Folder {
    // Made by the member initialiser, so the folder exists as soon as the object does. ASSERT and
    // GTEST_SKIP leave a test by returning, so the destructor still runs on those paths.
    std::string path = peer::make_temp_dir();
    ~Folder() { peer::remove_dir(path); }
};

// The largest difference allowed: 1e-4 times the largest magnitude of the expected values.
void expect_close(const std::vector<float>& ours, const std::vector<float>& theirs, const std::string& what) {
    // The loop below indexes both vectors, so the lengths must agree first. ASSERT returns from
    // this helper only; the calling test goes on.
    ASSERT_EQ(ours.size(), theirs.size()) << what;
    float largest = 0;
    for (const float v : theirs) largest = std::max(largest, std::fabs(v));
    // With a largest magnitude of 20 the tolerance is 0.002. The floor of 1e-6 keeps it above zero
    // when all expected values are 0: it is then 1e-10.
    const float tolerance = 1e-4f * std::max(largest, 1e-6f);
    for (std::size_t i = 0; i < ours.size(); ++i) {
        ASSERT_NEAR(ours[i], theirs[i], tolerance) << what << " value " << i;
    }
}

TEST(ModelPeer, ShapesAndOutputsAgreeWithOnnxAndOnnxRuntime) {
    if (!peer::have_python_onnx())
        GTEST_SKIP() << "/usr/bin/python3 has no onnx module (scripts/install-deps)";
    Folder dir;
    ASSERT_FALSE(peer::make_models("models", dir.path));
    // Looked up here but acted on only after the loop, so that shapes are still checked on
    // machines without ONNX Runtime.
    const auto ort = peer::ort_modules();
    std::ifstream list(dir.path + "/models.txt");
    std::string jobs, name;
    int inputs = 0, models = 0;
    // The outputs of one run, kept until ONNX Runtime has written its own under the same prefix.
    struct Ours {
        std::string prefix;
        std::vector<std::vector<float>> outputs;
    };
    std::vector<Ours> ours;
    // Each entry of models.txt is a model's name and its number of input files, in0 upwards.
    while (list >> name >> inputs) {
        ++models;
        const std::string base = dir.path + "/" + name;
        const auto bytes = file_bytes(base + ".onnx");
        auto info = onnx::probe_reader(bytes);
        ASSERT_TRUE(info) << name << ": " << info.error().message();
        auto g = graph::load(bytes);
        ASSERT_TRUE(g) << name << ": " << g.error().message();
        // The graph is moved into the network; from here on it is reached through net->graph().
        auto net = net::Net::create(std::move(*g));
        ASSERT_TRUE(net) << name << ": " << net.error().message();
        // onnx.shape_inference's output shapes, one line per output.
        std::vector<net::Sizes> expected_shapes;
        std::ifstream shapes(base + ".shapes");
        for (std::string line; std::getline(shapes, line);) {
            // Sizes follow the first space, separated by commas: "y 1,3,8" gives {1, 3, 8}.
            // Nothing after the space gives an empty shape.
            std::stringstream s(line.substr(line.find(' ') + 1));
            net::Sizes sizes;
            for (std::string d; std::getline(s, d, ',');) sizes.push_back(std::stoull(d));
            expected_shapes.push_back(sizes);
        }
        for (int k = 0; k < inputs; ++k) {
            const std::string in = base + ".in" + std::to_string(k);
            const auto sizes = peer::read_sizes(in + ".shape");
            // Inference gets the sizes of this very input and must give all output shapes without
            // running the network. The shapes of the real run are held against the same list
            // below.
            auto inferred = net::shape::infer(net->graph(), sizes);
            ASSERT_TRUE(inferred) << name << ": " << inferred.error().message();
            EXPECT_EQ(*inferred, expected_shapes) << name;
            auto out = net->run(net::Tensor{sizes, peer::read_floats(in + ".bin")});
            ASSERT_TRUE(out) << name << " input " << k << ": " << out.error().message();
            Ours o{in + ".ort", {}};
            for (std::size_t j = 0; j < out->size(); ++j) {
                EXPECT_EQ((*out)[j].second.shape, expected_shapes[j]) << name;
                o.outputs.push_back(std::move((*out)[j].second.data));
            }
            std::string dims;
            // Sizes {1, 3, 8, 8} become "1,3,8,8", with no spaces, since spaces separate the
            // fields of a job line.
            for (const auto s : sizes) dims += (dims.empty() ? "" : ",") + std::to_string(s);
            // One job per line: model, input file, input sizes, prefix of the output files.
            jobs += base + ".onnx " + in + ".bin " + dims + " " + o.prefix + "\n";
            ours.push_back(std::move(o));
        }
    }
    // Without this count an empty or short models.txt would let the test pass with little or
    // nothing compared.
    EXPECT_EQ(models, 3);
    if (!ort)
        GTEST_SKIP()
            << "onnxruntime-node is not installed (scripts/install-deps installs it when npm is there)";
    // The unnamed stream is closed at the end of this statement, so the whole job list is on disk
    // before run_ort starts.
    std::ofstream(dir.path + "/jobs.txt") << jobs;
    ASSERT_TRUE(peer::run_ort(*ort, dir.path + "/jobs.txt")) << "ort_run.js failed";
    for (const auto& o : ours) {
        for (std::size_t j = 0; j < o.outputs.size(); ++j) {
            // Output j of a job is read from the prefix followed by ".j.bin", for example
            // "name.in0.ort.1.bin".
            expect_close(o.outputs[j], peer::read_floats(o.prefix + "." + std::to_string(j) + ".bin"),
                         o.prefix + " output " + std::to_string(j));
        }
    }
}

// The cases of libonnx-testdata that must be refused, with the sentence each gets. Two are refused by
// the loader before their operator is looked at: the allowzero case declares a size 0 in its input,
// and the mask of the Dropout case is a boolean output.
const std::pair<const char*, const char*> kRefusals[] = {
    {"test_conv_with_autopad_same", "Conv dilation or automatic padding"},
    {"test_maxpool_2d_ceil", "this MaxPool padding, dilation or ceil mode"},
    {"test_maxpool_2d_pads", "this MaxPool padding, dilation or ceil mode"},
    {"test_maxpool_2d_dilations", "this MaxPool padding, dilation or ceil mode"},
    {"test_maxpool_2d_same_upper", "this MaxPool padding, dilation or ceil mode"},
    {"test_batchnorm_example_training_mode", "BatchNormalization requires one named output"},
    {"test_reshape_allowzero_reordered", "a declared input/output has a zero dimension"},
    {"test_add_uint8", "model inputs and outputs must be float32"},
    {"test_maxpool_2d_uint8", "model inputs and outputs must be float32"},
    {"test_convtranspose", "the operator `ConvTranspose`"},
    {"test_dropout_default_mask", "model inputs and outputs must be float32"},
};

TEST(ModelPeer, OperatorConformance) {
    if (!peer::have_python_onnx())
        GTEST_SKIP() << "/usr/bin/python3 has no onnx module (scripts/install-deps)";
    // One model file stands for the whole data package: if it cannot be opened, the package is
    // taken as not installed.
    if (!std::ifstream("/usr/share/libonnx-testdata/data/node/test_relu/model.onnx")) {
        GTEST_SKIP() << "libonnx-testdata is not installed (scripts/install-deps)";
    }
    Folder dir;
    ASSERT_FALSE(peer::make_models("conformance", dir.path));
    std::ifstream list(dir.path + "/cases.txt");
    std::string name, verdict;
    int ran = 0, refused = 0;
    // The verdict "run" asks for a successful run; with any other word the model must be refused.
    while (list >> name >> verdict) {
        const std::string base = dir.path + "/" + name;
        const auto bytes = file_bytes(base + ".onnx");
        std::string sentence;
        auto g = graph::load(bytes);
        // A refusal may come from the loader or from building the network; either way its sentence
        // is kept for the check below. A model that passes both though it should be refused leaves
        // the sentence unset and fails there.
        if (!g) {
            sentence = g.error().text;
        } else if (auto net = net::Net::create(std::move(*g)); !net) {
            sentence = net.error().sentence;
        } else if (verdict == "run") {
            const auto sizes = peer::read_sizes(base + ".in0.shape");
            auto out = net->run(net::Tensor{sizes, peer::read_floats(base + ".in0.bin")});
            ASSERT_TRUE(out) << name << ": " << out.error().message();
            // Conformance cases are compared on their first input and first output.
            EXPECT_EQ(out->front().second.shape, peer::read_sizes(base + ".out0.shape")) << name;
            expect_close(out->front().second.data, peer::read_floats(base + ".out0.bin"), name);
            ++ran;
            continue;
        }
        if (verdict == "run") {
            ADD_FAILURE() << name << " was refused: " << sentence;
            continue;
        }
        const char* expected = nullptr;
        for (const auto& [n, s] : kRefusals) {
            if (name == n) expected = s;
        }
        // A refused case with no row in kRefusals is compared with the placeholder and so fails; a
        // new refusal needs a new row.
        EXPECT_EQ(sentence, expected ? expected : "(a case without a sentence)") << name;
        ++refused;
    }
    // The exact number of cases that ran, so that cases missing from cases.txt are noticed. It
    // changes whenever runnable cases are added or removed.
    EXPECT_EQ(ran, 62);
    // Catches a row of kRefusals whose case is no longer in the list.
    EXPECT_EQ(refused, static_cast<int>(std::size(kRefusals)));
}

}  // namespace
}  // namespace vm::faces

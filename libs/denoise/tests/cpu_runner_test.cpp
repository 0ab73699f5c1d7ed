/*
 * Tests the CPU runner from model file to self-test report. Most cases write a tiny ONNX model to
 * a temporary file, load it with CpuRunner::load and inspect the checks in the report; the weight
 * function given to write_model decides whether that model enlarges, averages or overflows. The
 * later cases call judge, check_tile and test_tile directly on made-up data, without a model.
 * Checks are read by index, so their order in the report matters to these tests.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <denoise/cpu_runner.hpp>
#include <fstream>

#include "onnx_writer.hpp"

namespace {

namespace w = vm::onnx_test;
using namespace vm::denoise;
using vm::denoise_core::DenoiserManifest;

// With the default gain the report of a completed run has three checks; a MatchMean gain adds one
// at index 2 and moves the noise check to index 3.
DenoiserManifest manifest_of(std::uint32_t tile,
                             vm::denoise_core::Gain gain = vm::denoise_core::gain::None{}) {
    DenoiserManifest m;
    m.id = "test";
    m.name = "Test";
    m.version = "1";
    m.tile = tile;
    m.overlap = 16;
    m.gain = gain;
    return m;
}

// A model of one 1 × 1 convolution to 12 channels and depth-to-space; `weight(o, i)` gives the
// weight of output channel o on input plane i.
template <class F>
std::string write_model(const std::string& name, F weight, std::string_view op = "Conv") {
    std::vector<float> values(12 * 4);
    for (int o = 0; o < 12; ++o) {
        // Row o holds the four input weights of output channel o, as the tensor shape 12, 4, 1, 1
        // expects: weight(5, 1) lands at index 21.
        for (int i = 0; i < 4; ++i) values[static_cast<std::size_t>(o * 4 + i)] = weight(o, i);
    }
    const auto model =
        w::model(w::graph({{w::node(op, {"x", "w"}, {"c"}),
                            w::node("DepthToSpace", {"c"}, {"y"},
                                    {w::attr_int("blocksize", 2), w::attr_string("mode", "CRD")})},
                           {w::float_tensor("w", {12, 4, 1, 1}, values)},
                           {w::value_info("x", w::kFloat, {1, 4, std::string("H"), std::string("W")})},
                           {w::value_info("y", w::kFloat, {1, 3, std::string("H"), std::string("W")})}}));
    // The process id keeps test processes that run at the same time from overwriting each other's
    // models; the name separates models within one process.
    const std::string path =
        testing::TempDir() + "denoise_" + std::to_string(::getpid()) + "_" + name + ".onnx";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a caller can load it.
    std::ofstream(path, std::ios::binary) << model.data();
    return path;
}

// Red from plane 0, green from plane 1, blue from plane 3, for every sub-pixel: a plain enlargement.
float enlarge(int o, int i) {
    // In CRD order the output channels 4c to 4c + 3 are the four sub-pixels of colour c. Channel 5
    // belongs to colour 1, so its weight is 1 on plane 1 and 0 elsewhere. Plane 2 is never used.
    const int colour = o / 4;
    return (colour == 0 && i == 0) || (colour == 1 && i == 1) || (colour == 2 && i == 3) ? 1.0f : 0.0f;
}

// The mean of the four planes: half the noise of one.
float average(int, int) {
    return 0.25f;
}

TEST(DenoiseCpuRunner, SelfTestOfAModelThatOnlyEnlarges) {
    const auto path = write_model("enlarge", enlarge);
    auto runner = CpuRunner::load(path, manifest_of(64));
    ASSERT_TRUE(runner) << runner.error().text();
    const auto report = runner->self_test();
    ASSERT_EQ(report.checks.size(), 3u);
    // A tile of side 64 comes out at side 128 with three colours: 3 × 128 × 128 = 49152.
    EXPECT_EQ(report.checks[0], (std::pair<std::string, bool>{"gives 49152 finite numbers per tile", true}));
    EXPECT_EQ(report.checks[1],
              (std::pair<std::string, bool>{"gives the same answer for the same tile", true}));
    // rfind from position 0 returns 0 only if the text starts with the prefix; the measured
    // figures behind it are left open.
    EXPECT_EQ(report.checks[2].first.rfind("takes noise down (from 0.02", 0), 0u) << report.checks[2].first;
    // Copying a plane keeps its noise, so this check has to fail and takes report.ok down with it.
    EXPECT_FALSE(report.checks[2].second);
    EXPECT_FALSE(report.ok);
    // The output has 128 × 128 = 16384 pixels, counted in millions.
    EXPECT_EQ(report.tile_megapixels, 0.016384);
    EXPECT_NEAR(report.scale, 1.0, 0.01);
    EXPECT_GT(report.tile_ms, 0.0);
    // Three buffers at most of 12 × 64² floats, scratch for chunks of 256.
    EXPECT_GT(runner->bytes_per_tile(), 4u * 4 * 64 * 64);
    std::remove(path.c_str());
}

TEST(DenoiseCpuRunner, SelfTestPassesForADenoiser) {
    const auto path = write_model("average", average);
    auto runner = CpuRunner::load(path, manifest_of(64, vm::denoise_core::gain::MatchMean{1.0f, 0.01f}));
    ASSERT_TRUE(runner) << runner.error().text();
    const auto report = runner->self_test();
    ASSERT_EQ(report.checks.size(), 4u);
    EXPECT_EQ(report.checks[2].first.rfind("its scale is the 1.000e0 the description says (found ", 0), 0u);
    EXPECT_TRUE(report.ok) << report.checks[3].first;
    std::remove(path.c_str());
}

TEST(DenoiseCpuRunner, SelfTestOfAFailingRun) {
    // 3e38 is below the largest float, about 3.4e38, so the weights are finite and the model
    // loads; the overflow appears once it runs.
    const auto path = write_model("overflow", [](int, int) { return 3e38f; });
    auto runner = CpuRunner::load(path, manifest_of(64));
    ASSERT_TRUE(runner);
    const auto report = runner->self_test();
    // A failed run is reported as a single check in place of the usual list. The scale stays 0,
    // but the time is still measured.
    ASSERT_EQ(report.checks.size(), 1u);
    EXPECT_EQ(report.checks[0].first,
              "runs: the model could not run: not a valid network: the model produced non-finite values");
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.scale, 0.0);
    EXPECT_GT(report.tile_ms, 0.0);
    std::remove(path.c_str());
}

TEST(DenoiseCpuRunner, LoadFailures) {
    // The graph is the same as the good one except for the operator's name, so the refusal can
    // come from nothing else.
    const auto relu = write_model("relu", enlarge, "Relu");
    const auto good = write_model("good", enlarge);
    const struct {
        std::string path;
        DenoiserManifest manifest;
        std::string expected;
    } rows[] = {
        {good, manifest_of(7),
         "the model could not be loaded: `tile` is not valid: must be a multiple of 16 from 64 to 2048"},
        {"/nonexistent/model.onnx", manifest_of(64),
         "the model could not be loaded: not a valid network: No such file or directory"},
        {relu, manifest_of(64),
         "the model could not be loaded: not supported by the denoise runners: the `Relu` operator"},
    };
    for (const auto& row : rows) {
        auto r = CpuRunner::load(row.path, row.manifest);
        ASSERT_FALSE(r) << row.path;
        EXPECT_EQ(r.error().text(), row.expected);
    }
    std::remove(relu.c_str());
    std::remove(good.c_str());
}

TEST(DenoiseCpuRunner, GainAllowanceAndSameAnswer) {
    const auto [noisy, clean] = test_tile(64);
    double mean_in = 0;
    for (float v : clean) mean_in += v;
    mean_in /= static_cast<double>(clean.size());
    const auto manifest = manifest_of(64, vm::denoise_core::gain::MatchMean{1.0f, 0.01f});
    // A constant output of the clean mean times the scale fixes the measured gain. 1.15 passes and
    // 1.25 fails, so the allowed deviation lies between 15 and 25 percent.
    for (const auto& [scale, passes] : {std::pair{1.15, true}, std::pair{1.25, false}}) {
        const std::vector<float> out(3 * 128 * 128, static_cast<float>(mean_in * scale));
        // Passing the same output twice keeps the repeat check out of play.
        const auto report = judge(manifest, noisy, clean, out, out);
        ASSERT_EQ(report.checks.size(), 4u);
        EXPECT_EQ(report.checks[2].second, passes) << report.checks[2].first;
    }
    const std::vector<float> one(3 * 128 * 128, 1.0f);
    std::vector<float> close = one, far = one;
    // One value out of 49152 is changed. A difference of 1e-5 still counts as the same answer, one
    // of 2e-4 does not.
    close[5] = 1.0f + 1e-5f;
    far[5] = 1.0002f;
    EXPECT_TRUE(judge(manifest, noisy, clean, one, close).checks[1].second);
    EXPECT_FALSE(judge(manifest, noisy, clean, one, far).checks[1].second);
    const std::vector<float> one_scale(3 * 128 * 128, static_cast<float>(mean_in * 1.15));
    EXPECT_EQ(judge(manifest, noisy, clean, one_scale, one_scale).checks[2].first,
              "its scale is the 1.000e0 the description says (found 1.150e0)");
}

TEST(DenoiseCpuRunner, SyntheticTiles) {
    EXPECT_EQ(check_tile(1), std::vector<float>(4, 0.0f));
    EXPECT_TRUE(check_tile(0).empty());
    EXPECT_TRUE(check_tile(2049).empty());
    const auto eight = check_tile(8);
    ASSERT_EQ(eight.size(), 4u * 64);
    for (std::size_t c = 0; c < 4; ++c) {
        // In each plane the first pixel is exactly 0 and the last exactly 1; the noise does not
        // touch these two corners.
        EXPECT_EQ(eight[c * 64], 0.0f);
        EXPECT_EQ(eight[c * 64 + 63], 1.0f);
        const float ramp = eight[c * 64 + 4 * 8 + 3];  // (x 3, y 4): 0.5 plus 0.05 times noise in (−2, 2)
        EXPECT_GT(ramp, 0.4f);
        EXPECT_LT(ramp, 0.6f);
        EXPECT_NE(ramp, 0.5f);
    }
    const auto [noisy, clean] = test_tile(2);
    EXPECT_EQ(clean, (std::vector<float>{0.12f, 0.195f, 0.195f, 0.27f}));
    // The noisy tile has four planes of 2 × 2 values, while the clean one above is a single plane
    // of four.
    EXPECT_EQ(noisy.size(), 16u);
    EXPECT_TRUE(test_tile(0).first.empty());
    EXPECT_TRUE(test_tile(2049).second.empty());
    // The noise of the test tile: standard deviation about 0.05 · √(1/3) ≈ 0.029.
    const auto [big, base] = test_tile(256);
    double sum = 0;
    // The modulo lays the single clean plane under each of the four noisy ones. With 4 × 256 × 256
    // = 262144 samples the estimate is steady enough for a tolerance of 0.001.
    for (std::size_t i = 0; i < big.size(); ++i) sum += std::pow(big[i] - base[i % base.size()], 2);
    EXPECT_NEAR(std::sqrt(sum / static_cast<double>(big.size())), 0.0289, 0.001);
}

}  // namespace

// The published model's name and shape contract: a "model.safetensors" with the full-size header and a
// data section that is a hole in the file (zeros, read into memory one network at a time: at most about
// 1.8 GB). Every network must find every tensor it asks for, each with its shape, and the sizes read from
// the header must be the published ones.

#include <gtest/gtest.h>
#include <unistd.h>

#include <checkpoint_writer.hpp>
#include <filesystem>
#include <fstream>
#include <model_tensors.hpp>
#include <segment/detector.hpp>
#include <segment/neck.hpp>
#include <segment/sam3.hpp>
#include <segment/tracker.hpp>

namespace vm::segment {
namespace {

namespace fs = std::filesystem;

TEST(FullSizeContract, EveryNetworkOnTheRealHeader) {
    const fs::path dir = fs::temp_directory_path() / ("vm_segment_contract_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const Sam3Config published;
    const std::uint64_t bytes =
        testing::write_sparse_checkpoint(dir / "model.safetensors", testing::model_tensors(published));
    EXPECT_GT(bytes, std::uint64_t{3} << 30);
    std::ofstream(dir / "vocab.json") << "{}";
    std::ofstream(dir / "merges.txt") << "";
    {
        auto model = Sam3::load(dir);
        ASSERT_TRUE(model) << model.error().text();
        EXPECT_TRUE(model->config() == published);
    }
    auto weights = Weights::open(dir / "model.safetensors");
    ASSERT_TRUE(weights);
    const auto scope = [&](const char* prefix) { return nn::Scope(Backend(*weights), prefix); };
    {
        auto n = Neck::load(scope("tracker_neck"), published);
        ASSERT_TRUE(n) << n.error().text();
        auto t = tracker::Tracker::load(scope("tracker_model"), published);
        ASSERT_TRUE(t) << t.error().text();
    }
    auto d = detector::Detector::load(scope("detector_model"), published);
    ASSERT_TRUE(d) << d.error().text();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vm::segment

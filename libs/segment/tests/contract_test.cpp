// The published model's name and shape contract: a "model.safetensors" with the full-size header and a
// data section that is a hole in the file (about 1.8 GB of zeros for the backbone, read into memory).
// The backbone must find every tensor it asks for, each with its shape.

#include <gtest/gtest.h>
#include <unistd.h>

#include <checkpoint_writer.hpp>
#include <filesystem>
#include <fstream>
#include <model_tensors.hpp>
#include <segment/neck.hpp>
#include <segment/sam3.hpp>

namespace vm::segment {
namespace {

namespace fs = std::filesystem;

TEST(FullSizeContract, BackboneAndNeckOnTheRealHeader) {
    const fs::path dir = fs::temp_directory_path() / ("vm_segment_contract_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const Sam3Config published;
    auto specs = testing::backbone_tensors(published, "detector_model.vision_encoder.backbone");
    const auto neck = testing::neck_tensors(published, "tracker_neck");
    specs.insert(specs.end(), neck.begin(), neck.end());
    const std::uint64_t bytes = testing::write_sparse_checkpoint(dir / "model.safetensors", specs);
    EXPECT_GT(bytes, std::uint64_t{1} << 30);
    std::ofstream(dir / "vocab.json") << "{}";
    std::ofstream(dir / "merges.txt") << "";
    {
        auto model = Sam3::load(dir);
        ASSERT_TRUE(model) << model.error().text();
        auto n = Neck::load(model->vb("tracker_neck"), published);
        ASSERT_TRUE(n) << n.error().text();
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vm::segment

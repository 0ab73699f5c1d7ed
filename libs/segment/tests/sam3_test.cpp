// The model front on a tiny model folder: the folder test, the load's failures, and a picture encoded.

#include <gtest/gtest.h>
#include <unistd.h>

#include <checkpoint_writer.hpp>
#include <filesystem>
#include <fstream>
#include <model_tensors.hpp>
#include <segment/sam3.hpp>

namespace vm::segment {
namespace {

namespace fs = std::filesystem;

TEST(Sam3Front, LoadsTheBackboneAndEncodes) {
    const fs::path dir = fs::temp_directory_path() / ("vm_segment_sam3_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const Sam3Config config = Sam3Config::tiny();
    const std::string missing = "SAM 3 model files not found in " + dir.string() +
                                " (expected model.safetensors, vocab.json, merges.txt)";
    auto specs = testing::backbone_tensors(config, "detector_model.vision_encoder.backbone");
    testing::write_checkpoint(dir / "model.safetensors", specs);
    std::ofstream(dir / "vocab.json") << "{}";
    EXPECT_FALSE(is_model_dir(dir));
    EXPECT_EQ(Sam3::load(dir, config).error().text(), missing);
    fs::create_directory(dir / "merges.txt");  // a folder of that name is not the file
    EXPECT_EQ(Sam3::load(dir, config).error().text(), missing);
    fs::remove(dir / "merges.txt");
    std::ofstream(dir / "merges.txt") << "#version: 0.2\n";
    EXPECT_TRUE(is_model_dir(dir));

    auto model = Sam3::load(dir, config);
    ASSERT_TRUE(model) << model.error().text();
    std::vector<std::uint8_t> rgb(40 * 30 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 31);
    auto encoded = model->encode(rgb, 40, 30);
    ASSERT_TRUE(encoded) << encoded.error().text();
    EXPECT_EQ(encoded->backbone.shape(), (Shape{1, config.width, config.grid, config.grid}));
    EXPECT_EQ(model->encode(rgb, 40, 31).error().text(),
              "SAM 3 model: image buffer of 3600 bytes for 40 × 31");

    // A backbone tensor missing from the checkpoint fails the load with its name.
    specs.pop_back();
    testing::write_checkpoint(dir / "model.safetensors", specs);
    EXPECT_EQ(Sam3::load(dir, config).error().text(),
              "SAM 3 model: missing tensor `detector_model.vision_encoder.backbone.layer_norm.bias`");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vm::segment

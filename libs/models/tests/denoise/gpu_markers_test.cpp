// The graphics-card set-up markers are forgotten in the listed denoise models only.
#include <gtest/gtest.h>

#include <filesystem>
#include <models/denoise/gpu_markers.hpp>

#include "model_folders.hpp"

namespace vm::models::denoise {
namespace {

namespace fs = std::filesystem;
using test_models::add_model;
using test_models::ListedFolder;
using test_models::put_listed;

TEST(DenoiseGpuMarkers, ForgetGpuSetUpsOnlyInListedModels) {
    ListedFolder dir;
    add_model(dir.path, "m", "m");
    add_model(dir.path, "bad", "other");
    put_listed(dir.path / "m" / "gpu-setup.marker", "x");
    put_listed(dir.path / "bad" / "gpu-setup.marker", "x");
    forget_gpu_set_ups(dir.path);
    EXPECT_FALSE(fs::exists(dir.path / "m" / "gpu-setup.marker"));
    EXPECT_TRUE(fs::exists(dir.path / "bad" / "gpu-setup.marker"));
    forget_gpu_set_ups(dir.path);  // a missing marker is no error
}

}  // namespace
}  // namespace vm::models::denoise

#pragma once
// The graphics-card set-up marker a denoise model folder keeps while the model's network is set up on
// the graphics card, and its removal when the choice of where the network runs changes.

#include <filesystem>
#include <string_view>

namespace vm::models::denoise {

inline constexpr std::string_view kGpuMarkerFile = "gpu-setup.marker";

// Deletes the graphics-card set-up marker of every listed denoise model; errors are ignored.
void forget_gpu_set_ups(const std::filesystem::path& models_dir);

}  // namespace vm::models::denoise

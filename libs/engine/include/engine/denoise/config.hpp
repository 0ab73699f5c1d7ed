#pragma once
// The per-user folders of AI denoise and face models, and the graphics-card set-up markers the denoise
// models keep in theirs.

#include <filesystem>
#include <optional>
#include <string_view>

namespace vm::engine::config {

inline constexpr std::string_view kGpuMarkerFile = "gpu-setup.marker";

// The settings folder: "${XDG_DATA_HOME:-$HOME/.local/share}/Orvane Kestrane Ruzidav"; none when
// neither an absolute XDG_DATA_HOME nor HOME is set.
std::optional<std::filesystem::path> config_dir();
// VELMORA_DENOISE_MODELS when set and not empty (taken as given), else "denoise-models" in the
// settings folder.
std::optional<std::filesystem::path> default_denoise_models_dir();
// VELMORA_FACE_MODELS when set and not empty, else "models" in the settings folder.
std::optional<std::filesystem::path> default_face_models_dir();

// Deletes the graphics-card set-up marker of every listed denoise model; errors are ignored.
void forget_gpu_set_ups(const std::filesystem::path& models_dir);

}  // namespace vm::engine::config

#pragma once
// The model kinds of the AI features, one row each: where a kind's models are kept and what the files
// of one of its model folders are called. A model folder is named by its model's id and holds the
// model, its manifest, its install record and, while a copy is under way, the part file; the kind's
// settings file sits beside the model folders. A kind of one model made of several files (the
// segmentation model) keeps them in its folder itself, without id, manifest or record: its row names
// those files instead.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace vm::models {

struct Kind {
    std::string_view name;
    std::string_view models_label;        // what its models are called in error texts
    std::string_view folder_env;          // the variable naming the models folder, taken as given when set
    bool empty_env_names_folder = false;  // whether the variable set to nothing names a folder too
    std::string_view default_folder;      // the models folder's path in the settings folder otherwise
    std::string_view settings_file;
    std::string_view model_file;
    std::string_view part_file;
    std::string_view manifest_file;
    std::string_view record_file;
    std::uint64_t settings_cap = 0;
    std::uint64_t manifest_cap = 0;
    std::uint64_t record_cap = 0;
    std::string_view nowhere;                 // the refusal of a build that keeps no models of this kind
    std::span<const std::string_view> files;  // the files of a one-model kind, all of them needed
};

inline constexpr Kind kDenoise{
    .name = "denoise",
    .models_label = "denoise models",
    .folder_env = "VELMORA_DENOISE_MODELS",
    .default_folder = "denoise-models",
    .settings_file = "settings.json",
    .model_file = "model.onnx",
    .part_file = "model.onnx.part",
    .manifest_file = "denoise-model.json",
    .record_file = "installed.json",
    .settings_cap = 4'096,
    .manifest_cap = 65'536,
    .record_cap = 8'192,
    .nowhere = "this build has nowhere to keep denoise models (the desktop app does)",
    .files = {},
};

inline constexpr Kind kFaces{
    .name = "faces",
    .models_label = "face models",
    .folder_env = "VELMORA_FACE_MODELS",
    .default_folder = "models",
    .settings_file = "settings.json",
    .model_file = "model.onnx",
    .part_file = "model.onnx.part",
    .manifest_file = "face-model.json",
    .record_file = "installed.json",
    .settings_cap = 4'096,
    .manifest_cap = 65'536,
    .record_cap = 4'096,
    .nowhere = "this build has nowhere to keep face models (the desktop app does)",
    .files = {},
};

inline constexpr std::array<std::string_view, 3> kSegmentFiles = {"model.safetensors", "vocab.json",
                                                                  "merges.txt"};

inline constexpr Kind kSegment{
    .name = "segment",
    .models_label = "SAM 3 model",
    .folder_env = "VELMORA_SAM3_DIR",
    .empty_env_names_folder = true,
    .default_folder = "models/sam3",
    .settings_file = {},
    .model_file = {},
    .part_file = {},
    .manifest_file = {},
    .record_file = {},
    .nowhere = "no folder is set for the SAM 3 model",
    .files = kSegmentFiles,
};

}  // namespace vm::models

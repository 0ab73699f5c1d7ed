#pragma once
// The denoise models installed in the denoise models folder, as the disk holds them now.

#include <denoise_core/records.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace vm::models::denoise {

// One installed model.
struct InstalledModel {
    denoise_core::DenoiserManifest manifest;
    std::filesystem::path model_file;
    json::Value install_record;  // null when missing, too large or not JSON
};

// The valid model folders, by manifest id in byte order.
std::vector<InstalledModel> installed_models(const std::filesystem::path& models_dir);
// The first installed model with exactly this id.
std::optional<InstalledModel> find_installed(const std::filesystem::path& models_dir, std::string_view id);

}  // namespace vm::models::denoise

#pragma once
// The face models installed in the face-model folder, as the disk holds them now.

#include <faces/manifest.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace vm::models::faces {

// One installed model.
struct InstalledModel {
    vm::faces::ModelManifest manifest;
    json::Value install_record;  // "installed.json"; null when missing, too large or not JSON
};

// The valid model folders, by id in byte order.
std::vector<InstalledModel> installed_models(const std::filesystem::path& dir);
// The manifest of the installed model `id`, as `installed_models` would list it; none when that model
// is not installed.
std::optional<vm::faces::ModelManifest> installed_manifest(const std::filesystem::path& dir,
                                                           std::string_view id);

}  // namespace vm::models::faces

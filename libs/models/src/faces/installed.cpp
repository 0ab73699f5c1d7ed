#include <models/faces/installed.hpp>
#include <models/installed.hpp>
#include <models/kind.hpp>

namespace vm::models::faces {

namespace fs = std::filesystem;
namespace mf = vm::faces::manifest;

namespace {

// The installed model of a model folder: its manifest, when it parses and names the folder's id.
std::optional<InstalledModel> installed_in(ModelFolder&& found) {
    auto manifest = mf::parse(found.manifest);
    if (!manifest || manifest->id != found.id) return std::nullopt;
    return InstalledModel{std::move(*manifest), std::move(found.record)};
}

}  // namespace

std::vector<InstalledModel> installed_models(const fs::path& dir) {
    std::vector<InstalledModel> out;
    for (auto& found : model_folders(kFaces, dir, &mf::valid_id))
        if (auto model = installed_in(std::move(found))) out.push_back(std::move(*model));
    return out;
}

std::optional<vm::faces::ModelManifest> installed_manifest(const fs::path& dir, std::string_view id) {
    // A folder is named by its model's id, so the one folder of that name is the only candidate.
    auto found = model_folder(kFaces, dir, id, &mf::valid_id, false);
    if (!found) return std::nullopt;
    auto model = installed_in(std::move(*found));
    if (!model) return std::nullopt;
    return std::move(model->manifest);
}

}  // namespace vm::models::faces

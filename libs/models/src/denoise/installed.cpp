/*
 * Lists the installed denoise models from the manifests in their folders; looking one up by id
 * searches the same list.
 */
#include <denoise_core/manifest.hpp>
#include <models/denoise/installed.hpp>
#include <models/installed.hpp>
#include <models/kind.hpp>

namespace vm::models::denoise {

namespace fs = std::filesystem;

std::vector<InstalledModel> installed_models(const fs::path& models_dir) {
    std::vector<InstalledModel> out;
    for (auto& found : model_folders(kDenoise, models_dir, &denoise_core::licence::valid_id)) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(found.manifest.data());
        auto manifest = denoise_core::manifest::parse({data, found.manifest.size()});
        // A folder with an unreadable manifest, or one naming another id, is skipped, so one bad
        // folder does not hide the others.
        if (!manifest || manifest->id != found.id) continue;
        out.push_back({std::move(*manifest), found.folder / kDenoise.model_file, std::move(found.record)});
    }
    return out;
}

std::optional<InstalledModel> find_installed(const fs::path& models_dir, std::string_view id) {
    for (auto& model : installed_models(models_dir)) {
        // The list is a temporary that lives until the loop ends, so the model can be moved out of
        // it.
        if (model.manifest.id == id) return std::move(model);
    }
    return std::nullopt;
}

}  // namespace vm::models::denoise

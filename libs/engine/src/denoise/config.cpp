/*
 * Works out where the application keeps its data and, below that, the default folders for denoise
 * and face models. It also removes the graphics card markers that lie beside installed denoise
 * models.
 */
#include <cstdlib>
#include <engine/denoise/config.hpp>
#include <models/denoise/installed.hpp>
#include <models/folder.hpp>
#include <models/kind.hpp>
#include <string>
#include <system_error>

namespace vm::engine::config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppFolder = "Orvane Kestrane Ruzidav";

// A variable set to an empty string counts as unset.
std::optional<fs::path> env_path(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr || *v == '\0') return std::nullopt;
    return fs::path(v);
}

}  // namespace

std::optional<fs::path> config_dir() {
    // A relative XDG_DATA_HOME is ignored, as the XDG rules ask, and HOME decides: /home/u gives
    // /home/u/.local/share plus the application's folder.
    if (auto data = env_path("XDG_DATA_HOME"); data && data->is_absolute()) return *data / kAppFolder;
    auto home = env_path("HOME");
    if (!home) return std::nullopt;
    return *home / ".local" / "share" / kAppFolder;
}

std::optional<fs::path> default_denoise_models_dir() {
    return models::models_folder(models::kDenoise, config_dir());
}

std::optional<fs::path> default_face_models_dir() {
    return models::models_folder(models::kFaces, config_dir());
}

void forget_gpu_set_ups(const fs::path& models_dir) {
    for (const auto& model : models::denoise::installed_models(models_dir)) {
        // A missing marker is the normal case, and one failure must not stop the others.
        std::error_code ignored;
        fs::remove(model.model_file.parent_path() / kGpuMarkerFile, ignored);
    }
}

}  // namespace vm::engine::config

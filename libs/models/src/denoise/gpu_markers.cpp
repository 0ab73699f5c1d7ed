/*
 * Deletes the GPU marker file beside each installed denoise model; a missing marker or a failed
 * removal does not stop the loop.
 */
#include <models/denoise/gpu_markers.hpp>
#include <models/denoise/installed.hpp>
#include <system_error>

namespace vm::models::denoise {

namespace fs = std::filesystem;

void forget_gpu_set_ups(const fs::path& models_dir) {
    for (const auto& model : installed_models(models_dir)) {
        std::error_code ignored;
        fs::remove(model.model_file.parent_path() / kGpuMarkerFile, ignored);
    }
}

}  // namespace vm::models::denoise

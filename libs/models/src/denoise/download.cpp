/*
 * Supplies the denoise side of the shared download registry, fetching a model from the one URL in
 * its record.
 */
#include <models/denoise/download.hpp>

#include "../downloads/registry_impl.hpp"

namespace vm::models::denoise {

fetch::DownloadResult Twin::fetch(const Record& record, const fetch::FileSpec& file,
                                  const std::filesystem::path& folder, const fetch::DownloadOptions& options,
                                  const std::atomic<bool>& cancel, const fetch::ProgressFn& progress) {
    return fetch::download_url(file, record.url, folder, options, cancel, progress);
}

}  // namespace vm::models::denoise

// Emits the registry's members for this twin; their definitions are not in the public header.
template class vm::models::downloads::Registry<vm::models::denoise::Twin>;

/*
 * Connects model downloads to the shared download registry: the fetch passes the record's own URL
 * on to the downloader.
 */
#include <engine/denoise/model_download.hpp>

#include "../downloads/registry_impl.hpp"

namespace vm::engine::model_download {

fetch::DownloadResult Twin::fetch(const Record& record, const fetch::FileSpec& file,
                                  const std::filesystem::path& folder, const fetch::DownloadOptions& options,
                                  const std::atomic<bool>& cancel, const fetch::ProgressFn& progress) {
    return fetch::download_url(file, record.url, folder, options, cancel, progress);
}

}  // namespace vm::engine::model_download

// The registry's member code for Twin is generated in this translation unit.
template class vm::engine::downloads::Registry<vm::engine::model_download::Twin>;

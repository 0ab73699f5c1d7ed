/*
 * Supplies the faces side of the shared download registry, and drops a finished entry once its
 * file has been used.
 */
#include <models/faces/download.hpp>
#include <span>
#include <vector>

#include "../downloads/registry_impl.hpp"

namespace vm::models::faces {

fetch::DownloadResult Twin::fetch(const Record& record, const fetch::FileSpec& file,
                                  const std::filesystem::path& folder, const fetch::DownloadOptions& options,
                                  const std::atomic<bool>& cancel, const fetch::ProgressFn& progress) {
    // `download` works on lists, so the one file and the one source are each passed as a list of
    // one.
    const std::vector<std::string> sources{record.base()};
    return fetch::download(std::span(&file, 1), sources, folder, options, cancel, progress);
}

// Forgets the entry without touching the file, unlike `discard`, which deletes it. Paths are
// compared part by part and not resolved on disk, so "a/./b" does not match "a/b".
void Downloads::staged_file_used(const std::filesystem::path& file) {
    std::erase_if(by_id_, [&](const auto& entry) {
        const State state = entry.second->get();
        const auto* done = std::get_if<Done>(&state);
        return done != nullptr && done->path == file;
    });
}

}  // namespace vm::models::faces

template class vm::models::downloads::Registry<vm::models::faces::Twin>;

#pragma once
// Face-model downloads: the shared download registry with the face models' record and states. A face
// model is fetched from one mirror (its address without the file name) through the downloader, and a
// failed download leaves no partial file.

#include <faces/known.hpp>
#include <models/downloads/registry.hpp>
#include <string_view>

namespace vm::models::faces {

inline constexpr std::string_view kFolder = downloads::kFolder;
inline constexpr std::string_view kThreadName = "face-model-download";

using downloads::Arrived;
using downloads::Cancelled;
using downloads::Done;
using downloads::Failed;
using downloads::failure_text;
using downloads::Installed;
using downloads::Running;
using State = std::variant<Running, Done, Installed, Failed, Cancelled>;
using Shared = downloads::Shared<State>;

struct Twin {
    using State = faces::State;
    using Record = vm::faces::known::Download;
    static constexpr std::string_view kThreadName = faces::kThreadName;
    static constexpr bool kKeepPartial = false;
    static fetch::DownloadResult fetch(const Record& record, const fetch::FileSpec& file,
                                       const std::filesystem::path& folder,
                                       const fetch::DownloadOptions& options, const std::atomic<bool>& cancel,
                                       const fetch::ProgressFn& progress);
};

class Downloads : public downloads::Registry<Twin> {
  public:
    // Forgets the downloads whose arrived file this was.
    void staged_file_used(const std::filesystem::path& file);
};

}  // namespace vm::models::faces

extern template class vm::models::downloads::Registry<vm::models::faces::Twin>;

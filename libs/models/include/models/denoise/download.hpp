#pragma once
// Denoise-model downloads: the shared download registry with the denoise models' record and states. A
// denoise model is fetched from the record's full address through the downloader; a failed download
// keeps its partial file, from which the next attempt resumes, and an arrived file is installed in the
// background (`Installing`) before it counts as installed.

#include <denoise_core/manifest.hpp>
#include <models/downloads/registry.hpp>
#include <string_view>

namespace vm::models::denoise {

inline constexpr std::string_view kThreadName = "denoise-model-download";

using downloads::Arrived;
using downloads::Cancelled;
using downloads::Done;
using downloads::Failed;
using downloads::Installed;
using downloads::Installing;
using downloads::Running;
using State = std::variant<Running, Done, Installing, Installed, Failed, Cancelled>;
using Shared = downloads::Shared<State>;

struct Twin {
    using State = denoise::State;
    using Record = denoise_core::known::Download;
    static constexpr std::string_view kThreadName = denoise::kThreadName;
    static constexpr bool kKeepPartial = true;
    static fetch::DownloadResult fetch(const Record& record, const fetch::FileSpec& file,
                                       const std::filesystem::path& folder,
                                       const fetch::DownloadOptions& options, const std::atomic<bool>& cancel,
                                       const fetch::ProgressFn& progress);
};

using Downloads = downloads::Registry<Twin>;

}  // namespace vm::models::denoise

extern template class vm::models::downloads::Registry<vm::models::denoise::Twin>;

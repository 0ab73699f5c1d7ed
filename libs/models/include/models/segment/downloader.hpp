#pragma once
// The segmentation model's background download: one "sam3-download" thread at a time fetches the
// model files through the verified downloader, and a status that never waits for the thread.

#include <atomic>
#include <cstdint>
#include <fetch/download.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::models::segment {

inline constexpr std::string_view kDownloadLogTarget = "velmora_engine::segment::download";

// The download's state as callers see it.
struct DownloadStatus {
    bool running = false;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string file;
    std::optional<std::string> error;
    bool finished = false;
    // {"running", "done", "total", "file", "error", "finished"}
    json::Value to_json() const;
};

class Downloader {
  public:
    // The name of the file being fetched ("" when none) and why the latest download failed.
    struct Text {
        std::string file;
        std::optional<std::string> error;
    };
    // What the download thread writes.
    struct Shared {
        std::mutex text_mutex;
        Text text;
        std::atomic<std::uint64_t> done{0};
        std::atomic<std::uint64_t> total{0};
        std::atomic<bool> running{false};
        std::atomic<bool> cancel{false};
        std::atomic<bool> finished{false};
    };

    // Starts the thread that downloads `files` from the base addresses into `destination`: true when
    // started, false while another download runs, or "could not start the download: {}".
    base::expected<bool, std::string> start(std::vector<::vm::fetch::FileSpec> files,
                                            std::vector<std::string> mirrors,
                                            std::filesystem::path destination,
                                            ::vm::fetch::DownloadOptions options);
    // Sets the stop flag of a running download; whether one was running.
    bool cancel();
    // Never waits: while the thread holds the texts, the texts of the last copy are shown.
    DownloadStatus status() const;

  private:
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    mutable std::mutex last_mutex_;
    mutable Text last_;
};

}  // namespace vm::models::segment

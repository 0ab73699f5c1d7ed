// How long the program's frame loop is held while a command runs: a second client asks "ui.inspect" again
// and again, each as soon as the last was answered, and keeps the longest wait. And the seeded synthetic
// library written as a library folder's snapshot, for the benchmarks that run the program on it.
#pragma once

#include <algorithm>
#include <atomic>
#include <catalog/file_store.hpp>
#include <catalog/journal.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <thread>

#include "socket_client.hpp"
#include "synthetic_library.hpp"

namespace vm::bench {

class FrameProbe {
  public:
    explicit FrameProbe(std::uint16_t port) : client_(port) {
        if (!client_.connected()) return;
        thread_ = std::thread([this] {
            constexpr std::string_view kInspect = R"({"id":4,"method":"ui.inspect","params":{}})";
            while (!stop_.load()) {
                const auto t0 = std::chrono::steady_clock::now();
                if (!client_.call(kInspect)) return;
                const double ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                longest_ms_ = std::max(longest_ms_, ms);
            }
        });
    }
    FrameProbe(const FrameProbe&) = delete;
    FrameProbe& operator=(const FrameProbe&) = delete;
    ~FrameProbe() { (void)stop(); }
    // The longest wait so far; the asking ends.
    double stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        return longest_ms_;
    }

  private:
    app::testing::Client client_;
    std::atomic<bool> stop_{false};
    double longest_ms_ = 0;
    std::thread thread_;
};

// The seeded synthetic library of `options`, written to `dir` as a library folder's snapshot.
inline bool write_synthetic_library(const std::filesystem::path& dir,
                                    const catalog::synthetic::Options& options) {
    const catalog::Catalog cat = catalog::synthetic::to_catalog(catalog::synthetic::make_library(options));
    std::filesystem::create_directories(dir);
    catalog::FsStore store(dir);
    const auto written = catalog::journal::store_snapshot(store, 1, cat);
    if (!written) return false;
    std::printf("library: %zu synthetic photos, %zu albums\n", cat.photos.size(), cat.albums.size());
    return true;
}

}  // namespace vm::bench

/*
 * Gives each test a folder, limits of one second and three attempts, and a log sink that collects
 * warnings. A test changes options_, cancel_ or progress_ first and then calls fetch_url for one
 * full address or fetch_all for a list of files and sources; both read those members at the time
 * of the call.
 */
#pragma once
// A download test's surroundings: a private folder, short time limits and the warnings logged.

#include <gtest/gtest.h>

#include <atomic>
#include <base/log.hpp>
#include <fetch/download.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "fetch_support.hpp"
#include "scripted_server.hpp"

namespace vm::fetch::test {

class DownloadFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        options_.connect_timeout = std::chrono::milliseconds(1000);
        options_.stall_timeout = std::chrono::milliseconds(1000);
        options_.attempts = 3;
        // The sink holds a pointer to this fixture, so TearDown has to replace it before the
        // fixture is destroyed.
        base::log::set_sink(
            {.enabled = [](base::log::Level, std::string_view) { return true; },
             .write =
                 [this](base::log::Level level, std::string_view target, std::string_view text) {
                     // Lower and higher levels are dropped alike, so tests can compare the whole
                     // list of warnings exactly.
                     if (level != base::log::Level::Warn) return;
                     const std::lock_guard lock(mutex_);
                     warnings_.push_back(std::string(target) + " | " + std::string(text));
                 }});
    }
    void TearDown() override { base::log::set_sink({}); }

    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    std::vector<std::string> warnings() {
        const std::lock_guard lock(mutex_);
        return warnings_;
    }

    DownloadResult fetch_url(const FileSpec& file, const std::string& address) {
        return download_url(file, address, dir(), options_, cancel_, progress_);
    }
    DownloadResult fetch_all(std::span<const FileSpec> files, const std::vector<std::string>& sources) {
        return download(files, sources, dir(), options_, cancel_, progress_);
    }

    const std::filesystem::path& dir() const { return folder_.path(); }
    std::filesystem::path part(const std::string& name) const { return dir() / (name + ".part"); }

    TempFolder folder_;
    std::atomic<bool> cancel_{false};
    DownloadOptions options_;
    ProgressFn progress_;

  private:
    std::mutex mutex_;
    std::vector<std::string> warnings_;
};

}  // namespace vm::fetch::test

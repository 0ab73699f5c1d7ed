// How long the disk under a library folder takes to make one small append durable: the culling window
// tests allow one of these for each rating key, which returns once its change is on disk.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

namespace vm::app::testing {

// The median time this disk takes to make a one-byte append durable in `dir`; zero when it cannot be
// measured there.
inline std::chrono::microseconds sync_time(const std::filesystem::path& dir) {
    constexpr int kSyncs = 21;
    const std::filesystem::path probe = dir / "sync-probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    std::vector<std::chrono::microseconds> took;
    for (int i = 0; i < kSyncs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (::write(fd, "x", 1) != 1 || ::fdatasync(fd) != 0) break;
        took.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
    }
    ::close(fd);
    std::filesystem::remove(probe);
    if (took.empty()) return {};
    std::nth_element(took.begin(), took.begin() + static_cast<std::ptrdiff_t>(took.size() / 2), took.end());
    return took[took.size() / 2];
}

}  // namespace vm::app::testing

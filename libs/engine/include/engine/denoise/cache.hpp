#pragma once
// The library's folder of denoised pictures: what it holds and emptying it.

#include <cstdint>

namespace vm::engine {
class Session;
}

namespace vm::engine::denoise {

inline constexpr std::uint64_t kGiB = 1'073'741'824;
inline constexpr std::uint32_t kDefaultCacheGb = 20;
inline constexpr std::uint32_t kMinCacheGb = 1;
inline constexpr std::uint32_t kMaxCacheGb = 10'000;

struct CacheUsage {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// The ".vmdn" files of the library's denoise folder and their total size; nothing without a library on disk.
CacheUsage cache_usage(Session& session);
// The cache limit of the settings ("cacheGb", 20 when unset, clamped to 1..10000) in bytes.
std::uint64_t cache_limit_bytes(Session& session);
// Cancels the running job, empties the queue, deletes every ".vmdn" file of the library's denoise folder
// (a file that cannot be deleted is not counted), forgets every failure and asks for a rescan.
CacheUsage clear(Session& session);

}  // namespace vm::engine::denoise

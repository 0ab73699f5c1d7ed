#pragma once
// The library's folder of denoised pictures: what it holds and emptying it.

#include <cstdint>
#include <filesystem>
#include <optional>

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
// Brings the media cache's index of denoised pictures in line with the files named by the product keys of
// the applicable photos under the active model (the files are not opened); empties it without a model or
// a library on disk.
void reindex(Session& session);
// Deletes pictures while the folder is above `limit` bytes: pictures of photos whose settings do not ask
// for AI denoise first, oldest first; never `keep`. Deleted pictures leave the index.
void evict_to(Session& session, std::uint64_t limit, const std::optional<std::filesystem::path>& keep);
// evict_to with the limit of the settings read again from the models folder.
void evict(Session& session, const std::optional<std::filesystem::path>& keep);
// Cancels the running job, empties the queue, deletes every ".vmdn" file of the library's denoise folder
// (a file that cannot be deleted is not counted), forgets every failure and asks for a rescan.
CacheUsage clear(Session& session);

}  // namespace vm::engine::denoise

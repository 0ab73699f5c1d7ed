#pragma once
// The disk tier of the preview cache: one JPEG file per rendered preview, named by its render key, in a
// folder kept under a byte budget.
//
// Layout, for a key whose text form is H: `dir/H[0..2]/H.jpg`. A write goes to a new temporary file
// `dir/H[0..2]/H.tmpThreadId<thread number><random hex digits>` (created exclusively, never through a
// symbolic link) and is renamed into place, so a cache file appears complete or not at all. Only names
// that pass `disk::is_cache_file` are listed, measured, pruned or cleared; leftover temporary files count.
//
// Nothing reports an error to the caller: a failed read is a miss, an undecodable file is logged and
// deleted, a failed write leaves no file behind. Any thread may call any operation.
//
// The folder of a library's cache lies in the library folder: given the library's lock hold, every
// operation that writes, deletes or touches a file checks it first (catalog::check_hold) and does
// nothing once the library folder is gone, so the cache neither makes a removed library's folder again
// nor writes into another library put at its path.
//
// Clearing moves every shard folder at once into a new folder `dir/clearing-<random hex digits>` (a name
// no shard has, so nothing reads, measures or prunes it) and deletes its cache files on a thread of its
// own ("vm-cache-clear"); the other files of a shard go back to their shard once its cache files are
// gone. New pictures are written to their shards at once, as before.
#include <atomic>
#include <base/expected.hpp>
#include <catalog/lock.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <preview/hash.hpp>
#include <raster/image.hpp>
#include <string_view>
#include <vector>

namespace vm::preview {

namespace disk {

inline constexpr std::uint8_t kJpegQuality = 90;
// The largest side `encode_jpeg` writes and the largest side `decode_jpeg` reads.
inline constexpr std::uint32_t kMaxWriteSide = 65535;
inline constexpr std::uint32_t kMaxReadSide = 16384;

// Whether a file named `file` in a shard folder named `folder` is a cache file (or a temporary one).
bool is_cache_file(std::string_view folder, std::string_view file);
// RGB JPEG at quality 90 with 4:2:0 chroma, alpha dropped; none for a side of 0 or above 65535.
std::optional<std::vector<std::uint8_t>> encode_jpeg(const raster::Image<raster::Rgba8>& image);
// 8-bit RGBA with alpha 255; none on any decoder error, a side above 16384 or too few samples.
std::optional<raster::Image<raster::Rgba8>> decode_jpeg(std::span<const std::uint8_t> bytes);

}  // namespace disk

struct DiskFile {
    std::filesystem::path path;
    std::uint64_t length = 0;
    std::filesystem::file_time_type modified;
};

// How far the deletion of cleared files has come: files deleted of the files found.
struct ClearProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

struct DiskCounters {
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::uint64_t writes = 0;
};

class DiskCache {
  public:
    DiskCache(std::filesystem::path dir, std::uint64_t budget, catalog::FolderHold hold = nullptr);
    DiskCache(const DiskCache&) = delete;
    DiskCache& operator=(const DiskCache&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path path(const Hash128& key) const;

    // The picture, its file's modification time set to now; a file that does not decode is deleted.
    std::optional<raster::Image<raster::Rgba8>> get(const Hash128& key);
    // Writes the picture's file, then prunes when the known total went above the budget; a file that
    // could not be written is the error "{path}: {why}" (a full disk, a folder that cannot be made).
    base::expected<void, std::string> put(const Hash128& key, const raster::Image<raster::Rgba8>& image);
    // Bytes of cache files: the known total, scanned once when unknown.
    std::uint64_t size();
    // The cache files under `folder`.
    static std::vector<DiskFile> scan(const std::filesystem::path& folder);
    // Deletes the least recently used files until the total is at most 80 % of the budget.
    void prune();
    // Takes every cache file out of the cache at once and deletes them in the background (on the calling
    // thread when no thread can be started); other files stay in their shard folders. Also deletes what
    // an earlier clear that did not finish (the program ended) left behind.
    void clear();
    // The deletion of cleared files while it runs; none once every cleared file is deleted.
    std::optional<ClearProgress> clearing() const;
    // Blocks until no deletion of cleared files runs.
    void wait_for_clearing() const;
    // Takes effect at the next write.
    void set_budget(std::uint64_t bytes) { budget_.store(bytes); }
    std::uint64_t budget() const { return budget_.load(); }
    DiskCounters counters() const { return {hits_.load(), misses_.load(), writes_.load()}; }

    struct Clearing;

  private:
    // The library folder the cache lies in is still the one opened (always, without a hold).
    bool writable() const { return catalog::check_hold(hold_).has_value(); }

    std::filesystem::path dir_;
    catalog::FolderHold hold_;
    std::shared_ptr<Clearing> clearing_;
    std::atomic<std::uint64_t> budget_;
    std::mutex size_mutex_;
    std::optional<std::uint64_t> known_size_;
    std::atomic<std::uint64_t> hits_{0};
    std::atomic<std::uint64_t> misses_{0};
    std::atomic<std::uint64_t> writes_{0};
};

namespace detail {
// Test seam: runs on the clearing thread before it deletes the files of each cleared folder. An empty
// function removes it.
void set_before_clear_delete(std::function<void()> hook);
}  // namespace detail

}  // namespace vm::preview

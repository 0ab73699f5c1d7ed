#pragma once
// Rendered 8-bit previews by render key: a memory tier (an `Lru` under a byte limit) and an optional
// JPEG disk tier (`DiskCache`) fixed at construction.
//
// A generation protects against stale work: a job notes `generation()` when it is built and presents it
// to every read and store; after `clear` (next generation) or `retire` (no generation, reported as
// u64 max) such a job neither reads nor stores anything.
//
// Locks: `gen` (read-write) is taken before `lru` (mutex). Disk reads and writes run with `gen` held for
// reading and without `lru`, so memory lookups never wait for disk work while `clear` and `retire` wait
// for running disk work.
//
// Deferred stores write to disk on one writer thread per cache ("vm-preview-write"), started when the
// first store is queued and ended when the queue is empty; it holds a handle of the cache while it runs.
// At most `kMaxPendingWrites` stores wait; a store of a key already waiting replaces it, and when the queue
// is full the oldest waiting store is dropped (its picture stays in memory). The writer checks the
// generation before each write, as a direct store does. A fault in the writer ends it under the fault
// guard: it is logged, the waiting stores are dropped and `wait_for_writes` returns.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <preview/disk_cache.hpp>
#include <preview/hash.hpp>
#include <preview/lru.hpp>
#include <raster/image.hpp>
#include <shared_mutex>
#include <utility>

namespace vm::preview {

// A shared picture. Pictures are made as mutable objects and shared read-only, so that a reader holding
// the last reference may take the pixels instead of copying them.
using SharedRgba8 = std::shared_ptr<const raster::Image<raster::Rgba8>>;

class PreviewCache {
  public:
    static constexpr std::uint64_t kRetired = ~std::uint64_t{0};
    static constexpr std::size_t kMaxPendingWrites = 16;

    // Bytes charged for one picture: what its pixel array holds (its capacity × 4) + 64.
    static std::size_t charge(const raster::Image<raster::Rgba8>& image);

    static std::shared_ptr<PreviewCache> memory(std::size_t limit);
    // Nothing is read or created on disk until the first operation that needs it.
    // `hold`: the lock hold of the library folder the disk tier lies in (DiskCache).
    static std::shared_ptr<PreviewCache> with_disk(std::size_t limit, std::filesystem::path folder,
                                                   std::uint64_t disk_budget, catalog::FolderHold hold);

    PreviewCache(std::size_t limit, std::unique_ptr<DiskCache> disk);
    PreviewCache(const PreviewCache&) = delete;
    PreviewCache& operator=(const PreviewCache&) = delete;

    std::uint64_t generation() const;
    SharedRgba8 get(const Hash128& key);
    SharedRgba8 get_at(std::uint64_t generation, const Hash128& key);
    // With a disk tier, writes the file on the calling thread first; the picture is kept in memory even
    // when its file could not be written, which is the error (DiskCache::put).
    base::expected<void, std::string> put_at(std::uint64_t generation, const Hash128& key, SharedRgba8 image);
    // Stores in memory now and queues the disk write for the writer thread; `self` is this cache's handle.
    static void put_deferred_at(const std::shared_ptr<PreviewCache>& self, std::uint64_t generation,
                                const Hash128& key, SharedRgba8 image);
    // Blocks until every queued disk write has finished or been dropped.
    void wait_for_writes();

    std::optional<std::uint64_t> oldest_tick() const;
    std::optional<std::size_t> evict_oldest();
    void set_mem_budget(std::size_t limit);
    std::pair<std::size_t, std::size_t> mem_usage() const;
    // Next generation, memory emptied, disk files taken out of the cache at once and deleted on a thread
    // of their own (DiskCache::clear).
    void clear();
    // No generation any more, memory emptied; disk files stay.
    void retire();

    // The disk tier, or null for a memory-only cache.
    DiskCache* disk() const { return disk_.get(); }

  private:
    struct Pending {
        std::uint64_t generation;
        Hash128 key;
        SharedRgba8 image;
    };
    // After a fault of the writer thread, on that thread: the waiting stores dropped, the writer gone.
    static void writer_failed(PreviewCache& self, const std::string& message);
    // Writes queued stores until the queue is empty.
    void write_queued();
    void insert_memory(const Hash128& key, SharedRgba8 image);

    mutable std::shared_mutex gen_mutex_;
    std::optional<std::uint64_t> gen_{0};
    mutable std::mutex lru_mutex_;
    Lru<Hash128, SharedRgba8> lru_;
    std::unique_ptr<DiskCache> disk_;

    std::mutex queue_mutex_;
    std::condition_variable queue_idle_;
    std::deque<Pending> queue_;
    bool writer_running_ = false;
};

namespace detail {
// Test seam: runs on the writer thread before each deferred disk write, with the store's key (a throw
// there stands for a fault in the write). An empty function removes it.
void set_before_deferred_write(std::function<void(const Hash128&)> hook);
}  // namespace detail

}  // namespace vm::preview

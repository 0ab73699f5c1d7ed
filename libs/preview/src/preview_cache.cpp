/*
 * Keeps rendered pictures in a memory LRU, with an optional disk cache behind it. Reads and stores
 * name a generation; clear moves to the next one and retire ends them, so a picture made for an
 * earlier generation is neither returned nor kept. A deferred store reaches memory at once and the
 * disk through a queue that one detached writer thread drains. gen_mutex_ is taken before
 * lru_mutex_, and queue_mutex_ is never held together with either.
 */
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <preview/preview_cache.hpp>

namespace vm::preview {

namespace {
constexpr std::string_view kCacheTarget = "velmora_preview";
constexpr std::string_view kWriterThread = "vm-preview-write";
constexpr std::size_t kPictureOverhead = 64;

std::mutex g_hook_mutex;
std::function<void(const Hash128&)> g_before_deferred_write;  // guarded by g_hook_mutex

// Runs in the writer while gen_mutex_ is held shared, so a hook that called clear() or retire() on
// the same cache would block itself. g_hook_mutex is released before the call, so a hook may
// replace itself.
void before_deferred_write(const Hash128& key) {
    std::function<void(const Hash128&)> hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_before_deferred_write;
    }
    if (hook) hook(key);
}
}  // namespace

void detail::set_before_deferred_write(std::function<void(const Hash128&)> hook) {
    std::lock_guard lock(g_hook_mutex);
    g_before_deferred_write = std::move(hook);
}

// Counts capacity, not size, because spare room in the vector takes memory too.
std::size_t PreviewCache::charge(const raster::Image<raster::Rgba8>& image) {
    return image.pixels.capacity() * sizeof(raster::Rgba8) + kPictureOverhead;
}

std::shared_ptr<PreviewCache> PreviewCache::memory(std::size_t limit) {
    return std::make_shared<PreviewCache>(limit, nullptr);
}

std::shared_ptr<PreviewCache> PreviewCache::with_disk(std::size_t limit, std::filesystem::path folder,
                                                      std::uint64_t disk_budget, catalog::FolderHold hold) {
    return std::make_shared<PreviewCache>(
        limit, std::make_unique<DiskCache>(std::move(folder), disk_budget, std::move(hold)));
}

PreviewCache::PreviewCache(std::size_t limit, std::unique_ptr<DiskCache> disk)
    : lru_(limit), disk_(std::move(disk)) {}

// Read it before rendering and hand it to put_at or put_deferred_at: if clear() ran meanwhile, the
// finished picture is dropped. A retired cache answers kRetired.
std::uint64_t PreviewCache::generation() const {
    std::shared_lock lock(gen_mutex_);
    return gen_.value_or(kRetired);
}

SharedRgba8 PreviewCache::get(const Hash128& key) {
    std::shared_lock gen(gen_mutex_);
    if (!gen_) return nullptr;
    const std::uint64_t g = *gen_;
    // Released first because get_at locks gen_mutex_ again, and one thread must not take a shared
    // lock twice. If clear() slips in between, get_at sees another generation and reports a miss.
    gen.unlock();
    return get_at(g, key);
}

void PreviewCache::insert_memory(const Hash128& key, SharedRgba8 image) {
    const std::size_t bytes = charge(*image);
    std::lock_guard lock(lru_mutex_);
    lru_.insert(key, std::move(image), bytes);
}

SharedRgba8 PreviewCache::get_at(std::uint64_t generation, const Hash128& key) {
    // Held until the end so that clear() cannot run between the disk read and the insert, which
    // would bring a cleared picture back. lru_mutex_ is not held during the read, so hits from
    // other threads go on.
    std::shared_lock gen(gen_mutex_);
    if (!gen_ || *gen_ != generation) return nullptr;
    {
        std::lock_guard lock(lru_mutex_);
        if (auto* hit = lru_.get(key)) return *hit;
    }
    if (!disk_) return nullptr;
    auto image = disk_->get(key);
    if (!image) return nullptr;
    auto shared = std::make_shared<raster::Image<raster::Rgba8>>(std::move(*image));
    insert_memory(key, shared);
    return shared;
}

// A null picture or an outdated generation counts as success with nothing stored. When the disk
// write fails, the picture still goes into memory and the error is returned.
base::expected<void, std::string> PreviewCache::put_at(std::uint64_t generation, const Hash128& key,
                                                       SharedRgba8 image) {
    if (!image) return {};
    std::shared_lock gen(gen_mutex_);
    if (!gen_ || *gen_ != generation) return {};
    base::expected<void, std::string> written;
    if (disk_) written = disk_->put(key, *image);
    insert_memory(key, std::move(image));
    return written;
}

// Takes the shared pointer because the writer thread holds a copy of it, which keeps the cache
// alive until the queue is drained.
void PreviewCache::put_deferred_at(const std::shared_ptr<PreviewCache>& self, std::uint64_t generation,
                                   const Hash128& key, SharedRgba8 image) {
    if (!image) return;
    {
        std::shared_lock gen(self->gen_mutex_);
        if (!self->gen_ || *self->gen_ != generation) return;
        self->insert_memory(key, image);
    }
    if (!self->disk_) return;
    std::unique_lock lock(self->queue_mutex_);
    auto& q = self->queue_;
    // A newer picture for the same key replaces the waiting one. When the queue is full the oldest
    // store is given up, and that picture is not written to disk.
    std::erase_if(q, [&](const Pending& p) { return p.key == key; });
    if (q.size() >= kMaxPendingWrites) q.pop_front();
    q.push_back({generation, key, std::move(image)});
    if (self->writer_running_) return;
    // Set under queue_mutex_, so two stores at once cannot start two writers. The new thread needs
    // the same mutex and waits until this call lets go of it.
    self->writer_running_ = true;
    const auto started = base::spawn_guarded_detached(
        kWriterThread, [self] { self->write_queued(); },
        [self](std::string message) { writer_failed(*self, message); });
    // Without a writer nothing would drain the queue or wake wait_for_writes, so both are settled
    // here. The picture is already in memory.
    if (!started) {
        self->writer_running_ = false;
        q.clear();
        self->queue_idle_.notify_all();
        base::log::record(base::log::Level::Warn, kCacheTarget,
                          "preview cache: could not start a writer thread");
    }
}

void PreviewCache::writer_failed(PreviewCache& self, const std::string& message) {
    // A fault ends this writer: the waiting stores are dropped (their pictures stay in memory), and the
    // next deferred store starts a new writer.
    base::log::record(base::log::Level::Error, kCacheTarget, "preview cache: the disk writer failed: {}",
                      message);
    std::lock_guard lock(self.queue_mutex_);
    self.queue_.clear();
    self.writer_running_ = false;
    self.queue_idle_.notify_all();
}

void PreviewCache::write_queued() {
    for (;;) {
        Pending job;
        {
            std::lock_guard lock(queue_mutex_);
            // The empty check and the flag change share one lock. Otherwise a store queued between
            // them would see a running writer and be left with none.
            if (queue_.empty()) {
                writer_running_ = false;
                queue_idle_.notify_all();
                return;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // Held during the write, so clear() waits for it and then removes that file as well. Jobs
        // of an older generation are skipped, which lets the queue run out quickly after retire().
        std::shared_lock gen(gen_mutex_);
        if (!gen_ || *gen_ != job.generation) continue;
        before_deferred_write(job.key);
        // A deferred write stores a picture already shown: no caller waits for it, so a file that could
        // not be written is logged, and the picture is rendered again when next asked for.
        if (auto written = disk_->put(job.key, *job.image); !written)
            base::log::record(base::log::Level::Warn, kCacheTarget, "preview cache: {}", written.error());
    }
}

// Waits for the writer to end, not for the stores queued so far, so new stores can prolong it. The
// writer thread itself must not call this.
void PreviewCache::wait_for_writes() {
    std::unique_lock lock(queue_mutex_);
    queue_idle_.wait(lock, [&] { return !writer_running_; });
}

std::optional<std::uint64_t> PreviewCache::oldest_tick() const {
    std::lock_guard lock(lru_mutex_);
    return lru_.oldest_tick();
}

std::optional<std::size_t> PreviewCache::evict_oldest() {
    std::lock_guard lock(lru_mutex_);
    return lru_.pop_oldest();
}

// Leaves one picture in place even if it alone exceeds the limit.
void PreviewCache::set_mem_budget(std::size_t limit) {
    std::lock_guard lock(lru_mutex_);
    lru_.set_limit(limit);
    while (lru_.used() > limit && lru_.size() > 1) (void)lru_.pop_oldest();
}

std::pair<std::size_t, std::size_t> PreviewCache::mem_usage() const {
    std::lock_guard lock(lru_mutex_);
    return {lru_.size(), lru_.used()};
}

void PreviewCache::clear() {
    std::unique_lock gen(gen_mutex_);
    // A retired cache stays retired. Otherwise the number goes up by one, and kRetired - 1 is
    // followed by 0, so a live generation never equals kRetired.
    if (!gen_) return;
    *gen_ = *gen_ == kRetired - 1 ? 0 : *gen_ + 1;
    {
        std::lock_guard lock(lru_mutex_);
        lru_.clear();
    }
    if (disk_) disk_->clear();
}

// Final, as nothing here gives gen_ a value again: reads miss and stores are dropped. Unlike
// clear(), it leaves the disk files for the next cache on that folder.
void PreviewCache::retire() {
    std::unique_lock gen(gen_mutex_);
    gen_.reset();
    std::lock_guard lock(lru_mutex_);
    lru_.clear();
}

}  // namespace vm::preview

/*
 * Keeps encoded previews as JPEG files, spread over shard folders named by the first two digits of
 * the key, and holds their total size near a budget. A lookup reads and decodes a file, then
 * refreshes its modification time. A store writes through a temporary file, adds to the remembered
 * size and prunes the oldest files once the budget is passed. Clearing moves whole shards aside
 * under the size mutex, then deletes their files on a detached thread that shares its state with
 * the cache. File name checks decide what may be counted or deleted, so foreign files are left
 * alone.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <codecs/encode.hpp>
#include <condition_variable>
#include <preview/disk_cache.hpp>
#include <system_error>
#include <unordered_set>

#include "file_io.hpp"

namespace vm::preview {

namespace {

constexpr std::string_view kDiskTarget = "velmora_preview::disk";
constexpr std::size_t kCacheNameDigits = 32;
// The largest cached preview read: previews are JPEGs of a few megabytes; the cap keeps a file planted
// in the folder from being read whole.
constexpr std::uint64_t kMaxCachedPreviewBytes = std::uint64_t{256} << 20;

bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Two lowercase hexadecimal digits, so at most 256 shards; "AB" or "clearing-1f" is not one.
bool is_shard_name(std::string_view name) {
    return name.size() == 2 && is_lower_hex(name[0]) && is_lower_hex(name[1]);
}

constexpr std::string_view kClearThread = "vm-cache-clear";
// The folders that cleared shards are moved into: "clearing-" and random hexadecimal digits.
constexpr std::string_view kClearedPrefix = "clearing-";
constexpr int kClearedNameAttempts = 8;

// A small number per thread, in the order threads first write.
std::uint64_t thread_number() {
    // Numbers start at 1 and a thread keeps its own for life, so two live threads of this process
    // never build the same temporary name in put().
    static std::atomic<std::uint64_t> next{1};
    thread_local const std::uint64_t n = next.fetch_add(1);
    return n;
}

}  // namespace

// Accepts exactly what path() and put() produce. In folder "ab", a name of 32 lowercase digits
// starting with "ab" passes with the extension "jpg" or, say, "tmpThreadId7"; a bare "tmp" or
// "jpg.bak" fails. Scanning, pruning and clearing all delete on this answer, so a new file name
// form must be added here too.
bool disk::is_cache_file(std::string_view folder, std::string_view file) {
    if (!is_shard_name(folder)) return false;
    const auto point = file.find('.');
    // A name without a point gives npos and fails here as well. Past this line the name has at
    // least 33 characters, which keeps the fixed offsets below in range.
    if (point != kCacheNameDigits) return false;
    if (!std::all_of(file.begin(), file.begin() + kCacheNameDigits, is_lower_hex)) return false;
    if (file.substr(0, 2) != folder) return false;
    const std::string_view ext = file.substr(kCacheNameDigits + 1);
    if (ext == "jpg") return true;
    if (ext.size() > 3 && ext.starts_with("tmp"))
        return std::all_of(ext.begin() + 3, ext.end(), is_ascii_alnum);
    return false;
}

// Gives nullopt for an empty picture, for a side above kMaxWriteSide and for an encoder failure.
// JPEG stores no alpha, so a picture read back is opaque.
std::optional<std::vector<std::uint8_t>> disk::encode_jpeg(const raster::Image<raster::Rgba8>& image) {
    if (image.width == 0 || image.height == 0 || image.width > kMaxWriteSide || image.height > kMaxWriteSide)
        return std::nullopt;
    auto bytes = codecs::encode_jpeg(codecs::EncodeImage::rgba8(image), kJpegQuality,
                                     codecs::Subsampling::S420, codecs::EncodeMeta{});
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

namespace {

// The test seam's hook. Never destroyed: a clearing thread may still run while the program ends.
struct ClearHook {
    std::mutex mutex;
    std::function<void()> before_delete;  // guarded by `mutex`
};
ClearHook& clear_hook() {
    static ClearHook* const hook = new ClearHook;
    return *hook;
}

void before_clear_delete() {
    std::function<void()> hook;
    {
        // The hook is copied under the lock and called after it is released, so a hook that blocks
        // does not hold up set_before_clear_delete.
        std::lock_guard lock(clear_hook().mutex);
        hook = clear_hook().before_delete;
    }
    if (hook) hook();
}

// The cache files of one shard folder, added to `out`.
void add_shard_files(const std::filesystem::path& shard, std::vector<DiskFile>& out) {
    const std::string shard_name = shard.filename().string();
    std::error_code ec;
    std::filesystem::directory_iterator files(shard, ec);
    if (ec) return;
    for (auto f = files; f != std::filesystem::directory_iterator(); f.increment(ec)) {
        if (ec) break;
        if (!disk::is_cache_file(shard_name, f->path().filename().string())) continue;
        std::error_code ec2;
        // The link itself is examined, not its target, so a symbolic link with a fitting name is
        // neither counted nor deleted.
        const auto status = f->symlink_status(ec2);
        if (ec2 || !std::filesystem::is_regular_file(status)) continue;
        const auto length = f->file_size(ec2);
        if (ec2) continue;
        auto modified = f->last_write_time(ec2);
        // A file whose time cannot be read gets the 1970 epoch, which sorts it among the oldest
        // and so among the first to be pruned.
        if (ec2) modified = std::chrono::file_clock::from_sys(std::chrono::sys_seconds{});
        out.push_back({f->path(), length, modified});
    }
}

bool is_real_folder(const std::filesystem::directory_entry& e) {
    std::error_code ec;
    return std::filesystem::is_directory(e.symlink_status(ec)) && !ec;
}

// The folders of cleared shards under the cache's folder.
std::vector<std::filesystem::path> cleared_folders(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with(kClearedPrefix) && is_real_folder(*it))
            out.push_back(it->path());
    return out;
}

// Deletes the cache files of every shard under `folder`, counting each one tried in `done`.
void delete_cache_files(const std::filesystem::path& folder, std::atomic<std::uint64_t>& done,
                        std::atomic<std::uint64_t>& total) {
    // A cleared folder holds shards under their old names, just as the cache's folder does, so the
    // same scan works on it.
    const std::vector<DiskFile> files = DiskCache::scan(folder);
    total.fetch_add(files.size());
    for (const DiskFile& f : files) {
        std::error_code ec;
        std::filesystem::remove(f.path, ec);
        // Counted even when the removal fails, so that done still reaches total.
        done.fetch_add(1);
    }
}

// Puts what is left in a cleared folder's shards back into the cache's shards and removes the
// emptied folders; whatever cannot be moved stays where it is.
void restore_other_files(const std::filesystem::path& cleared, const std::filesystem::path& dir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator shard(cleared, ec), end; !ec && shard != end;
         shard.increment(ec)) {
        if (!is_real_folder(*shard)) continue;
        std::error_code ec2;
        // Removing a folder that still has entries fails without touching them, so only the shards
        // with other files go on to the moves below.
        if (std::filesystem::remove(shard->path(), ec2)) continue;  // empty
        const std::filesystem::path home = dir / shard->path().filename();
        // The shard was moved away by clear(), but a put() may have made it again meanwhile; an
        // existing folder is no error.
        std::filesystem::create_directory(home, ec2);
        for (std::filesystem::directory_iterator f(shard->path(), ec2); !ec2 && f != end; f.increment(ec2)) {
            const std::filesystem::path to = home / f->path().filename();
            std::error_code ec3;
            // A rename would replace a file of the same name, so an entry already present in the
            // cache's shard wins and the other stays in the cleared folder.
            if (!std::filesystem::exists(std::filesystem::symlink_status(to, ec3)))
                std::filesystem::rename(f->path(), to, ec3);
        }
        std::filesystem::remove(shard->path(), ec2);
    }
    // Succeeds only if every shard was emptied and removed; otherwise the folder remains, and a
    // later clear() tries it again.
    std::filesystem::remove(cleared, ec);
}

}  // namespace

// The deletion of cleared shards: one thread at a time, which goes on until no cleared folder is left.
struct DiskCache::Clearing {
    std::filesystem::path dir;
    mutable std::mutex mutex;
    mutable std::condition_variable idle;
    bool running = false;
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};

    // Folders are found by name on disk, so those left behind by an earlier run of the program are
    // deleted too. Each pass looks again, because clear() may add a folder while this one works.
    void run() {
        std::unordered_set<std::string> tried;  // folders that stay (something in them cannot go)
        for (;;) {
            std::vector<std::filesystem::path> folders;
            {
                std::lock_guard lock(mutex);
                // Without this check a folder that cannot be removed would be found on every pass
                // and the loop would never end.
                for (auto& f : cleared_folders(dir))
                    if (!tried.contains(f.string())) folders.push_back(std::move(f));
                if (folders.empty()) {
                    // The last lookup and this reset share one hold of the mutex. A clear() that
                    // makes its folder after the lookup therefore sees running as false and starts
                    // a new deletion, instead of relying on one that is about to return.
                    running = false;
                    idle.notify_all();
                    return;
                }
            }
            for (const std::filesystem::path& folder : folders) {
                tried.insert(folder.string());
                before_clear_delete();
                delete_cache_files(folder, done, total);
                restore_other_files(folder, dir);
            }
        }
    }
};

void detail::set_before_clear_delete(std::function<void()> hook) {
    std::lock_guard lock(clear_hook().mutex);
    clear_hook().before_delete = std::move(hook);
}

DiskCache::DiskCache(std::filesystem::path dir, std::uint64_t budget, catalog::FolderHold hold)
    : dir_(std::move(dir)), hold_(std::move(hold)), clearing_(std::make_shared<Clearing>()), budget_(budget) {
    clearing_->dir = dir_;
}

// A key whose text starts with "ab" is stored as "ab/ab….jpg" under the cache's folder.
std::filesystem::path DiskCache::path(const Hash128& key) const {
    const std::string h = key.text();
    return dir_ / h.substr(0, 2) / (h + ".jpg");
}

// A file that cannot be read and one that does not decode both count as misses. The second is also
// logged and, when the cache is writable, removed, so it is not decoded again at every lookup.
std::optional<raster::Image<raster::Rgba8>> DiskCache::get(const Hash128& key) {
    const auto file = path(key);
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!io::read_all(file, kMaxCachedPreviewBytes, bytes, error)) {
        misses_.fetch_add(1);
        return std::nullopt;
    }
    auto image = disk::decode_jpeg(bytes);
    if (!image) {
        base::log::record(base::log::Level::Warn, kDiskTarget, "preview cache: dropping unreadable {}",
                          file.string());
        std::error_code ec;
        if (writable()) std::filesystem::remove(file, ec);
        misses_.fetch_add(1);
        return std::nullopt;
    }
    hits_.fetch_add(1);
    // Touch the modification time so that pruning drops the least recently read files first.
    const int fd = writable() ? ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
    // The descriptor is -1 when the cache is not writable or the open fails, as it does for a
    // symbolic link. The picture is still returned; the file just keeps its old place in the
    // pruning order.
    if (fd >= 0) {
        ::futimens(fd, nullptr);
        ::close(fd);
    }
    return image;
}

// The hold is checked before anything else, so a cache that lost it writes nothing. Encoding comes
// before the folders are made, so a picture that cannot be encoded leaves no empty shard behind.
base::expected<void, std::string> DiskCache::put(const Hash128& key,
                                                 const raster::Image<raster::Rgba8>& image) {
    if (auto held = catalog::check_hold(hold_); !held) return base::unexpected(held.error().message);
    const auto file = path(key);
    const auto bytes = disk::encode_jpeg(image);
    if (!bytes) return base::unexpected(fmt::format("{}: the picture could not be encoded", file.string()));
    // The cache's own folder and its shard are made, never the folders above it: a library folder
    // removed while open is not made again for its cache.
    std::error_code ec;
    std::filesystem::create_directory(dir_, ec);
    if (ec) return base::unexpected(fmt::format("{}: {}", dir_.string(), ec.message()));
    std::filesystem::create_directory(file.parent_path(), ec);
    if (ec) return base::unexpected(fmt::format("{}: {}", file.parent_path().string(), ec.message()));
    (void)size();
    // The temporary file lies in the same shard as its target. Its name passes is_cache_file, so
    // one left by an interrupted write is still counted, pruned and cleared.
    std::filesystem::path temp = file;
    temp.replace_extension(fmt::format("tmpThreadId{}", thread_number()));
    if (auto failed = io::write_replace(file, temp, *bytes))
        return base::unexpected(fmt::format("{}: {}", file.string(), *failed));
    writes_.fetch_add(1);
    bool over = false;
    {
        std::lock_guard lock(size_mutex_);
        // The size was measured before the write; a first scan made after it would already include
        // the new file and count it twice. With a budget of 1000 and 980 known, a file of 30 gives
        // 1010 and calls for pruning, while exactly 1000 does not.
        known_size_ = known_size_.value_or(0) + bytes->size();
        over = budget_.load() < *known_size_;
    }
    // Runs after the lock is released, because prune() takes size_mutex_ itself and the mutex is
    // not recursive.
    if (over) prune();
    return {};
}

// The first call scans the disk while holding the mutex, so other callers wait for that one scan;
// later calls return the remembered figure.
std::uint64_t DiskCache::size() {
    std::lock_guard lock(size_mutex_);
    if (!known_size_) {
        std::uint64_t total = 0;
        for (const auto& f : scan(dir_)) total += f.length;
        known_size_ = total;
    }
    return *known_size_;
}

// A missing or unreadable folder gives an empty list. Cleared folders do not have shard names, so
// their files no longer count towards the cache's size.
std::vector<DiskFile> DiskCache::scan(const std::filesystem::path& folder) {
    std::vector<DiskFile> out;
    std::error_code ec;
    std::filesystem::directory_iterator shards(folder, ec);
    if (ec) return out;
    for (auto shard = shards; shard != std::filesystem::directory_iterator(); shard.increment(ec)) {
        if (ec) break;
        if (is_shard_name(shard->path().filename().string())) add_shard_files(shard->path(), out);
    }
    return out;
}

void DiskCache::prune() {
    if (!writable()) return;
    auto files = scan(dir_);
    std::uint64_t total = 0;
    for (const auto& f : files) total += f.length;
    // Pruning goes down to four fifths of the budget, so that the next few writes do not each
    // start another scan. A budget of 1000 gives 800; dividing first keeps the product from
    // overflowing.
    const std::uint64_t target = budget_.load() / 5 * 4;
    std::stable_sort(files.begin(), files.end(),
                     [](const DiskFile& a, const DiskFile& b) { return a.modified < b.modified; });
    for (const auto& f : files) {
        if (total <= target) break;
        std::error_code ec;
        // A file already gone or impossible to remove does not lower the total, so the loop goes
        // on to newer files until the target is met.
        if (std::filesystem::remove(f.path, ec) && !ec) total -= std::min(total, f.length);
    }
    std::lock_guard lock(size_mutex_);
    known_size_ = total;
}

// The caller waits only for the shards to be renamed, whatever number of files they hold; the
// files themselves are deleted afterwards by Clearing::run. The size mutex is held during the
// moves so that size() cannot scan a half-moved cache.
void DiskCache::clear() {
    if (!writable()) return;
    {
        std::lock_guard lock(size_mutex_);
        known_size_ = 0;
        std::error_code ec;
        if (!std::filesystem::is_directory(dir_, ec)) return;
        std::vector<std::filesystem::path> shards;
        // The shards are listed before any is moved, so the renames do not disturb the iteration.
        for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec))
            if (is_shard_name(it->path().filename().string()) && is_real_folder(*it))
                shards.push_back(it->path());
        std::filesystem::path cleared;
        for (int i = 0; i < kClearedNameAttempts && cleared.empty(); ++i) {
            std::filesystem::path name = dir_ / fmt::format("{}{}", kClearedPrefix, io::random_suffix());
            // False when the name already exists, in which case another random one is tried. If
            // all attempts fail, cleared stays empty and every shard is emptied in place below.
            if (std::filesystem::create_directory(name, ec) && !ec) cleared = std::move(name);
        }
        std::vector<std::filesystem::path> stay;  // shards that could not be moved
        for (const std::filesystem::path& shard : shards) {
            std::error_code ec2;
            if (!cleared.empty()) std::filesystem::rename(shard, cleared / shard.filename(), ec2);
            if (cleared.empty() || ec2) stay.push_back(shard);
        }
        // A shard that stays in place is emptied of its cache files now, so that none of them is read.
        std::vector<DiskFile> left;
        for (const std::filesystem::path& shard : stay) add_shard_files(shard, left);
        for (const DiskFile& f : left) {
            std::error_code ec2;
            std::filesystem::remove(f.path, ec2);
        }
    }
    Clearing& c = *clearing_;
    {
        // Taken only after the shards have been moved, which the final lookup in Clearing::run
        // depends on. The counters are reset under it, so clearing() never reports the figures of
        // an earlier deletion.
        std::lock_guard lock(c.mutex);
        if (c.running) return;  // the running deletion finds the new folder
        c.running = true;
        c.done = 0;
        c.total = 0;
    }
    // The thread holds its own reference to the shared state, so the deletion can finish after the
    // cache object is destroyed.
    const auto started = base::spawn_guarded_detached(kClearThread, [state = clearing_] { state->run(); });
    if (!started) {
        base::log::record(base::log::Level::Warn, kDiskTarget,
                          "preview cache: deleting the cleared files here: no thread: {}", started.error());
        // Without a thread the same work runs here, and clear() returns only when it is done. The
        // mutex must be free by now, since run() locks it.
        c.run();
    }
}

std::optional<ClearProgress> DiskCache::clearing() const {
    std::lock_guard lock(clearing_->mutex);
    if (!clearing_->running) return std::nullopt;
    // The braces evaluate left to right, so done is read before total and cannot exceed it. The
    // total grows as each cleared folder is scanned, so the fraction done may fall.
    return ClearProgress{clearing_->done.load(), clearing_->total.load()};
}

void DiskCache::wait_for_clearing() const {
    std::unique_lock lock(clearing_->mutex);
    // Returns at once when nothing is running; the condition also covers spurious wake-ups.
    clearing_->idle.wait(lock, [&] { return !clearing_->running; });
}

}  // namespace vm::preview

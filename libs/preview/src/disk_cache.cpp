#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <base/log.hpp>
#include <codecs/encode.hpp>
#include <preview/disk_cache.hpp>
#include <system_error>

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

bool is_shard_name(std::string_view name) {
    return name.size() == 2 && is_lower_hex(name[0]) && is_lower_hex(name[1]);
}

// A small number per thread, in the order threads first write.
std::uint64_t thread_number() {
    static std::atomic<std::uint64_t> next{1};
    thread_local const std::uint64_t n = next.fetch_add(1);
    return n;
}

}  // namespace

bool disk::is_cache_file(std::string_view folder, std::string_view file) {
    if (!is_shard_name(folder)) return false;
    const auto point = file.find('.');
    if (point != kCacheNameDigits) return false;
    if (!std::all_of(file.begin(), file.begin() + kCacheNameDigits, is_lower_hex)) return false;
    if (file.substr(0, 2) != folder) return false;
    const std::string_view ext = file.substr(kCacheNameDigits + 1);
    if (ext == "jpg") return true;
    if (ext.size() > 3 && ext.starts_with("tmp"))
        return std::all_of(ext.begin() + 3, ext.end(), is_ascii_alnum);
    return false;
}

std::optional<std::vector<std::uint8_t>> disk::encode_jpeg(const raster::Image<raster::Rgba8>& image) {
    if (image.width == 0 || image.height == 0 || image.width > kMaxWriteSide || image.height > kMaxWriteSide)
        return std::nullopt;
    auto bytes = codecs::encode_jpeg(codecs::EncodeImage::rgba8(image), kJpegQuality,
                                     codecs::Subsampling::S420, codecs::EncodeMeta{});
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

std::filesystem::path DiskCache::path(const Hash128& key) const {
    const std::string h = key.text();
    return dir_ / h.substr(0, 2) / (h + ".jpg");
}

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
        std::filesystem::remove(file, ec);
        misses_.fetch_add(1);
        return std::nullopt;
    }
    hits_.fetch_add(1);
    // Touch the modification time so that pruning drops the least recently read files first.
    const int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        ::futimens(fd, nullptr);
        ::close(fd);
    }
    return image;
}

void DiskCache::put(const Hash128& key, const raster::Image<raster::Rgba8>& image) {
    const auto bytes = disk::encode_jpeg(image);
    if (!bytes) return;
    const auto file = path(key);
    // The cache's own folder and its shard are made, never the folders above it: a library folder
    // removed while open is not made again for its cache.
    std::error_code ec;
    std::filesystem::create_directory(dir_, ec);
    if (!ec) std::filesystem::create_directory(file.parent_path(), ec);
    if (ec) return;
    (void)size();
    std::filesystem::path temp = file;
    temp.replace_extension(fmt::format("tmpThreadId{}", thread_number()));
    if (io::write_replace(file, temp, *bytes)) return;
    writes_.fetch_add(1);
    bool over = false;
    {
        std::lock_guard lock(size_mutex_);
        known_size_ = known_size_.value_or(0) + bytes->size();
        over = budget_.load() < *known_size_;
    }
    if (over) prune();
}

std::uint64_t DiskCache::size() {
    std::lock_guard lock(size_mutex_);
    if (!known_size_) {
        std::uint64_t total = 0;
        for (const auto& f : scan(dir_)) total += f.length;
        known_size_ = total;
    }
    return *known_size_;
}

std::vector<DiskFile> DiskCache::scan(const std::filesystem::path& folder) {
    std::vector<DiskFile> out;
    std::error_code ec;
    std::filesystem::directory_iterator shards(folder, ec);
    if (ec) return out;
    for (auto shard = shards; shard != std::filesystem::directory_iterator(); shard.increment(ec)) {
        if (ec) break;
        const std::string shard_name = shard->path().filename().string();
        if (!is_shard_name(shard_name)) continue;
        std::error_code ec2;
        std::filesystem::directory_iterator files(shard->path(), ec2);
        if (ec2) continue;
        for (auto f = files; f != std::filesystem::directory_iterator(); f.increment(ec2)) {
            if (ec2) break;
            if (!disk::is_cache_file(shard_name, f->path().filename().string())) continue;
            std::error_code ec3;
            const auto status = f->symlink_status(ec3);
            if (ec3 || !std::filesystem::is_regular_file(status)) continue;
            const auto length = f->file_size(ec3);
            if (ec3) continue;
            auto modified = f->last_write_time(ec3);
            if (ec3) modified = std::chrono::file_clock::from_sys(std::chrono::sys_seconds{});
            out.push_back({f->path(), length, modified});
        }
    }
    return out;
}

void DiskCache::prune() {
    auto files = scan(dir_);
    std::uint64_t total = 0;
    for (const auto& f : files) total += f.length;
    const std::uint64_t target = budget_.load() / 5 * 4;
    std::stable_sort(files.begin(), files.end(),
                     [](const DiskFile& a, const DiskFile& b) { return a.modified < b.modified; });
    for (const auto& f : files) {
        if (total <= target) break;
        std::error_code ec;
        if (std::filesystem::remove(f.path, ec) && !ec) total -= std::min(total, f.length);
    }
    std::lock_guard lock(size_mutex_);
    known_size_ = total;
}

void DiskCache::clear() {
    for (const auto& f : scan(dir_)) {
        std::error_code ec;
        std::filesystem::remove(f.path, ec);
    }
    std::lock_guard lock(size_mutex_);
    known_size_ = 0;
}

}  // namespace vm::preview

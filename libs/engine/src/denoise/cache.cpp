#include <algorithm>
#include <engine/denoise/cache.hpp>
#include <engine/denoise/state.hpp>
#include <engine/session.hpp>
#include <filesystem>
#include <functional>

namespace vm::engine::denoise {

namespace fs = std::filesystem;

namespace {

// Calls `each` with every regular ".vmdn" file of the library's denoise folder and its size.
void for_each_picture(Session& session, const std::function<void(const fs::path&, std::uint64_t)>& each) {
    const auto dir = products_dir(session);
    if (!dir) return;
    std::error_code ec;
    fs::directory_iterator it(*dir, ec);
    if (ec) return;
    const std::string extension = "." + std::string(kProductExtension);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code st;
        if (it->path().extension() != extension || !it->is_regular_file(st)) continue;
        const auto size = it->file_size(st);
        each(it->path(), st ? 0 : size);
    }
}

}  // namespace

CacheUsage cache_usage(Session& session) {
    CacheUsage usage;
    for_each_picture(session, [&](const fs::path&, std::uint64_t size) {
        ++usage.files;
        usage.bytes += size;
    });
    return usage;
}

std::uint64_t cache_limit_bytes(Session& session) {
    const auto gb = state(session).settings.cache_gb.value_or(kDefaultCacheGb);
    return static_cast<std::uint64_t>(std::clamp(gb, kMinCacheGb, kMaxCacheGb)) * kGiB;
}

CacheUsage clear(Session& session) {
    auto& s = state(session);
    if (s.running) s.running->progress->cancel = true;
    s.queue.clear();
    CacheUsage deleted;
    for_each_picture(session, [&](const fs::path& path, std::uint64_t size) {
        std::error_code ec;
        if (!fs::remove(path, ec) || ec) return;
        ++deleted.files;
        deleted.bytes += size;
    });
    s.failures.clear();
    s.rescan = true;
    return deleted;
}

}  // namespace vm::engine::denoise

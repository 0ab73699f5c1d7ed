/*
 * Keeps the folder of denoised pictures and the media cache's index of them in agreement. One
 * directory walk, for_each_picture, feeds the counting, reindexing, evicting and clearing.
 * Reindexing and evicting also make the media cache forget each photo whose entry changed, and
 * raise the state's generation once if anything did.
 */
#include "denoise/cache.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <catalog/model.hpp>
#include <engine/denoise/state.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <models/denoise/settings.hpp>
#include <preview/media_cache.hpp>
#include <set>
#include <vector>

#include "denoise/session_state.hpp"
#include "session/open_library.hpp"

namespace vm::engine::denoise {

namespace fs = std::filesystem;

namespace {

// Unset gives 20 GiB, 0 is lifted to 1 GiB (1,073,741,824 bytes) and 20,000 is cut to 10,000 GiB.
std::uint64_t clamped_limit(std::optional<std::uint32_t> cache_gb) {
    return static_cast<std::uint64_t>(
               std::clamp(cache_gb.value_or(kDefaultCacheGb), kMinCacheGb, kMaxCacheGb)) *
           kGiB;
}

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
        // A file whose size cannot be read is still reported, with size 0.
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
    return clamped_limit(state(session).settings.cache_gb);
}

// Builds the wanted index in `found` first, then applies the differences. Without an active model
// or a library `found` stays empty, so the first loop below removes every entry.
void reindex(Session& session) {
    auto& s = state(session);
    std::map<PhotoId, preview::DenoiseSpec> found;
    if (session.library_on_disk() && s.active) {
        std::vector<std::string> stems;
        for_each_picture(session, [&](const fs::path& path, std::uint64_t) {
            std::string stem = path.stem().string();
            if (base::is_utf8(stem)) stems.push_back(std::move(stem));
        });
        std::ranges::sort(stems);
        if (stems.empty()) {
            s.keys.drop_unheld();
        } else {
            s.keys.each_named(
                s.active->identity, OpenLibrary{session}.dir(), session.catalog(), stems,
                [&](PhotoId id, const std::string& key) {
                    found.insert_or_assign(id, preview::DenoiseSpec{s.keys.path_of(key), key, nullptr});
                });
        }
    }
    auto& media = session.media();
    auto& index = media.denoise();
    bool changed = false;
    for (const PhotoId id : index.ids()) {
        if (found.contains(id)) continue;
        index.remove(id);
        media.forget(id);
        changed = true;
    }
    for (auto& [id, entry] : found) {
        const auto* held = index.spec(id);
        // An entry with the same key is left alone, so the photo is not forgotten by the media
        // cache without need.
        if (held != nullptr && held->key == entry.key) continue;
        index.set(id, std::move(entry));
        media.forget(id);
        changed = true;
    }
    if (changed) ++s.generation;
}

void evict_to(Session& session, std::uint64_t limit, const std::optional<fs::path>& keep) {
    struct Picture {
        fs::path path;
        std::uint64_t size = 0;
        fs::file_time_type modified;
        bool wanted = false;
    };
    if (!products_dir(session)) return;
    std::vector<Picture> pictures;
    std::uint64_t sum = 0;
    for_each_picture(session, [&](const fs::path& path, std::uint64_t size) {
        std::error_code ec;
        pictures.push_back({path, size, fs::last_write_time(path, ec), false});
        sum += size;
    });
    // Leaves before the catalog and the develop settings are consulted, which keeps the common
    // case cheap.
    if (sum <= limit) return;
    auto& media = session.media();
    auto& index = media.denoise();
    std::set<fs::path> wanted;
    for (const PhotoId id : index.ids()) {
        // A picture is wanted when an indexed photo that is still in the catalog has a denoise
        // amount above 0; everything else may go first.
        if (!session.catalog().photo(id) || session.develop_of(id)->denoise_amount() <= 0) continue;
        wanted.insert(fs::path(index.spec(id)->path));
    }
    for (auto& p : pictures) p.wanted = wanted.contains(p.path);
    std::stable_sort(pictures.begin(), pictures.end(), [](const Picture& a, const Picture& b) {
        // false sorts before true, so unwanted pictures lead, each group from oldest to newest.
        // With a limit of 8 GiB and sizes 4, 5 and 3 in that order, removing the first brings the
        // sum from 12 to 8 and the loop stops.
        return std::tie(a.wanted, a.modified) < std::tie(b.wanted, b.modified);
    });
    std::set<fs::path> removed;
    for (const auto& p : pictures) {
        if (sum <= limit) break;
        // The kept picture still counts in `sum`, so the folder can end above the limit.
        if (keep && p.path == *keep) continue;
        std::error_code ec;
        // A file that could not be deleted keeps its share of `sum`, and the next one is tried
        // instead.
        if (!fs::remove(p.path, ec) || ec) continue;
        removed.insert(p.path);
        sum -= std::min(sum, p.size);
    }
    if (removed.empty()) return;
    // Several photos may share one file, so entries are matched by path and all of them go.
    for (const PhotoId id : index.ids()) {
        if (!removed.contains(fs::path(index.spec(id)->path))) continue;
        index.remove(id);
        media.forget(id);
    }
    ++state(session).generation;
}

void evict(Session& session, const std::optional<fs::path>& keep) {
    const auto& dir = state(session).models_dir;
    if (!dir) return;
    evict_to(session, clamped_limit(models::denoise::read_settings(*dir).cache_gb), keep);
}

CacheUsage clear(Session& session) {
    auto& s = state(session);
    // Sets the job's cancel flag and does not wait for the job to end.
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
    s.last_refresh.reset();
    s.rescan = true;
    return deleted;
}

}  // namespace vm::engine::denoise

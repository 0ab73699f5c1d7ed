#include <base/fault.hpp>
#include <base/thread.hpp>
#include <catalog/catalog.hpp>
#include <string>
#include <ui/views/left/album_counts.hpp>
#include <utility>
#include <vector>

namespace vm::ui::left {
namespace {

// What a count thread needs of the catalog: the photo handles (shared, never changed) and the rest of
// the catalog copied, taken on the UI thread and made into a catalog again on the count thread.
struct CatalogParts {
    std::vector<std::pair<catalog::PhotoId, std::shared_ptr<const catalog::Photo>>> photos;
    catalog::Catalog rest;

    static CatalogParts of(const catalog::Catalog& catalog) {
        CatalogParts parts;
        parts.photos.reserve(catalog.photos.size());
        for (const auto& [id, photo] : catalog.photos) parts.photos.emplace_back(id, photo);
        parts.rest.albums = catalog.albums;
        parts.rest.next_photo = catalog.next_photo;
        parts.rest.next_album = catalog.next_album;
        parts.rest.stacks = catalog.stacks;
        parts.rest.next_stack = catalog.next_stack;
        parts.rest.label_names = catalog.label_names;
        parts.rest.browsed = catalog.browsed;
        parts.rest.revision = catalog.revision;
        return parts;
    }

    catalog::Catalog whole() && {
        catalog::Catalog c = std::move(rest);
        for (auto& [id, photo] : photos) c.photos.emplace_hint(c.photos.end(), id, std::move(photo));
        photos.clear();
        return c;
    }
};

}  // namespace

std::uint64_t album_count_work(const catalog::Catalog& catalog) {
    std::uint64_t work = 0;
    for (const auto& [id, album] : catalog.albums)
        work += album.smart ? catalog.photos.size() : album.photos.size();
    return work;
}

std::shared_ptr<const AlbumCounts> album_counts(Memory& memory, const catalog::Catalog& catalog,
                                                std::string_view now, std::function<void()> repaint,
                                                const Spawn& spawn, std::uint64_t inline_work) {
    AlbumCountsJob& job = memory.get_or_default<AlbumCountsJob>(kAlbumCountsJobKey);
    const AlbumCountsKey key = album_counts_key(catalog, now);
    std::shared_ptr<AlbumCountsJob::Slot> slot = job.slot;
    {
        const std::lock_guard lock(slot->mutex);
        if (slot->running || job.key == key.key) return slot->done;
        if (album_count_work(catalog) <= inline_work) {
            slot->done = std::make_shared<const AlbumCounts>(count_albums(catalog, now, key.timed));
            job.key = key.key;
            return slot->done;
        }
        slot->running = true;
    }
    job.key = key.key;
    const bool started = spawn([slot, parts = std::make_shared<CatalogParts>(CatalogParts::of(catalog)),
                                now = std::string(now), timed = key.timed, repaint = std::move(repaint)] {
        base::set_thread_name("vm-album-count");
        // A fault keeps the last counts; the flag is cleared either way so that the next count starts.
        auto counts = base::catch_fault([&] {
            const catalog::Catalog copy = std::move(*parts).whole();
            return std::make_shared<const AlbumCounts>(count_albums(copy, now, timed));
        });
        {
            const std::lock_guard lock(slot->mutex);
            if (counts) slot->done = std::move(*counts);
            slot->running = false;
        }
        if (repaint) repaint();
    });
    const std::lock_guard lock(slot->mutex);
    if (!started) {
        slot->running = false;
        job.key.reset();
    }
    return slot->done;
}

}  // namespace vm::ui::left

/*
 * Answers a caller that asks again and again for album counts: it returns at once from a shared
 * slot and recounts when the key made from catalog and time changes. Small counts run inside the
 * call, larger ones on a spawned task working on a handed-off catalog. The slot's mutex guards the
 * result and the running flag; job.key belongs to the calling side alone.
 */
#include <base/fault.hpp>
#include <base/thread.hpp>
#include <catalog/catalog.hpp>
#include <catalog/handoff.hpp>
#include <string>
#include <ui/views/left/album_counts.hpp>
#include <utility>
#include <vector>

namespace vm::ui::views::left {

std::uint64_t album_count_work(const catalog::Catalog& catalog) {
    std::uint64_t work = 0;
    // A smart album weighs as much as the whole catalog, a plain one only its own photos: two
    // smart albums over 1,000 photos and a plain one of 30 give 2,030.
    for (const auto& [id, album] : catalog.albums)
        work += album.smart ? catalog.photos.size() : album.photos.size();
    return work;
}

std::shared_ptr<const shell::AlbumCounts> album_counts(kit::Memory& memory, const catalog::Catalog& catalog,
                                                       std::string_view now, std::function<void()> repaint,
                                                       const kit::Spawn& spawn, std::uint64_t inline_work) {
    AlbumCountsJob& job = memory.get_or_default<AlbumCountsJob>(kAlbumCountsJobKey);
    const shell::AlbumCountsKey key = shell::album_counts_key(catalog, now);
    std::shared_ptr<AlbumCountsJob::Slot> slot = job.slot;
    {
        const std::lock_guard lock(slot->mutex);
        // A running count holds back a second one even when the key has changed; the next call
        // after it ends sees the mismatch and counts again.
        if (slot->running || job.key == key.key) return slot->done;
        if (album_count_work(catalog) <= inline_work) {
            slot->done =
                std::make_shared<const shell::AlbumCounts>(shell::count_albums(catalog, now, key.timed));
            job.key = key.key;
            return slot->done;
        }
        // Raised before the spawn, or a fast task could clear the flag before it was ever set.
        slot->running = true;
    }
    job.key = key.key;
    const bool started =
        spawn([slot, parts = std::make_shared<catalog::CatalogHandoff>(catalog::CatalogHandoff::of(catalog)),
               now = std::string(now), timed = key.timed, repaint = std::move(repaint)] {
            base::set_thread_name("vm-album-count");
            // A fault keeps the last counts; the flag is cleared either way so that the next count starts.
            auto counts = base::catch_fault([&] {
                const catalog::HandedCatalog handed = std::move(*parts).in_place();
                return std::make_shared<const shell::AlbumCounts>(shell::count_albums(handed, now, timed));
            });
            {
                const std::lock_guard lock(slot->mutex);
                if (counts) slot->done = std::move(*counts);
                slot->running = false;
            }
            if (repaint) repaint();
        });
    const std::lock_guard lock(slot->mutex);
    // No task will clear the flag, so it is cleared here, and dropping the key makes the next call
    // try again.
    if (!started) {
        slot->running = false;
        job.key.reset();
    }
    return slot->done;
}

}  // namespace vm::ui::views::left

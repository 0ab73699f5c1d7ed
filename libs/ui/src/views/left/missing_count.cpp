/*
 * Counts the catalog's files that cannot be reached, on a thread of its own so that the caller
 * does not wait for the disk. missing_count returns the last finished count at once and starts a
 * new one when the interval has passed or the catalog's revision has changed. The job is kept in
 * the toolkit memory; the thread gets its own copies of the pointers to the path list, the count
 * and the running flag.
 */
#include <base/fault.hpp>
#include <base/thread.hpp>
#include <catalog/catalog.hpp>
#include <catalog/handoff.hpp>
#include <engine/commands/files/missing.hpp>
#include <filesystem>
#include <memory>
#include <system_error>
#include <ui/views/left/missing_count.hpp>
#include <utility>
#include <vector>

namespace vm::ui::views::left {

std::uint64_t count_missing(const std::vector<std::string>& paths) {
    std::uint64_t missing = 0;
    for (const auto& path : paths) {
        std::error_code ec;
        (void)std::filesystem::status(path, ec);  // follows links
        // An error of any kind counts, so a file in a folder that may not be entered is included.
        if (ec) ++missing;
    }
    return missing;
}

std::uint64_t missing_count(kit::Memory& memory, const catalog::Catalog& catalog, double now,
                            std::function<void()> repaint, const kit::Spawn& spawn) {
    MissingJob& job = memory.get_or_default<MissingJob>(kMissingJobKey);
    const bool due = now - job.started >= kMissingInterval || job.stamp != catalog.revision;
    // A change made during a count is not lost: stamp still holds the older revision, so the first
    // call after the count ends is due at once.
    if (!job.running->load() && due) {
        const std::uint64_t revision = catalog.revision;
        // The paths of an unchanged catalog are asked for again; after a change the catalog is handed
        // off here and the count thread gathers the paths.
        std::shared_ptr<const std::vector<std::string>> known;
        {
            const std::lock_guard lock(job.paths->mutex);
            if (job.paths->revision == revision) known = job.paths->list;
        }
        std::shared_ptr<catalog::CatalogHandoff> handoff;
        if (!known) handoff = std::make_shared<catalog::CatalogHandoff>(catalog::CatalogHandoff::of(catalog));
        // Set before the thread starts, because the thread clears it; set afterwards, a quick
        // count could leave it on for good.
        job.running->store(true);
        job.started = now;
        job.stamp = revision;
        const bool started = spawn([known, handoff, revision, paths = job.paths, count = job.count,
                                    running = job.running, repaint = std::move(repaint)] {
            base::set_thread_name("vm-missing");
            // A fault keeps the last count; the flag is cleared either way so that the next count starts.
            if (auto n = base::catch_fault([&] {
                    std::shared_ptr<const std::vector<std::string>> list = known;
                    if (!list) {
                        const catalog::Catalog copy = std::move(*handoff).whole();
                        list = std::make_shared<const std::vector<std::string>>(
                            engine::cmd::missing::candidates(copy));
                        // List and revision change under one lock, so a reader cannot pair the new
                        // revision with the old list. The lock is released before the files are
                        // checked.
                        const std::lock_guard lock(paths->mutex);
                        paths->list = list;
                        paths->revision = revision;
                    }
                    return count_missing(*list);
                }))
                count->store(*n);
            running->store(false);
            if (repaint) repaint();
        });
        // With no thread to clear the flag, it is cleared here. The largest value stands for no
        // revision, so the next call tries again without waiting for the interval.
        if (!started) {
            job.running->store(false);
            job.stamp = std::numeric_limits<std::uint64_t>::max();
        }
    }
    return job.count->load();
}

}  // namespace vm::ui::views::left

#pragma once
// How many photos of the library have lost their file: counted on a background thread ("vm-missing")
// every 5 seconds and whenever the catalog changes, one count at a time; the sidebar shows the last
// finished count.

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <ui/kit/fs_cached.hpp>
#include <ui/kit/memory.hpp>
#include <vector>

namespace vm::catalog {
class Catalog;
}

namespace vm::ui::views::left {

inline constexpr double kMissingInterval = 5.0;  // seconds between the starts of two counts
inline constexpr std::uint64_t kMissingJobKey = kit::memory_key("missing-count");

// The count job kept in the GUI context's memory. The counter, the flag and the paths are shared with
// the count thread; the rest belongs to the UI thread.
struct MissingJob {
    // The recorded paths the last count gathered, for the catalog revision they were gathered at: a count
    // of an unchanged catalog asks for the same files again without taking the catalog's photos.
    struct Paths {
        std::mutex mutex;
        std::shared_ptr<const std::vector<std::string>> list;
        std::uint64_t revision = std::numeric_limits<std::uint64_t>::max();
    };
    std::shared_ptr<std::atomic<std::uint64_t>> count = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Paths> paths = std::make_shared<Paths>();
    double started = std::numeric_limits<double>::lowest();
    std::uint64_t stamp = std::numeric_limits<std::uint64_t>::max();
};

// The number of `paths` whose file metadata cannot be read (links followed).
std::uint64_t count_missing(const std::vector<std::string>& paths);

// The last finished count; starts a new count at input time `now` (seconds) when none runs and either
// 5 seconds passed since the last start or the catalog's revision moved. A count that ends in a fault
// keeps the previous number; a thread that cannot be started is tried again on the next due frame.
std::uint64_t missing_count(kit::Memory& memory, const catalog::Catalog& catalog, double now,
                            std::function<void()> repaint, const kit::Spawn& spawn = kit::spawn_thread);

}  // namespace vm::ui::views::left

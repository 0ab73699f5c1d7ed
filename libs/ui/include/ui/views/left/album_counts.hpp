#pragma once
// The photo counts of the sidebar's album rows, made away from the UI thread: when the catalog changes
// (or the minute, while a smart album's rules depend on the current time) the counts are made again on
// a background thread ("vm-album-count", at a lowered priority) from a copy of the catalog taken on
// the UI thread, and the rows show the last finished counts meanwhile. A catalog small enough to count
// within a frame is counted at once.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <ui/kit/fs_cached.hpp>
#include <ui/kit/memory.hpp>
#include <ui/shell/caches.hpp>

namespace vm::catalog {
class Catalog;
}

namespace vm::ui::views::left {

inline constexpr std::uint64_t kAlbumCountsJobKey = kit::memory_key("album-counts");
// The most photo tests (photos times smart albums, plus the entries of the plain albums) counted at
// once on the UI thread: a few milliseconds.
inline constexpr std::uint64_t kInlineCountWork = 50'000;

// The count job kept in the GUI context's memory. The slot is shared with the count thread under its
// mutex; the key belongs to the UI thread.
struct AlbumCountsJob {
    struct Slot {
        std::mutex mutex;
        std::shared_ptr<const shell::AlbumCounts> done;  // the last finished counts
        bool running = false;
    };
    std::shared_ptr<Slot> slot = std::make_shared<Slot>();
    std::optional<std::uint64_t> key;  // what the running or last started count was made for
};

// The photo tests a count of every album of `catalog` makes.
std::uint64_t album_count_work(const catalog::Catalog& catalog);

// The last finished counts (null before the first is in). Starts a count at the clock time `now` when
// none runs and the catalog's counts key moved since the last count started: at once when its work is
// at most `inline_work`, else on its own thread, which calls `repaint` when the counts are in. A count
// that ends in a fault keeps the previous counts; a thread that cannot be started is tried again on the
// next frame.
std::shared_ptr<const shell::AlbumCounts> album_counts(kit::Memory& memory, const catalog::Catalog& catalog,
                                                       std::string_view now, std::function<void()> repaint,
                                                       const kit::Spawn& spawn = kit::spawn_background_thread,
                                                       std::uint64_t inline_work = kInlineCountWork);

}  // namespace vm::ui::views::left

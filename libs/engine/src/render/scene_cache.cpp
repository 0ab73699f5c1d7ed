/*
 * Paints demo scenes on request and keeps the pictures, so that callers who want the same scene at
 * the same size share one painting. get() finds or adds an entry under the lock, paints with the
 * lock released, then takes it again to drop the pictures used longest ago. scene_pixels() does
 * this with one cache for the whole process and the current memory budget.
 */
#include <algorithm>
#include <atomic>
#include <base/cast.hpp>
#include <engine/render/demo.hpp>
#include <preview/memory.hpp>
#include <raster/isolated.hpp>

namespace vm::engine::demo {

namespace {

constexpr std::uint64_t kBytesPerPixel = 12;

// Whatever changes the painted picture must be a field here, or two different scenes would share
// an entry.
struct Key {
    std::uint32_t seed = 0, width = 0, height = 0;
    std::uint8_t kind = 0;
    std::size_t long_edge = 0;
    friend bool operator==(const Key&, const Key&) = default;
};

Key key_of(const scenes::Scene& scene, std::size_t long_edge) {
    return {scene.seed, scene.width, scene.height, scene.kind, long_edge};
}

}  // namespace

// A once-initialised cell: one caller paints, the others wait in call_once. `ready` is set after the
// image is stored, so the trimming under the lock reads the image only once it is complete.
struct Cell {
    std::once_flag once;
    SharedImage image;
    std::atomic<bool> ready{false};
};

struct SceneCache::Entry {
    Key key;
    std::uint64_t last_use = 0;
    std::shared_ptr<Cell> cell;
};

SceneCache::SceneCache() = default;
SceneCache::~SceneCache() = default;

// The caller shares ownership of the picture, so it stays valid after its entry is dropped.
SharedImage SceneCache::get(const scenes::Scene& scene, std::size_t long_edge, std::uint64_t budget) {
    const Key key = key_of(scene, long_edge);
    std::shared_ptr<Cell> cell;
    {
        std::lock_guard lock(mutex_);
        ++clock_;
        for (Entry& e : entries_)
            if (e.key == key) {
                e.last_use = clock_;
                cell = e.cell;
                break;
            }
        if (!cell) {
            cell = std::make_shared<Cell>();
            entries_.push_back(Entry{key, clock_, cell});
        }
    }

    // mutex_ is free while painting, so other scenes can be served meanwhile. If the painting
    // throws, call_once leaves the flag unset and the next caller tries again.
    std::call_once(cell->once, [&] {
        {
            std::lock_guard lock(mutex_);
            ++paints_;
        }
        // Isolated: while this thread waits for the painting's rows it must not take up another
        // request, which could wait for this very cell (held here) or for one whose painter waits here.
        cell->image = std::make_shared<const raster::Image<raster::RgbF>>(
            raster::isolated([&] { return scene.render_fit(long_edge); }));
        cell->ready.store(true, std::memory_order_release);
    });
    SharedImage image = cell->image;

    std::lock_guard lock(mutex_);
    const auto bytes_of = [](const Entry& e) -> std::uint64_t {
        if (!e.cell->ready.load(std::memory_order_acquire)) return 0;
        return base::saturating_mul(e.cell->image->pixels.size(), kBytesPerPixel);
    };
    std::uint64_t total = 0;
    for (const Entry& e : entries_) total = base::saturating_add(total, bytes_of(e));
    // With a budget of 1000 the limit is 500: pictures of 300, 150 and 100 make 550, and dropping
    // the oldest, the 300, leaves 250. Unfinished entries count as 0 and are passed over. A
    // picture above the limit by itself is dropped too, though its caller still gets it.
    while (total > budget / 2) {
        std::size_t oldest = entries_.size();
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].cell->ready.load(std::memory_order_acquire) &&
                (oldest == entries_.size() || entries_[i].last_use < entries_[oldest].last_use))
                oldest = i;
        if (oldest == entries_.size()) break;
        total -= std::min(total, bytes_of(entries_[oldest]));
        // The last entry fills the gap; order in the list carries no meaning, as age is kept in
        // last_use.
        entries_[oldest] = std::move(entries_.back());
        entries_.pop_back();
    }
    return image;
}

std::uint64_t SceneCache::paints() const {
    std::lock_guard lock(mutex_);
    return paints_;
}

std::size_t SceneCache::entries() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// Answers false while the picture is still being painted, and does not renew the entry's age.
bool SceneCache::holds(const scenes::Scene& scene, std::size_t long_edge) const {
    const Key key = key_of(scene, long_edge);
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_)
        if (e.key == key) return e.cell->ready.load(std::memory_order_acquire);
    return false;
}

SceneCache& scene_cache() {
    static SceneCache cache;
    return cache;
}

SharedImage scene_pixels(const scenes::Scene& scene, std::uint64_t long_edge) {
    return scene_cache().get(scene, static_cast<std::size_t>(long_edge), preview::memory::budget());
}

}  // namespace vm::engine::demo

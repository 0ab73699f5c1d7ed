#pragma once
// The demo library: one catalog photo per demo scene, with synthetic metadata, ratings, flags, a few
// edited develop settings and a folder of albums; and the process-wide cache of painted scenes that
// gives a demo photo its pixels.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <raster/image.hpp>
#include <scenes/scene.hpp>
#include <vector>

namespace vm::engine {

class Session;

namespace demo {

using SharedImage = std::shared_ptr<const raster::Image<raster::RgbF>>;

// Fills the session's catalog with the 24 demo photos and their 7 albums, applied to the catalog
// directly: no undo step, nothing queued for the journal; a refused operation is skipped. The first
// visible photo, if any, becomes the selection and the active photo.
void load(Session& session);

// Painted scenes, one entry per (seed, width, height, kind, long edge). The lock guards the list and
// the clock only: painting happens outside it, once per key (concurrent callers for a key wait for
// that painting). After each request the painted entries are trimmed, least recently used first,
// until their pixels (12 bytes each) take at most half of the budget; a caller keeps its image even
// when its entry is dropped.
class SceneCache {
  public:
    SceneCache();
    ~SceneCache();
    SceneCache(const SceneCache&) = delete;
    SceneCache& operator=(const SceneCache&) = delete;

    SharedImage get(const scenes::Scene& scene, std::size_t long_edge, std::uint64_t budget);

    // How many paintings this cache started, and how many entries it holds (painted or not).
    std::uint64_t paints() const;
    std::size_t entries() const;
    // Whether a painted image for the key is held.
    bool holds(const scenes::Scene& scene, std::size_t long_edge) const;

  private:
    struct Entry;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t clock_ = 0;
    std::uint64_t paints_ = 0;
};

// The process-wide cache, created empty on first use.
SceneCache& scene_cache();

// The scene painted with its long edge at `long_edge`, shared through the process-wide cache under
// half of the memory budget.
SharedImage scene_pixels(const scenes::Scene& scene, std::uint64_t long_edge);

}  // namespace demo
}  // namespace vm::engine

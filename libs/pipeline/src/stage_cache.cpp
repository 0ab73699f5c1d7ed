/*
 * Keeps the images and planes of earlier pipeline runs, found by source image and geometry key,
 * plus a small list of airlight values. Entries share ownership of their images, while airlight
 * records refer to the source weakly and do not keep it alive. One mutex guards both lists and the
 * hit counter; the extension object has its own. Methods that discard entries let them be
 * destroyed after unlocking, so freeing large images does not block other threads.
 */
#include <pipeline/stage_cache.hpp>
#include <set>

namespace vm::pipeline {

// Sources match by pointer, not by content. The returned copy keeps its images alive even if the
// entry is evicted meanwhile.
std::optional<CacheEntry> StageCache::lookup(const RgbPtr& source, std::uint64_t geometry_key) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
        if (e.geometry_key == geometry_key && e.source == source) return e;
    return std::nullopt;
}

std::optional<RgbPtr> StageCache::finite_of(const RgbPtr& source) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
        if (e.source == source) return e.finite;
    return std::nullopt;
}

void StageCache::insert(CacheEntry entry) {
    // Declared before the lock, hence destroyed after it is released.
    std::vector<CacheEntry> dropped;
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->source == entry.source && it->geometry_key == entry.geometry_key) {
            dropped.push_back(std::move(*it));
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    entries_.push_back(std::move(entry));
    // Evicts the oldest insertion first; lookup() does not refresh an entry's position.
    while (entries_.size() > capacity_) {
        dropped.push_back(std::move(entries_.front()));
        entries_.erase(entries_.begin());
    }
}

std::uint64_t StageCache::bytes() const {
    std::lock_guard lock(mutex_);
    std::set<const void*> seen;
    std::uint64_t total = 0;
    // Images shared between entries or fields count once, by address. A pixel takes 12 bytes for
    // three floats or 4 for one.
    const auto add = [&](const auto& ptr, std::uint64_t per_pixel) {
        if (ptr && seen.insert(ptr.get()).second) total += ptr->width * ptr->height * per_pixel;
    };
    for (const auto& e : entries_) {
        add(e.sampled, 12);
        add(e.finite, 12);
        add(e.lin, 12);
        add(e.planes.base.plane, 4);
        add(e.planes.clarity.plane, 4);
        add(e.planes.texture.plane, 4);
        add(e.planes.dark.plane, 4);
        add(e.planes.log_l, 4);
        for (const auto& m : e.planes.masks) add(m.alpha, 4);
    }
    return total;
}

std::optional<float> StageCache::airlight(const RgbPtr& source, std::uint64_t key) const {
    std::lock_guard lock(mutex_);
    for (const auto& a : airlights_) {
        // Neither ordering before the other means the same control block. This works for expired
        // weak pointers too, and a new image at a reused address cannot match.
        const bool same = !a.source.owner_before(source) && !source.owner_before(a.source);
        if (same && a.key == key && !a.source.expired()) {
            ++airlight_hits_;
            return a.value;
        }
    }
    return std::nullopt;
}

void StageCache::keep_airlight(const RgbPtr& source, std::uint64_t key, float value) {
    std::lock_guard lock(mutex_);
    std::erase_if(airlights_, [](const Airlight& a) { return a.source.expired(); });
    airlights_.push_back(Airlight{source, key, value});
    if (airlights_.size() > kAirlights) airlights_.erase(airlights_.begin());
}

std::uint64_t StageCache::airlight_hits() const {
    std::lock_guard lock(mutex_);
    return airlight_hits_;
}

void StageCache::clear() {
    std::vector<CacheEntry> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(entries_);
        airlights_.clear();
    }
    dropped.clear();
    // Declared ahead of the lock so the extension object is released after unlocking. The first
    // mutex is already free here, so the two are not held together.
    std::shared_ptr<void> ext;
    std::lock_guard lock(ext_mutex_);
    ext.swap(ext_);
}

std::size_t StageCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace vm::pipeline

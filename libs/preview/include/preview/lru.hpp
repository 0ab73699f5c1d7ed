#pragma once
// The least-recently-used map with byte accounting, and the process-wide recency counter.
//
// Every cache that orders by recency (the preview cache's memory tier, the media cache's three tiers) and
// the request stamps of render jobs take their ticks from `next_tick`, so recency compares across caches.
// An `Lru` has no lock of its own: its owner serialises access.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

namespace vm::preview {

// Takes the next value of the process-wide tick counter: the first tick taken is 1; values are unique and
// increasing across all threads.
std::uint64_t next_tick();

template <class K, class V, class Hash = std::hash<K>>
class Lru {
  public:
    explicit Lru(std::size_t limit) : limit_(limit) {}

    // The value, made the most recent; none when absent.
    V* get(const K& key) {
        auto it = map_.find(key);
        if (it == map_.end()) return nullptr;
        order_.erase(it->second.tick);
        it->second.tick = next_tick();
        order_.emplace(it->second.tick, key);
        return &it->second.value;
    }

    // Looks without changing recency.
    const V* peek(const K& key) const {
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : &it->second.value;
    }
    bool contains(const K& key) const { return map_.contains(key); }

    // Stores the value as the most recent, replacing an entry of the same key, then evicts the least
    // recently used entries while the bytes exceed the limit and more than one entry is held.
    void insert(const K& key, V value, std::size_t bytes) {
        drop(key);
        const std::uint64_t tick = next_tick();
        order_.emplace(tick, key);
        map_.insert_or_assign(key, Entry{std::move(value), bytes, tick});
        used_ += bytes;
        while (used_ > limit_ && map_.size() > 1) pop_oldest();
    }

    std::optional<V> remove(const K& key) {
        auto it = map_.find(key);
        if (it == map_.end()) return std::nullopt;
        std::optional<V> value(std::in_place, std::move(it->second.value));
        order_.erase(it->second.tick);
        used_ -= it->second.bytes;
        map_.erase(it);
        return value;
    }

    // Drops the least recently used entry, also the last one; the bytes it freed, none when empty.
    std::optional<std::size_t> pop_oldest() {
        if (order_.empty()) return std::nullopt;
        const auto first = order_.begin();
        const auto it = map_.find(first->second);
        const std::size_t bytes = it->second.bytes;
        used_ -= bytes;
        map_.erase(it);
        order_.erase(first);
        return bytes;
    }

    std::optional<std::uint64_t> oldest_tick() const {
        if (order_.empty()) return std::nullopt;
        return order_.begin()->first;
    }

    void clear() {
        map_.clear();
        order_.clear();
        used_ = 0;
    }

    std::size_t size() const { return map_.size(); }
    std::size_t used() const { return used_; }
    std::size_t limit() const { return limit_; }
    // Sets the limit without evicting; the next insert applies it.
    void set_limit(std::size_t limit) { limit_ = limit; }

  private:
    struct Entry {
        V value;
        std::size_t bytes = 0;
        std::uint64_t tick = 0;
    };

    void drop(const K& key) {
        auto it = map_.find(key);
        if (it == map_.end()) return;
        order_.erase(it->second.tick);
        used_ -= it->second.bytes;
        map_.erase(it);
    }

    std::unordered_map<K, Entry, Hash> map_;
    std::map<std::uint64_t, K> order_;
    std::size_t used_ = 0;
    std::size_t limit_ = 0;
};

}  // namespace vm::preview

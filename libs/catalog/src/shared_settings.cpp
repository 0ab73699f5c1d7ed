#include "shared_settings.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <catalog/journal.hpp>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vm::catalog::detail {
namespace {

// Threads keeping different texts rarely wait for one another's lock: with a thread per processor
// beside as many busy programs, a thread preempted while it holds a shard's lock stops every thread
// that comes to the same shard until it runs again, so there are many more shards than threads.
constexpr std::size_t kSettingsShards = 256;

thread_local SharedSettings::Use* t_settings_in_use = nullptr;

}  // namespace

// The kept texts by their CRC-32, taken once for the shard and the map: a settings text runs to a few
// kilobytes, and the checksum's carry-less multiply goes through it several times faster than the
// standard string hash. Texts that differ in a few bytes (two steps of one photo's history) always get
// different values; texts of one value are kept in the order they came. Their bytes lie in pages of the
// snapshot read long before (which the reading may have given back to the system), so they are
// compared outside the lock, as is every allocation: the lock is held only to look up and to link.
struct SharedSettings::Shards {
    using Kept = std::unordered_map<std::uint32_t, std::vector<Known>>;
    struct Shard {
        std::mutex lock;
        Kept kept;
    };
    std::array<Shard, kSettingsShards> shard;
};

SharedSettings::SharedSettings() : shards_(std::make_unique<Shards>()) {}
// A large snapshot leaves tens of thousands of texts, each holding a handle whose count lies in a
// record of its own: the shards are let go side by side on the data-parallel pool.
SharedSettings::~SharedSettings() {
    tbb::parallel_for(std::size_t{0}, kSettingsShards,
                      [this](std::size_t k) { shards_->shard[k].kept.clear(); });
}

SharedSettings::Use::Use(SharedSettings& shared, RecordArena* arena) noexcept
    : shared_(shared), arena_(arena), previous_(t_settings_in_use) {
    t_settings_in_use = this;
}

SharedSettings::Use::~Use() {
    t_settings_in_use = previous_;
}

SharedSettings::Use* SharedSettings::in_use() noexcept {
    return t_settings_in_use;
}

SettingsHandle SharedSettings::Use::remember(Known read) {
    Known kept = shared_.keep(std::move(read));
    SettingsHandle handle = kept.handle;
    for (std::size_t k = kRecent - 1; k > kNewPlace; --k) recent_[k] = std::move(recent_[k - 1]);
    recent_[kNewPlace] = std::move(kept);
    return handle;
}

SharedSettings::Known SharedSettings::keep(Known read) {
    const std::uint32_t crc = journal::crc32(read.text);
    auto& s = shards_->shard[crc % kSettingsShards];
    // The texts of this checksum and length not compared yet, copied under the lock, with their places.
    std::vector<std::pair<std::size_t, Known>> same;
    std::size_t looked_at = 0;  // texts of this checksum looked at so far, in their order
    Shards::Kept::node_type node;
    for (;;) {
        bool make_node = false;
        {
            const std::lock_guard lock(s.lock);
            const auto at = s.kept.find(crc);
            const std::size_t count = at == s.kept.end() ? 0 : at->second.size();
            if (looked_at == count) {
                // None equal, and none kept since they were looked at: this text is kept.
                if (at != s.kept.end()) {
                    at->second.push_back(read);  // one checksum of two texts: rare enough to allocate here
                    return read;
                }
                if (!node.empty()) {
                    s.kept.insert(std::move(node));
                    return read;
                }
                make_node = true;
            } else {
                for (std::size_t k = looked_at; k < count; ++k)
                    if (at->second[k].text.size() == read.text.size()) same.emplace_back(k, at->second[k]);
                looked_at = count;
            }
        }
        if (make_node) {
            // The entry of a checksum met first, made without the lock; it is looked up again.
            Shards::Kept made;
            made.try_emplace(crc, std::vector<Known>{read});
            node = made.extract(made.begin());
            continue;
        }
        for (const auto& [k, known] : same) {
            if (known.text != read.text) continue;
            if (read.depth >= known.depth) return known;
            // A text kept first at fewer levels left compares only where that many are left.
            const std::lock_guard lock(s.lock);
            Known& kept = s.kept.find(crc)->second[k];
            kept.depth = std::min(kept.depth, read.depth);
            return kept;
        }
        same.clear();
    }
}

}  // namespace vm::catalog::detail

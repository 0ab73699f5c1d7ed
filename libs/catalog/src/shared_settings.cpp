#include "shared_settings.hpp"

#include <tbb/parallel_for.h>

#include <catalog/journal.hpp>
#include <mutex>
#include <unordered_map>

namespace vm::catalog::detail {
namespace {

// Threads keeping different texts rarely wait for one another's lock.
constexpr std::size_t kSettingsShards = 16;

thread_local SharedSettings::Use* t_settings_in_use = nullptr;

// A kept text with its CRC-32, taken once for the shard and the map: a settings text runs to a few
// kilobytes, and the checksum's carry-less multiply goes through it several times faster than the
// standard string hash. Texts that differ in a few bytes (two steps of one photo's history) always
// get different values. Keys are compared by checksum before their bytes: a bucket's other texts
// mostly have the same length, and their bytes lie in pages of the snapshot read long before (which
// the reading may have given back to the system).
struct KeptText {
    std::string_view text;
    std::uint32_t crc = 0;
    bool operator==(const KeptText& o) const noexcept { return crc == o.crc && text == o.text; }
};
struct KeptTextHash {
    std::size_t operator()(const KeptText& k) const noexcept { return k.crc; }
};

}  // namespace

struct SharedSettings::Shards {
    struct Shard {
        std::mutex lock;
        std::unordered_map<KeptText, Known, KeptTextHash> kept;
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
    const KeptText key{read.text, journal::crc32(read.text)};
    auto& s = shards_->shard[key.crc % kSettingsShards];
    const std::lock_guard lock(s.lock);
    auto [it, added] = s.kept.try_emplace(key, read);
    // A text kept first at fewer levels left compares only where that many are left.
    if (!added && read.depth < it->second.depth) it->second.depth = read.depth;
    return it->second;
}

}  // namespace vm::catalog::detail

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

// The CRC-32 of the text: a settings text runs to a few kilobytes, and the checksum's carry-less
// multiply goes through it several times faster than the standard string hash. Texts that differ in
// a few bytes (two steps of one photo's history) always get different values.
struct SettingsTextHash {
    std::size_t operator()(std::string_view text) const noexcept { return journal::crc32(text); }
};

}  // namespace

struct SharedSettings::Shards {
    struct Shard {
        std::mutex lock;
        std::unordered_map<std::string_view, Known, SettingsTextHash> kept;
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
    auto& s = shards_->shard[SettingsTextHash{}(read.text) % kSettingsShards];
    const std::lock_guard lock(s.lock);
    auto [it, added] = s.kept.try_emplace(read.text, read);
    // A text kept first at fewer levels left compares only where that many are left.
    if (!added && read.depth < it->second.depth) it->second.depth = read.depth;
    return it->second;
}

}  // namespace vm::catalog::detail

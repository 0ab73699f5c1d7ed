#include "shared_settings.hpp"

#include <functional>
#include <mutex>
#include <unordered_map>

namespace vm::catalog::detail {
namespace {

// Threads keeping different texts rarely wait for one another's lock.
constexpr std::size_t kSettingsShards = 16;

thread_local SharedSettings::Use* t_settings_in_use = nullptr;

struct SettingsTextHash {
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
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
SharedSettings::~SharedSettings() = default;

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

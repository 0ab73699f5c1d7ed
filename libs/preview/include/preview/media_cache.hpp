#pragma once
// Decoded photo sources kept in memory at three size tiers under one byte budget shared with the memory
// tier of the preview cache, and what the rest of the render side needs to reach pixels: the file hooks,
// the smart-preview folder, the availability of originals, the shared `PreviewCache`, the index of photos
// with a denoised picture on disk, and a memo of settings hashes.
//
// Tier 0 (long edge 512) is an `Lru`; tier 1 (2560) a short list of at most `medium_cap` entries (0 means 4);
// tier 2 (no limit) one slot. All recency ticks come from `next_tick`, so `enforce_budget` evicts the
// oldest item across the three tiers and the preview cache's pictures; the most recent tier-1 entry is
// never evicted by it.
//
// The media cache belongs to one thread (the UI thread); what it shares with workers is immutable
// (pictures, hooks) or carries its own lock (the preview cache).
#include <catalog/ids.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <preview/decoded_source.hpp>
#include <preview/denoised_picture.hpp>
#include <preview/fs_hooks.hpp>
#include <preview/lru.hpp>
#include <preview/preview_cache.hpp>
#include <preview/source.hpp>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vm::catalog {
struct Photo;
struct Source;
}  // namespace vm::catalog
namespace vm::develop {
struct DevelopSettings;
}

namespace vm::preview {

using catalog::PhotoId;

// The byte limits that follow from the process memory budget B.
struct CacheBudgets {
    std::size_t sources = 0;   // decoded sources of all tiers plus the preview cache's memory: B ÷ 2
    std::size_t small = 0;     // tier 0: min(B ÷ 2, 384 MiB)
    std::size_t previews = 0;  // the preview cache's memory tier: min(B ÷ 8, 128 MiB)
    static CacheBudgets from(std::uint64_t memory_budget);
    friend bool operator==(const CacheBudgets&, const CacheBudgets&) = default;
};

// Memo of settings hashes per photo, keyed by the identity of the shared settings object (a weak
// reference, which keeps that identity from being reused); at most 1024 photos, first in first out.
// The hash is `DevelopSettings::hash64` unless another function of the settings is given.
class SettingsHashes {
  public:
    static constexpr std::size_t kCapacity = 1024;
    using HashOf = std::uint64_t (*)(const develop::DevelopSettings&);
    SettingsHashes() = default;
    explicit SettingsHashes(HashOf hash_of) : hash_of_(hash_of) {}
    std::uint64_t get(PhotoId photo, const std::shared_ptr<const develop::DevelopSettings>& settings);
    // Keeps `hash`, worked out elsewhere with this memo's hash function, as the photo's entry: the next
    // `get` of the same settings object answers it without hashing.
    void remember(PhotoId photo, const std::shared_ptr<const develop::DevelopSettings>& settings,
                  std::uint64_t hash);
    std::size_t size() const { return entries_.size(); }
    bool contains(PhotoId photo) const { return entries_.contains(photo); }

  private:
    struct Entry {
        std::weak_ptr<const develop::DevelopSettings> settings;
        std::uint64_t hash = 0;
    };
    HashOf hash_of_ = nullptr;
    std::unordered_map<PhotoId, Entry> entries_;
    std::deque<PhotoId> order_;
};

class DenoiseIndex {
  public:
    std::vector<PhotoId> ids() const;
    std::size_t size() const { return specs_.size(); }
    const DenoiseSpec* spec(PhotoId photo) const;
    // Raised by every change, so that a caller can tell that the index is as it last saw it.
    std::uint64_t version() const { return version_; }
    void set(PhotoId photo, DenoiseSpec spec) {
        specs_.insert_or_assign(photo, std::move(spec));
        ++version_;
    }
    void clear() {
        specs_.clear();
        ++version_;
    }
    bool remove(PhotoId photo) {
        if (specs_.erase(photo) == 0) return false;
        ++version_;
        return true;
    }

  private:
    std::map<PhotoId, DenoiseSpec> specs_;
    std::uint64_t version_ = 0;
};

struct TierUsage {
    std::size_t count = 0;
    std::size_t bytes = 0;
    friend bool operator==(const TierUsage&, const TierUsage&) = default;
};
struct SourceUsage {
    TierUsage small, medium, full;
};

// Whether a file exists: yes, no, or none when the check has no answer for it (an unknown file counts as
// neither present nor missing).
using Availability = std::function<std::optional<bool>(std::string_view path)>;
using PreviewLoader =
    std::function<std::optional<raster::Image<raster::Rgba8>>(std::string_view, std::uint64_t)>;
using Prober = std::function<base::expected<ProbeInfo, std::string>(std::string_view path)>;

class MediaCache {
  public:
    // Long edges asked of the loader per tier.
    static std::uint64_t tier_limit(std::uint8_t tier);

    // Empty, with the budgets of the process memory budget (or of the one given).
    MediaCache();
    explicit MediaCache(std::uint64_t memory_budget);

    std::optional<DecodedSource> get_source(PhotoId photo, std::uint8_t tier);
    bool has_source(PhotoId photo, std::uint8_t tier) const;
    void insert_source(PhotoId photo, std::uint8_t tier, DecodedSource source);
    void enforce_budget();
    SourceUsage usage() const;
    void forget(PhotoId photo);
    void clear_sources();
    // What this session's probes and decodes found of the photo's file ending before its picture data:
    // the text that says so, or nullptr. A decoded source with facts notes it (or clears it) as it is
    // inserted; a probe notes it through `note_damage`. Nothing is stored in the library.
    const std::string* damage(PhotoId photo) const;
    void note_damage(PhotoId photo, std::optional<std::string> text);
    // Sets the three budgets from a new memory budget, then enforces them.
    void set_memory_budget(std::uint64_t memory_budget);
    std::size_t budget() const { return budget_; }
    void set_medium_cap(std::size_t cap) { medium_cap_ = cap; }

    std::uint64_t denoise_salt(PhotoId photo, const develop::DevelopSettings& settings) const;
    SettingsHashes& hashes() { return hashes_; }
    // The photos' settings hashes for jobs that show the whole frame (`keys::uncropped_settings_hash`).
    SettingsHashes& uncropped_hashes() { return uncropped_hashes_; }
    DenoiseIndex& denoise() { return denoise_; }
    const DenoiseIndex& denoise() const { return denoise_; }

    const std::shared_ptr<PreviewCache>& previews() const { return previews_; }
    // Retires the current preview cache and puts a new one with a disk tier over the folder in its place;
    // `hold` is the lock hold of the library folder it lies in (DiskCache), null for none.
    void attach_disk_cache(const std::filesystem::path& folder, std::uint64_t bytes,
                           catalog::FolderHold hold);
    // Only changes the disk budget when the disk tier already lies over the folder (compared component
    // by component), else attaches a new one.
    void set_disk_cache_bytes(const std::filesystem::path& folder, std::uint64_t bytes,
                              catalog::FolderHold hold);

    void set_hooks(const files::FsHooks& hooks);
    // The painter of demo photos; without one a demo photo fails like a file without a decoder.
    void set_scene_painter(ScenePainter painter);
    const std::shared_ptr<const SourceLoader>& loader() const { return loader_; }
    const std::shared_ptr<const PreviewLoader>& preview_loader() const { return preview_loader_; }
    // The loader of a photo with its denoised picture; photos of the denoise index load through it.
    const std::shared_ptr<const PairLoader>& pair_loader() const { return pair_loader_; }
    // Held for the callers of probing.
    const std::shared_ptr<const Prober>& prober() const { return prober_; }
    void set_smart_dir(std::optional<std::filesystem::path> dir) { smart_dir_ = std::move(dir); }
    const std::optional<std::filesystem::path>& smart_dir() const { return smart_dir_; }
    void set_availability(Availability availability) { availability_ = std::move(availability); }

    SourceRef source_ref_with(const catalog::Photo& photo, std::uint8_t tier, bool memory_allowed);
    // A demo photo's reference paints its scene (found by number in the demo scene list, built on first
    // use) at the limit; an unknown scene gives a file reference "demo:{scene}" without a loader.
    SourceRef origin_ref(const catalog::Source& source, std::uint64_t limit) const;
    // The facts of the first decoded source of the photo (tier 0, tier 1, tier 2) that has facts, else of the
    // first one at all, through `info_or`; the fallback when none is held. Recency is not changed.
    pipeline::SourceInfo source_facts(PhotoId photo, const pipeline::SourceInfo& fallback) const;

  private:
    struct Held {
        DecodedSource source;
        PhotoId photo;
        std::uint64_t tick = 0;
    };
    std::size_t medium_capacity() const { return medium_cap_ == 0 ? 4 : medium_cap_; }
    std::size_t medium_bytes() const;
    std::optional<bool> exists(std::string_view path) const;

    SettingsHashes hashes_;
    SettingsHashes uncropped_hashes_;
    Lru<PhotoId, DecodedSource> small_;
    std::vector<Held> medium_;
    std::optional<Held> full_;
    std::map<PhotoId, std::string> damaged_;
    std::shared_ptr<const SourceLoader> loader_;
    std::shared_ptr<const PairLoader> pair_loader_;
    std::shared_ptr<const SizesLoader> sizes_loader_;
    std::shared_ptr<const PreviewLoader> preview_loader_;
    std::shared_ptr<const Prober> prober_;
    std::shared_ptr<const ScenePainter> scene_painter_;
    mutable std::vector<std::shared_ptr<const scenes::Scene>> scenes_;
    std::optional<std::filesystem::path> smart_dir_;
    Availability availability_;
    std::shared_ptr<PreviewCache> previews_;
    DenoiseIndex denoise_;
    std::size_t medium_cap_ = 0;
    std::size_t budget_ = 0;
};

}  // namespace vm::preview

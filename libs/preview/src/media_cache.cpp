/*
 * Keeps decoded pictures in memory in three tiers and decides where a photo's pixels come from
 * next. Sources enter through insert_source and are found by get_source; source_ref_with turns to
 * a demo scene, the original file or a smart preview when memory has none. The small and medium
 * sources, the single full source and the rendered previews share budget_, and enforce_budget
 * evicts by lowest use tick. Settings hashes are remembered per photo so that unchanged settings
 * are not hashed again.
 */
#include <fmt/format.h>

#include <algorithm>
#include <catalog/model.hpp>
#include <develop/settings.hpp>
#include <preview/media_cache.hpp>
#include <preview/memory.hpp>
#include <preview/render_keys.hpp>
#include <preview/smart_preview.hpp>

namespace vm::preview {

namespace {

constexpr std::size_t kSmallCap = 384 * memory::kMiB;
constexpr std::size_t kPreviewCap = 128 * memory::kMiB;

// Compares ownership, not addresses. The weak pointer keeps the old control block alive, so new
// settings allocated where freed ones lay cannot pass for them, and an expired entry never
// matches.
bool same_object(const std::weak_ptr<const develop::DevelopSettings>& w,
                 const std::shared_ptr<const develop::DevelopSettings>& s) {
    return !w.expired() && !w.owner_before(s) && !s.owner_before(w);
}

// Paths equal component by component, so a trailing separator or a doubled one does not matter.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    // A trailing separator yields an empty component, which is skipped, so "/a/b/" and "/a/b" both
    // give "/", "a", "b". Only the text is compared: links and ".." are not resolved.
    auto next = [](const std::filesystem::path& p) {
        std::vector<std::filesystem::path> parts;
        for (const auto& c : p)
            if (!c.empty()) parts.push_back(c);
        return parts;
    };
    return next(a) == next(b);
}

}  // namespace

// The limits nest and do not add up: small sources and previews have caps of their own but also
// count towards the first figure, to which enforce_budget holds the whole. A budget of 512 MiB
// gives previews 512 / 8 = 64 MiB; from 1 GiB on they stay at 128 MiB.
CacheBudgets CacheBudgets::from(std::uint64_t memory_budget) {
    const auto half = static_cast<std::size_t>(memory_budget / memory::kCacheShare);
    return {half, std::min(half, kSmallCap),
            std::min(static_cast<std::size_t>(memory_budget / 8), kPreviewCap)};
}

// The settings pointer must not be null. A hit needs the very same object, so changed settings
// have to arrive as a new object; a change made in place would still get the old hash.
std::uint64_t SettingsHashes::get(PhotoId photo,
                                  const std::shared_ptr<const develop::DevelopSettings>& settings) {
    auto it = entries_.find(photo);
    if (it != entries_.end() && same_object(it->second.settings, settings)) return it->second.hash;
    const std::uint64_t h = hash_of_ ? hash_of_(*settings) : settings->hash64();
    remember(photo, settings, h);
    return h;
}

void SettingsHashes::remember(PhotoId photo, const std::shared_ptr<const develop::DevelopSettings>& settings,
                              std::uint64_t hash) {
    if (auto it = entries_.find(photo); it != entries_.end()) {
        it->second = {settings, hash};
        return;
    }
    // First in, first out. Updating a known photo returns above without touching order_, so a
    // photo stands there once and the front is the one that entered longest ago, however recently
    // it was used.
    if (entries_.size() >= kCapacity) {
        entries_.erase(order_.front());
        order_.pop_front();
    }
    order_.push_back(photo);
    entries_.emplace(photo, Entry{settings, hash});
}

std::vector<PhotoId> DenoiseIndex::ids() const {
    std::vector<PhotoId> out;
    for (const auto& [id, spec] : specs_) out.push_back(id);
    return out;
}

const DenoiseSpec* DenoiseIndex::spec(PhotoId photo) const {
    auto it = specs_.find(photo);
    return it == specs_.end() ? nullptr : &it->second;
}

std::uint64_t MediaCache::tier_limit(std::uint8_t tier) {
    if (tier == 0) return keys::kTier0Edge;
    if (tier == 1) return keys::kTier1Edge;
    return files::kNoLimit;
}

MediaCache::MediaCache() : MediaCache(memory::budget()) {}

// small_ starts with a limit of 0 because the shares are only worked out in the body.
// SettingsHashes::get calls the function given to uncropped_hashes_ in place of hash64().
MediaCache::MediaCache(std::uint64_t memory_budget)
    : uncropped_hashes_(&keys::uncropped_settings_hash), small_(0) {
    const auto b = CacheBudgets::from(memory_budget);
    small_.set_limit(b.small);
    budget_ = b.sources;
    previews_ = PreviewCache::memory(b.previews);
}

void MediaCache::set_memory_budget(std::uint64_t memory_budget) {
    const auto b = CacheBudgets::from(memory_budget);
    budget_ = b.sources;
    // small_ is brought under its own limit before enforce_budget looks at the total. This step
    // leaves one small source in place even if it alone is over the limit.
    small_.set_limit(b.small);
    while (small_.used() > b.small && small_.size() > 1) (void)small_.pop_oldest();
    previews_->set_mem_budget(b.previews);
    enforce_budget();
}

// Answers for the exact tier asked; a source held at another tier is not offered instead. A medium
// or full hit gets a new tick, which puts off its eviction, while has_source leaves those ticks
// alone.
std::optional<DecodedSource> MediaCache::get_source(PhotoId photo, std::uint8_t tier) {
    if (tier == 0) {
        if (auto* s = small_.get(photo)) return *s;
        return std::nullopt;
    }
    if (tier == 1) {
        for (auto& h : medium_)
            if (h.photo == photo) {
                h.tick = next_tick();
                return h.source;
            }
        return std::nullopt;
    }
    if (full_ && full_->photo == photo) {
        full_->tick = next_tick();
        return full_->source;
    }
    return std::nullopt;
}

bool MediaCache::has_source(PhotoId photo, std::uint8_t tier) const {
    if (tier == 0) return small_.contains(photo);
    if (tier == 1)
        return std::any_of(medium_.begin(), medium_.end(), [&](const Held& h) { return h.photo == photo; });
    return full_ && full_->photo == photo;
}

void MediaCache::insert_source(PhotoId photo, std::uint8_t tier, DecodedSource source) {
    // The newest decode decides: its damage text replaces the old one, and no text clears it. The
    // text outlives the pixels, since forget and clear_sources leave damaged_ alone. A source
    // without info changes nothing.
    if (source.info) note_damage(photo, source.info->damaged);
    const std::uint64_t tick = next_tick();
    if (tier == 0) {
        const std::size_t bytes = source.bytes();
        small_.insert(photo, std::move(source), bytes);
    } else if (tier == 1) {
        // Dropping the photo's earlier entry first keeps one medium source per photo, so inserting
        // it again does not push out another photo's.
        std::erase_if(medium_, [&](const Held& h) { return h.photo == photo; });
        medium_.push_back({std::move(source), photo, tick});
        while (medium_.size() > medium_capacity()) {
            auto oldest = std::min_element(medium_.begin(), medium_.end(),
                                           [](const Held& a, const Held& b) { return a.tick < b.tick; });
            medium_.erase(oldest);
        }
    } else {
        full_ = Held{std::move(source), photo, tick};
    }
    enforce_budget();
}

std::size_t MediaCache::medium_bytes() const {
    std::size_t total = 0;
    for (const auto& h : medium_) total += h.source.bytes();
    return total;
}

// Evicts the lowest tick across all four stores, again and again, until the total fits or no store
// offers anything. With small at 5, medium at 3 and 9 and full at 7, the medium source at 3 goes
// first, then the small one at 5.
void MediaCache::enforce_budget() {
    std::size_t total =
        small_.used() + medium_bytes() + (full_ ? full_->source.bytes() : 0) + previews_->mem_usage().second;
    enum class From { Small, Medium, Full, Previews };
    while (total > budget_) {
        std::optional<std::pair<std::uint64_t, From>> pick;
        const auto consider = [&](std::optional<std::uint64_t> tick, From from) {
            if (tick && (!pick || *tick < pick->first)) pick = std::pair{*tick, from};
        };
        consider(small_.oldest_tick(), From::Small);
        std::vector<Held>::iterator medium_pick = medium_.end();
        // The newest medium source is never offered, so one stays even if the total remains over
        // the budget. The full source has no such exemption: when it is too large it can go in the
        // same call that inserted it.
        if (medium_.size() > 1) {
            const auto newest =
                std::max_element(medium_.begin(), medium_.end(), [](const Held& a, const Held& b) {
                    return a.tick < b.tick;
                })->tick;
            for (auto it = medium_.begin(); it != medium_.end(); ++it)
                if (it->tick != newest && (medium_pick == medium_.end() || it->tick < medium_pick->tick))
                    medium_pick = it;
        }
        if (medium_pick != medium_.end()) consider(medium_pick->tick, From::Medium);
        if (full_) consider(full_->tick, From::Full);
        consider(previews_->oldest_tick(), From::Previews);
        if (!pick) return;
        std::size_t freed = 0;
        switch (pick->second) {
            case From::Small:
                freed = small_.pop_oldest().value_or(0);
                break;
            case From::Medium:
                freed = medium_pick->source.bytes();
                medium_.erase(medium_pick);
                break;
            case From::Full:
                freed = full_->source.bytes();
                full_.reset();
                break;
            case From::Previews:
                freed = previews_->evict_oldest().value_or(0);
                break;
        }
        // The min keeps the unsigned total from wrapping to a huge value, which would make the
        // loop evict everything.
        total -= std::min(total, freed);
    }
}

SourceUsage MediaCache::usage() const {
    SourceUsage u;
    u.small = {small_.size(), small_.used()};
    u.medium = {medium_.size(), medium_bytes()};
    if (full_) u.full = {1, full_->source.bytes()};
    return u;
}

void MediaCache::forget(PhotoId photo) {
    (void)small_.remove(photo);
    std::erase_if(medium_, [&](const Held& h) { return h.photo == photo; });
    if (full_ && full_->photo == photo) full_.reset();
}

const std::string* MediaCache::damage(PhotoId photo) const {
    const auto it = damaged_.find(photo);
    return it == damaged_.end() ? nullptr : &it->second;
}

void MediaCache::note_damage(PhotoId photo, std::optional<std::string> text) {
    if (text)
        damaged_[photo] = std::move(*text);
    else
        damaged_.erase(photo);
}

void MediaCache::clear_sources() {
    hashes_ = SettingsHashes{};
    small_ = Lru<PhotoId, DecodedSource>(std::min(budget_, kSmallCap));
    medium_.clear();
    full_.reset();
}

// Zero means that no denoising applies. Setting the lowest bit keeps a real salt from ever being
// 0: a low half of 6 becomes 7. The negated comparison also sends a NaN amount to 0.
std::uint64_t MediaCache::denoise_salt(PhotoId photo, const develop::DevelopSettings& settings) const {
    const auto* spec = denoise_.spec(photo);
    if (!spec || !(settings.denoise_amount() > 0.0f)) return 0;
    return Hasher128().str(spec->key).finish().lo | 1;
}

void MediaCache::attach_disk_cache(const std::filesystem::path& folder, std::uint64_t bytes,
                                   catalog::FolderHold hold) {
    // The cache given up writes nothing more; its writer ends before the new cache takes over.
    previews_->retire();
    previews_->wait_for_writes();
    // Pictures the old cache held in memory are not carried over; the new one starts with none
    // there.
    previews_ = PreviewCache::with_disk(std::min(budget_ / 4, kPreviewCap), folder, bytes, std::move(hold));
}

// For the folder already in use the cache and its pictures stay, only the disk limit changes, and
// hold goes unused. Any other folder replaces the whole preview cache.
void MediaCache::set_disk_cache_bytes(const std::filesystem::path& folder, std::uint64_t bytes,
                                      catalog::FolderHold hold) {
    if (auto* disk = previews_->disk(); disk && same_folder(disk->dir(), folder)) {
        disk->set_budget(bytes);
        return;
    }
    attach_disk_cache(folder, bytes, std::move(hold));
}

void MediaCache::set_hooks(const files::FsHooks& hooks) {
    // An empty hook becomes a null pointer, so later code can test the pointer alone, as
    // source_ref_with does with pair_loader_.
    loader_ = hooks.loader ? std::make_shared<const SourceLoader>(hooks.loader) : nullptr;
    pair_loader_ = hooks.pair_loader ? std::make_shared<const PairLoader>(hooks.pair_loader) : nullptr;
    sizes_loader_ = hooks.sizes_loader ? std::make_shared<const SizesLoader>(hooks.sizes_loader) : nullptr;
    preview_loader_ =
        hooks.preview_loader ? std::make_shared<const PreviewLoader>(hooks.preview_loader) : nullptr;
    prober_ = hooks.prober ? std::make_shared<const Prober>(hooks.prober) : nullptr;
}

// Without a check installed the answer is nullopt, which equals neither true nor false. The
// comparisons in source_ref_with therefore take such a file as neither missing nor present.
std::optional<bool> MediaCache::exists(std::string_view path) const {
    if (!availability_) return std::nullopt;
    return availability_(path);
}

void MediaCache::set_scene_painter(ScenePainter painter) {
    scene_painter_ = painter ? std::make_shared<const ScenePainter>(std::move(painter)) : nullptr;
}

// The demo scenes are built on first need and then reused. An id that no scene has yields a file
// reference named "demo:" plus the id, with no loader.
SourceRef MediaCache::origin_ref(const catalog::Source& source, std::uint64_t limit) const {
    if (const auto* demo = std::get_if<catalog::Source::Demo>(&source.value)) {
        if (scenes_.empty())
            for (auto& scene : scenes::demo_library())
                scenes_.push_back(std::make_shared<const scenes::Scene>(std::move(scene)));
        for (const auto& scene : scenes_)
            if (scene->id == demo->scene) return SourceRef{SourceRef::Demo{scene, limit, scene_painter_}};
        return SourceRef{
            SourceRef::File{fmt::format("demo:{}", demo->scene), std::nullopt, std::nullopt, limit, nullptr}};
    }
    return SourceRef{
        SourceRef::File{*source.path(), std::nullopt, std::nullopt, limit, loader_, sizes_loader_}};
}

// A held picture wins at once if memory is allowed. The smart preview replaces the original only
// when the original is known to be missing and the smart file known to exist; otherwise its path
// just travels along in the file reference. Denoising is attached last, and only to file
// references.
SourceRef MediaCache::source_ref_with(const catalog::Photo& photo, std::uint8_t tier, bool memory_allowed) {
    if (memory_allowed)
        if (auto held = get_source(photo.id, tier)) return SourceRef{SourceRef::Memory{std::move(*held)}};
    // For a demo photo of 6000 x 4000 the full tier's limit becomes 6000; a record without a size
    // gives 1, not 0.
    std::uint64_t limit = tier_limit(tier);
    // A demo photo has no size of its own beyond its record's: the full tier paints at that long edge.
    if (!photo.source.is_file() && tier >= 2)
        limit = std::max<std::uint64_t>(std::max(photo.width, photo.height), 1);
    SourceRef ref = origin_ref(photo.source, limit);
    if (photo.source.is_file() && smart_dir_) {
        const std::string smart_path = (*smart_dir_ / smart::file_name(photo)).string();
        if (exists(*photo.source.path()) == false && exists(smart_path) == true)
            return SourceRef{SourceRef::Smart{smart_path}};
        if (auto* f = std::get_if<SourceRef::File>(&ref.value)) f->smart = smart_path;
    }
    if (auto* f = std::get_if<SourceRef::File>(&ref.value); f && pair_loader_)
        if (const DenoiseSpec* spec = denoise_.spec(photo.id))
            f->denoise = SourceRef::Denoise{*spec, pair_loader_};
    return ref;
}

// Looks from the small tier to the full one and lets the first source that carries info answer. If
// none has any, the first held source answers through info_or, and with nothing held the fallback
// is returned unchanged.
pipeline::SourceInfo MediaCache::source_facts(PhotoId photo, const pipeline::SourceInfo& fallback) const {
    std::vector<const DecodedSource*> held;
    if (const auto* s = small_.peek(photo)) held.push_back(s);
    for (const auto& h : medium_)
        if (h.photo == photo) {
            held.push_back(&h.source);
            break;
        }
    if (full_ && full_->photo == photo) held.push_back(&full_->source);
    for (const auto* s : held)
        if (s->info) return s->info_or(fallback);
    if (!held.empty()) return held.front()->info_or(fallback);
    return fallback;
}

}  // namespace vm::preview

// The renderer's slots and requests: what is asked for, what must be submitted, and the jobs on the
// pool.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <base/fault.hpp>
#include <catalog/model.hpp>
#include <pipeline/stage_cache.hpp>
#include <preview/lru.hpp>
#include <preview/memory.hpp>
#include <ui/kit/texture_layer.hpp>
#include <ui/shell/render/render.hpp>

#include "render_pool.hpp"

namespace vm::ui::shell::render {
namespace {

struct KindInfo {
    Kind kind;
    std::string_view name;
    // debug_text prints the slot's payload for the kinds that set this.
    bool payload;
    bool progressive;  // stage cache, superseded results shown
    // Passed to the pool with each job; results of these kinds do not call the wake function.
    bool background;
    bool follows;  // the slot shows whichever photo it is asked for: a request for another photo cancels
};

constexpr std::array<KindInfo, kKinds> kKindTable{{
    {Kind::Thumb, "Thumb", true, false, true, false},
    {Kind::ThumbQuick, "ThumbQuick", true, false, true, false},
    {Kind::Main, "Main", false, true, false, true},
    {Kind::Region, "Region", false, true, false, true},
    {Kind::RegionBefore, "RegionBefore", false, true, false, true},
    {Kind::Preview, "Preview", false, false, false, true},
    {Kind::Before, "Before", false, true, false, true},
    {Kind::Compare, "Compare", true, false, false, true},
    {Kind::Prefetch, "Prefetch", true, false, true, true},
    {Kind::Variant, "Variant", true, false, false, false},
    {Kind::Hover, "Hover", false, true, false, true},
    {Kind::Import, "Import", true, false, false, false},
    {Kind::Second, "Second", false, false, false, true},
}};

// info uses the kind's value as the index, so a row out of place would give one kind the flags of
// another. The check below turns that into a compile error.
constexpr bool table_in_kind_order() {
    for (std::size_t i = 0; i < kKindTable.size(); ++i)
        if (static_cast<std::size_t>(kKindTable[i].kind) != i) return false;
    return true;
}
static_assert(table_in_kind_order(), "one row per kind, in the kinds' order");

const KindInfo& info(Kind kind) {
    return kKindTable[static_cast<std::size_t>(kind)];
}

// The quick-thumbnail priority tested when a quick job was asked for and no full thumbnail is shown.
constexpr std::uint32_t kQuickThumbPriority = 3;
constexpr unsigned kMinWorkers = 1;
// Stage entries a slot's cache keeps.
constexpr std::size_t kStageCapacity = 2;

// The job wrapped for the pool: the runner under the fault guard, so that a fault becomes the error of
// this very request (its ticket, key and photo).
template <class Job>
std::function<preview::RenderResult()> pool_job(
    Job&& job, const std::function<preview::RenderResult(std::remove_cvref_t<Job>)>& run,
    bool in_background) {
    // Copied out first, because the job is moved into the closure and from there into the runner,
    // while the error result still needs these three.
    const std::uint64_t ticket = job.stamp;
    const std::uint64_t key = job.key;
    const catalog::PhotoId photo = job.photo;
    return [job = std::move(job), run, in_background, ticket, key, photo]() mutable {
        auto outcome = base::catch_fault([&] {
            // The job is moved out of the closure, so the function is good for a single call.
            if (!in_background) return run(std::move(job));
            return preview::memory::as_background([&] { return run(std::move(job)); });
        });
        if (outcome) return std::move(*outcome);
        return error_result(ticket, key, photo, std::move(outcome.error()));
    };
}

}  // namespace

std::string_view kind_name(Kind kind) {
    return info(kind).name;
}
bool has_payload(Kind kind) {
    return info(kind).payload;
}
bool progressive(Kind kind) {
    return info(kind).progressive;
}
bool is_thumb(Kind kind) {
    return kind == Kind::Thumb || kind == Kind::ThumbQuick;
}
bool background(Kind kind) {
    return info(kind).background;
}
bool follows_photo(Kind kind) {
    return info(kind).follows;
}

// A thumbnail of photo 7 gives Thumb(PhotoId(7)), a variant with payload 9 gives Variant(9), and
// Main stays Main.
std::string debug_text(const Slot& slot) {
    const std::string_view name = kind_name(slot.kind);
    if (!has_payload(slot.kind)) return std::string(name);
    if (slot.kind == Kind::Thumb || slot.kind == Kind::ThumbQuick)
        return fmt::format("{}(PhotoId({}))", name, slot.payload);
    return fmt::format("{}({})", name, slot.payload);
}

// Leaves a quarter of headroom above the demand: 200 gives 250 before the clamp. A demand above
// half the 64-bit range goes straight to the maximum, because the sum could overflow.
std::uint64_t variant_cap(std::uint64_t demand) noexcept {
    const std::uint64_t cap = demand > (~std::uint64_t{0} / 2) ? kMaxVariantCap : demand + demand / 4;
    return std::clamp(cap, kMinVariantCap, kMaxVariantCap);
}

Renderer::Runners Renderer::real_runners() {
    return Runners{[](preview::RenderJob job) { return std::move(job).run(); },
                   [](preview::QuickJob job) { return std::move(job).run(); }};
}

Renderer Renderer::with_worker_threads(unsigned count, std::shared_ptr<kit::TextureLayer> layer) {
    return Renderer(count, std::move(layer), real_runners());
}

// The worker count is clamped, so a count of 0 still gives one worker. A null layer is replaced by
// kit::IdTextures, which lets the other methods use layer_ without a check.
Renderer::Renderer(unsigned count, std::shared_ptr<kit::TextureLayer> layer, Runners runners)
    : pool_(std::make_unique<Pool>(
          std::clamp(count, kMinWorkers, kMaxWorkers), kWorkerPrefix,
          [](std::string message) { return error_result(0, 0, catalog::PhotoId{}, std::move(message)); })),
      runners_(std::move(runners)),
      layer_(layer ? std::move(layer) : std::make_shared<kit::IdTextures>()) {}

Renderer::~Renderer() {
    pool_.reset();  // joins the workers before the textures go
    // A renderer that has been moved from holds no layer and has nothing to free.
    if (layer_) {
        free_retired();
        for (const auto& [slot, tex] : textures_) layer_->free(tex.id);
    }
}

Renderer::Renderer(Renderer&&) noexcept = default;
Renderer& Renderer::operator=(Renderer&&) noexcept = default;

// Texture ids belong to the layer that created them, so the retired and the live ones are freed
// through the old layer before it is replaced.
void Renderer::set_texture_layer(std::shared_ptr<kit::TextureLayer> layer) {
    free_retired();
    for (const auto& [slot, tex] : textures_) layer_->free(tex.id);
    textures_.clear();
    layer_ = layer ? std::move(layer) : std::make_shared<kit::IdTextures>();
}

unsigned Renderer::workers() const noexcept {
    return pool_->workers();
}

std::size_t Renderer::render_queue() const {
    return pool_->queued();
}

// The pointer leads into textures_, so it must not be kept across a call that can remove the
// slot's texture, such as poll_at or release.
const Tex* Renderer::texture(const Slot& slot) const {
    const auto it = textures_.find(slot);
    return it == textures_.end() ? nullptr : &it->second;
}

std::size_t Renderer::count_textures(Kind kind) const {
    return static_cast<std::size_t>(std::count_if(textures_.begin(), textures_.end(),
                                                  [&](const auto& e) { return e.first.kind == kind; }));
}

// Checks the open request first, then the texture, then the last failure. The same key with
// another priority is worth sending again just while its job is still queued. A failure blocks its
// key for as long as the catalog revision stays the same, so a broken photo is not rendered again
// every frame.
bool Renderer::request_needed(const Slot& slot, std::uint64_t key, std::uint32_t priority) const {
    if (const auto w = wanted_.find(slot); w != wanted_.end()) {
        if (w->second.key != key) return true;
        if (w->second.priority == priority) return false;
        return pool_->is_queued(slot);  // a running job is left alone
    }
    if (const auto t = textures_.find(slot); t != textures_.end() && t->second.key == key) return false;
    if (const auto f = failed_.find(slot);
        f != failed_.end() && f->second.key == key && f->second.revision == catalog_revision_)
        return false;
    return true;
}

// Records the request twice: wanted_ holds key and priority for request_needed, and pending_ holds
// the ticket by which poll_at knows the newest job of the slot. Overwriting the ticket is what
// turns an earlier job of that slot into a superseded one.
std::uint64_t Renderer::take_ticket(const Slot& slot, std::uint64_t key, std::uint32_t priority) {
    wanted_[slot] = Wanted{key, priority};
    const std::uint64_t ticket = preview::next_tick();
    pending_[slot] = ticket;
    return ticket;
}

// Jobs of one slot share a cancel flag as long as the photo stays the same, so a further edit of
// that photo does not stop the render before it. When the slot turns from photo 1 to photo 2, the
// flag of photo 1 is set and photo 2 gets a new one. Kinds that do not follow a photo run without
// a flag.
preview::CancelFlag Renderer::issue(const Slot& slot, catalog::PhotoId photo) {
    if (!follows_photo(slot.kind)) return nullptr;
    Issued& last = issued_[slot];
    if (last.cancel && last.photo != photo) last.cancel->store(true, std::memory_order_relaxed);
    if (!last.cancel || last.photo != photo) last = Issued{photo, std::make_shared<std::atomic<bool>>(false)};
    return last.cancel;
}

void Renderer::submit_full(const Slot& slot, preview::RenderJob&& job, std::uint32_t priority,
                           bool in_background) {
    // The flag, the photo and the key have to be dealt with before the job is moved into pool_job.
    job.cancel = issue(slot, job.photo);
    const std::uint64_t key = job.key;
    pool_->submit(slot, key, priority, pool_job(std::move(job), runners_.full, in_background),
                  background(slot.kind));
}

void Renderer::wake_on_results(std::function<void()> wake) {
    if (!wake) {
        pool_->on_done({});
        return;
    }
    // Background results wake nobody; they wait for the next poll, which poll_at itself requests
    // while work is in flight.
    pool_->on_done([wake = std::move(wake)](const Slot& slot) {
        if (!background(slot.kind)) wake();
    });
}

void Renderer::hold_for_import(bool on) {
    if (on == import_hold_) return;
    import_hold_ = on;
    // Asks counted before the switch must not make a photo look steady after it.
    thumb_asks_.clear();
    pool_->set_cap(on ? kImportBackgroundWorkers : 0);
}

void Renderer::pause(bool on) {
    paused_ = on;
    pool_->set_paused(on);
}

// During an import hold a thumbnail job passes once its photo has been asked for in two asking
// frames in a row, so photos that merely scroll past cost no render. A frame is counted at the
// first ask that finds a new poll count, and further asks in that frame share its number.
bool Renderer::thumb_steady(const Slot& slot) {
    if (!import_hold_ || (slot.kind != Kind::Thumb && slot.kind != Kind::ThumbQuick)) return true;
    if (asking_poll_ != polls_) {
        asking_poll_ = polls_;
        ++asking_frames_;
        // Photos not asked for in the frame before start afresh when asked again.
        std::erase_if(thumb_asks_, [&](const auto& e) { return e.second.second + 1 < asking_frames_; });
    }
    auto [at, fresh] = thumb_asks_.try_emplace(slot.payload, asking_frames_, asking_frames_);
    auto& [first, last] = at->second;
    if (!fresh && last + 1 < asking_frames_) first = asking_frames_;
    last = asking_frames_;
    // A photo first asked for in frame 5 is refused, and passes in frame 6 because 5 < 6. If it
    // skips frame 6, its entry is dropped and it starts again at 7.
    return first < asking_frames_;
}

void Renderer::note_thumb_ask(std::uint64_t photo) {
    thumb_seen_[photo] = polls_;
}

void Renderer::request(const Slot& slot, preview::RenderJob&& job, std::uint32_t priority) {
    // Noted ahead of the early returns, because eviction goes by asks and a thumbnail already
    // shown sends no job.
    if (is_thumb(slot.kind)) note_thumb_ask(slot.payload);
    if (!thumb_steady(slot)) return;
    if (!request_needed(slot, job.key, priority)) return;
    job.stamp = take_ticket(slot, job.key, priority);
    // The stage cache belongs to the slot, not to the job: later jobs of the slot are given the
    // same one until release or forget_all drops it.
    if (progressive(slot.kind)) {
        auto& stages = stages_[slot];
        if (!stages) stages = std::make_shared<pipeline::StageCache>(kStageCapacity);
        job = std::move(job).with_stages(stages);
    }
    submit_full(slot, std::move(job), priority, background(slot.kind));
}

void Renderer::request_quick(const Slot& slot, preview::QuickJob&& job, std::uint32_t priority) {
    if (is_thumb(slot.kind)) note_thumb_ask(slot.payload);
    if (!thumb_steady(slot)) return;
    // A quick key is sent once, even after its job has ended. It can be sent again after another
    // key has taken its place or its entry in quick_keys_ has been erased, as drop_waiting and
    // evict_thumbs do.
    if (const auto q = quick_keys_.find(slot); q != quick_keys_.end() && q->second == job.key) return;
    quick_keys_[slot] = job.key;
    job.stamp = take_ticket(slot, job.key, priority);
    job.cancel = issue(slot, job.photo);
    const std::uint64_t key = job.key;
    pool_->submit(slot, key, priority, pool_job(std::move(job), runners_.quick, false),
                  background(slot.kind));
}

// Goes around request_needed and the stage caches: poll_at hands a prefetch result to the session
// and makes no texture of it, so prefetched_ is what prevents a repeat.
void Renderer::prefetch(const Slot& slot, preview::RenderJob&& job, std::uint32_t priority) {
    if (const auto p = prefetched_.find(slot); p != prefetched_.end() && p->second == job.key) return;
    prefetched_[slot] = job.key;
    job.stamp = take_ticket(slot, job.key, priority);
    submit_full(slot, std::move(job), priority, true);
}

// Returns null until a poll has turned the result into a texture. The ask is noted even when the
// texture exists, since evict_variants drops the variants that were asked for longest ago.
const Tex* Renderer::variant(preview::RenderJob&& job) {
    const std::uint64_t key = job.key;
    variant_seen_[key] = polls_;
    const Slot slot = Slot::variant(key);
    if (const Tex* t = texture(slot)) return t;
    request(slot, std::move(job), kVariantPriority);
    return texture(slot);
}

// Tells whether a thumbnail needs no new job, judged from the remembered key. The memo counts if
// the bucket matches and the photo is the very same object, so a photo replaced in the catalog
// fails the test. True can also mean that this key has failed at the present catalog revision.
bool Renderer::thumb_current(const std::shared_ptr<const catalog::Photo>& photo, std::uint64_t bucket,
                             std::uint32_t priority) {
    if (!photo) return false;
    note_thumb_ask(photo->id.value);
    const auto m = thumbs_.find(photo->id);
    if (m == thumbs_.end()) return false;
    const ThumbMemo& memo = m->second;
    if (memo.bucket != bucket || memo.photo.lock() != photo) return false;
    // A quick job was the last thing sent and no full thumbnail is shown. While that job is still
    // wanted there is nothing to do; afterwards the question is whether a full one is needed.
    if (memo.quick && !textures_.contains(Slot::thumb(photo->id))) {
        const auto w = wanted_.find(Slot::thumb_quick(photo->id));
        if (w != wanted_.end() && w->second.key == memo.key) return true;
        priority = kQuickThumbPriority;
    }
    return !request_needed(Slot::thumb(photo->id), memo.key, priority);
}

void Renderer::remember_thumb(const std::shared_ptr<const catalog::Photo>& photo, std::uint64_t bucket,
                              std::uint64_t key, bool quick) {
    if (!photo) return;
    // When the memo table is full, entries of photos that no longer exist go first. If that frees
    // nothing, one entry in the map's own order makes room.
    if (thumbs_.size() >= kMaxThumbMemos && !thumbs_.contains(photo->id)) {
        std::erase_if(thumbs_, [](const auto& e) { return e.second.photo.expired(); });
        if (thumbs_.size() >= kMaxThumbMemos) thumbs_.erase(thumbs_.begin());
    }
    thumbs_[photo->id] = ThumbMemo{photo, bucket, key, quick};
}

// Drops the picture and the stage cache but no request: a job still pending makes the texture
// again when it finishes. withdraw does the reverse and leaves the texture in place.
void Renderer::release(const Slot& slot) {
    remove_texture(slot);
    stages_.erase(slot);
}

// Drops the waiting job and sets the flag of a running one. With the pending ticket erased, a
// result that arrives all the same is stale to poll_at.
void Renderer::withdraw(const Slot& slot) {
    drop_waiting([&](const Slot& s, std::uint32_t) { return s == slot; });
    if (const auto it = issued_.find(slot); it != issued_.end()) {
        if (it->second.cancel) it->second.cancel->store(true, std::memory_order_relaxed);
        // Erased so that a later request for the same photo gets a fresh flag instead of the one
        // just set.
        issued_.erase(it);
    }
    wanted_.erase(slot);
    pending_.erase(slot);
    quick_keys_.erase(slot);
    prefetched_.erase(slot);
}

void Renderer::remove_texture(const Slot& slot) {
    const auto it = textures_.find(slot);
    if (it == textures_.end()) return;
    // The id is only set aside, because the frame being built may already name it; free_retired
    // gives it back to the layer later.
    retired_.push_back(it->second.id);
    textures_.erase(it);
}

void Renderer::free_retired() {
    for (const std::uint64_t id : retired_) layer_->free(id);
    retired_.clear();
}

std::vector<std::string> Renderer::pending_slots() const {
    std::vector<std::string> out;
    out.reserve(wanted_.size());
    for (const auto& [slot, w] : wanted_) out.push_back(debug_text(slot));
    return out;
}

}  // namespace vm::ui::shell::render

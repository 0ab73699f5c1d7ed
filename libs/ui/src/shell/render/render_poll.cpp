// The renderer's receiving half: results become textures once per frame; stage caches, variant
// textures and thumbnails are trimmed; the GPU pool is returned after a quiet spell; the memory
// report and the CPU copies for pictures painted in software.
#include <algorithm>
#include <base/cast.hpp>
#include <base/log.hpp>
#include <engine/render/memory_report.hpp>
#include <engine/session/session.hpp>
#include <gpu/gpu.hpp>
#include <gpu/gpu_render.hpp>
#include <pipeline/stage_cache.hpp>
#include <preview/lru.hpp>
#include <preview/media_cache.hpp>
#include <preview/memory.hpp>
#include <ui/kit/texture_layer.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/render/render.hpp>

#include "render_pool.hpp"

namespace vm::ui::shell::render {
namespace {

constexpr std::string_view kLogTarget = "velmora_ui::render";
// Waiting thumbnail jobs of photos outside the kept set are dropped below this priority.
constexpr std::uint32_t kKeepThumbPriority = 12;
constexpr std::uint64_t kBudgetShare = 4;  // the stage caches' share of the memory budget: one in four
constexpr unsigned kBytesPerPixel = 4;
constexpr unsigned kOpaque = 255;
constexpr unsigned kHalf = 128;
constexpr unsigned kByteShift = 8;

std::uint64_t sub_sat(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

// Gives c * a / 255 rounded, using shifts in place of a division. For c = 200 and a = 128, t is
// 25728, t >> 8 is 100, and 25828 >> 8 gives 100. Both inputs must be at most 255.
std::uint8_t premultiply(unsigned c, unsigned a) {
    const unsigned t = c * a + kHalf;
    return static_cast<std::uint8_t>((t + (t >> kByteShift)) >> kByteShift);
}

std::uint8_t origin_of(const preview::RenderResult& r) {
    return r.quick ? static_cast<std::uint8_t>(*r.quick) : origin::kFull;
}

}  // namespace

// Copies RGBA pixels and multiplies the colours by their alpha. rgba must point to at least width
// * height * 4 bytes.
kit::softpaint::Image color_image(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) {
    kit::softpaint::Image out;
    out.width = width;
    out.height = height;
    // Widened before the multiplication, so the product is not computed in 32 bits.
    const std::size_t n = static_cast<std::size_t>(width) * height * kBytesPerPixel;
    out.rgba.assign(rgba, rgba + n);
    for (std::size_t i = 0; i < n; i += kBytesPerPixel) {
        const unsigned a = out.rgba[i + 3];
        if (a == kOpaque) continue;
        for (std::size_t c = 0; c < 3; ++c) out.rgba[i + c] = a == 0 ? 0 : premultiply(out.rgba[i + c], a);
    }
    return out;
}

// The first number picks the list in trim_stages and the second the order within it, lowest first.
// List 0 is held to a share of the budget, list 1 to nearly all of it, so a Hover cache goes long
// before a Region one. Main has no rank: its bytes count toward the total, but trimming does not
// clear it.
std::optional<std::pair<int, int>> stage_trim_rank(Kind kind) noexcept {
    constexpr int kHoverRank = 0, kCompareRank = 2, kSecondRank = 3, kOtherRank = 5;
    switch (kind) {
        case Kind::Main:
            return std::nullopt;
        case Kind::RegionBefore:
            return std::pair{1, 0};
        case Kind::Before:
            return std::pair{1, 1};
        case Kind::Region:
            return std::pair{1, 2};
        case Kind::Hover:
            return std::pair{0, kHoverRank};
        case Kind::Compare:
            return std::pair{0, kCompareRank};
        case Kind::Second:
            return std::pair{0, kSecondRank};
        default:
            return std::pair{0, kOtherRank};
    }
}

bool Renderer::poll(engine::Session& session, FrameWaker& waker) {
    return poll_at(session, waker, std::chrono::steady_clock::now());
}

// Does one round: checks the preview cache, frees retired ids, trims stages, takes in results,
// evicts, and then settles idle trimming and the next wake. Returns true when at least one result
// became a texture; failures and prefetches do not count.
bool Renderer::poll_at(engine::Session& session, FrameWaker& waker,
                       std::chrono::steady_clock::time_point now) {
    // A preview cache replaced, or its disk tier changed: every key and generation is void.
    const std::shared_ptr<preview::PreviewCache>& cache = session.media().previews();
    const std::uint64_t generation = cache->generation();
    // On the first poll there is nothing to compare with, so cache_seen_ keeps requests made
    // before it from being thrown away.
    if (cache_seen_ && (cache_ref_.lock() != cache || cache_generation_ != generation)) forget_all();
    cache_ref_ = cache;
    cache_seen_ = true;
    cache_generation_ = generation;
    catalog_revision_ = session.catalog().revision;
    // Advances before the next frame's asks, which are stamped with this count; the eviction
    // methods measure age in these polls.
    ++polls_;
    free_retired();  // the frame that could name them is drawn
    trim_stages();

    std::vector<Pool::Done> finished;
    while (auto done = pool_->try_recv()) finished.push_back(std::move(*done));

    bool changed = false;
    for (Pool::Done& done : finished) {
        ++renders_done_;
        Slot slot = done.key;
        preview::RenderResult& r = done.result;
        const double ms = std::max(done.elapsed_ms, 0.0);
        const std::uint64_t ticket = r.stamp;
        const auto pending = pending_.find(slot);
        if (pending != pending_.end() && pending->second == ticket) {
            pending_.erase(pending);
        } else {
            // A superseded result of a progressive slot still shows while the newer one renders, in
            // ticket order; anything else is stale.
            const auto shown = shown_.find(slot);
            // With ticket 7 pending, results 5 and 6 both show if they arrive in that order; if 6
            // comes first, 5 is dropped because shown_ already holds 6. A pending entry is
            // required, so a withdrawn slot shows nothing. forget_tick_ keeps out tickets taken
            // before the last forget_all, even when the slot has been asked for again since.
            const bool show_superseded = progressive(slot.kind) && pending != pending_.end() &&
                                         ticket >= forget_tick_ && r.outcome.has_value() &&
                                         (shown == shown_.end() || ticket > shown->second);
            if (!show_superseded) continue;
        }

        // The session receives everything but the outcome, which stays here because its picture
        // and histogram are moved into the texture below.
        preview::RenderResult handed;
        handed.source = r.source;
        handed.keep = std::move(r.keep);
        handed.stamp = r.stamp;
        handed.photo = r.photo;
        handed.key = r.key;
        handed.tier = r.tier;
        handed.quick = r.quick;
        session.accept(std::move(handed));
        if (progressive(slot.kind)) shown_[slot] = ticket;
        // A superseded result carries another key and leaves the newer request on record, so the
        // slot still counts as in flight.
        if (const auto w = wanted_.find(slot); w != wanted_.end() && w->second.key == r.key) wanted_.erase(w);

        if (!r.outcome) {
            // A failed prefetch leaves no log line and no failure record.
            if (slot.kind == Kind::Prefetch) continue;
            base::log::record(base::log::Level::Warn, kLogTarget, "render {}: {}", debug_text(slot),
                              r.outcome.error());
            failed_[slot] = Failure{r.key, std::move(r.outcome.error()), catalog_revision_};
            // A file that can no longer be read under a content other than the one its pictures were
            // made from (a reload found it cut short or replaced): they are not shown over its failure.
            if (r.source) {
                // Collected first, because remove_texture erases from the map this loop walks.
                std::vector<Slot> stale;
                for (const auto& [held, tex] : textures_)
                    if (tex.photo == r.photo && tex.source && *tex.source != *r.source) stale.push_back(held);
                for (const Slot& s : stale) remove_texture(s);
            }
            continue;
        }
        failed_.erase(slot);
        if (slot.kind == Kind::Prefetch) continue;
        if (slot.kind == Kind::ThumbQuick) {
            const Slot full = Slot::thumb(catalog::PhotoId{slot.payload});
            if (textures_.contains(full)) continue;  // a full thumbnail is never replaced by a quick one
            // A quick result whose origin is the cache takes the full thumbnail's slot, so it
            // counts as the full one from here on.
            if (origin_of(r) == origin::kCache) slot = full;
        }
        // Reached by a full result and by a quick one moved to the full slot just above; either
        // way the quick picture is no longer needed.
        if (slot.kind == Kind::Thumb) remove_texture(Slot::thumb_quick(catalog::PhotoId{slot.payload}));
        make_texture(slot, r, ms);
        if (slot.kind == Kind::Main) {
            last_render_ms_ = ms;
            // Counts the wait from the later of the render's end and the waker's asleep_since. A
            // render finished at 100 ms, with asleep_since at 130 and now at 150, gives 20 ms.
            const auto waited_from = std::max(done.finished, waker.asleep_since());
            last_render_asleep_ms_ =
                std::max(std::chrono::duration<double, std::milli>(now - waited_from).count(), 0.0);
        }
        changed = true;
    }

    evict_variants();
    evict_unasked_thumbs();

    // Work in flight, or work that ended since the last poll, starts a new idle period. Jobs held by the
    // pause are not in flight: no frame comes for them, and the idle period runs.
    const bool in_flight = !wanted_.empty() && !paused_;
    if (in_flight || !finished.empty()) idle_since_.reset();
    if (!in_flight) {
        // The idle period begins at the first quiet poll, not at the end of the last render.
        if (!idle_since_) {
            idle_since_ = now;
            gpu_trimmed_ = false;
        }
        // Trims once per idle period. Until then it asks for a frame at the moment the period is
        // up: if kIdleTrim were 10 seconds and 3 had passed, the next frame would be requested in
        // 7.
        if (!gpu_trimmed_) {
            const auto idle = now - *idle_since_;
            if (idle >= kIdleTrim) {
                gpu::trim_pool(0);
                preview::memory::release();
                gpu_trimmed_ = true;
            } else {
                waker.request_after(kIdleTrim - idle);
            }
        }
    }
    // Background jobs do not wake the interface when they finish, so regular frames are requested
    // to collect their results.
    if (in_flight) waker.request_after(kBusyRepaint);
    publish_memory();
    return changed;
}

void Renderer::publish_memory() const {
    engine::InterfaceUsage usage;
    for (const auto& [slot, cache] : stages_)
        usage.stage_caches = base::saturating_add(usage.stage_caches, cache->bytes());
    for (const auto& [slot, tex] : textures_)
        if (tex.cpu) usage.texture_copies += std::uint64_t{tex.cpu->width} * tex.cpu->height * kBytesPerPixel;
    engine::set_interface_usage(usage);
}

// Turns a successful result into the slot's texture; the outcome must hold a picture, as it is
// read without a check. The histogram is moved out of the result, so it can be used for this just
// once.
void Renderer::make_texture(const Slot& slot, preview::RenderResult& result, double ms) {
    pipeline::Rendered& rendered = *result.outcome;
    const auto& image = rendered.image;
    auto picture = std::make_shared<const kit::softpaint::Image>(
        color_image(static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height),
                    reinterpret_cast<const std::uint8_t*>(image.pixels.data())));
    auto it = textures_.find(slot);
    if (it != textures_.end()) {
        // An update keeps the id, so a new picture for a slot retires nothing and the id stays
        // valid for whoever draws it.
        layer_->update(it->second.id, *picture);
    } else {
        it = textures_.emplace(slot, Tex{}).first;
        it->second.id = layer_->create(debug_text(slot), *picture);
    }
    Tex& t = it->second;
    t.histogram = std::move(rendered.histogram);
    t.key = result.key;
    t.photo = result.photo;
    t.width = picture->width;
    t.height = picture->height;
    t.ms = ms;
    // Comes after the last use of picture, which is moved away here or released.
    t.cpu = keep_cpu_copies ? std::move(picture) : nullptr;
    t.origin = origin_of(result);
    t.source = result.source;
}

// Adds up the CPU and GPU bytes of all stage caches, then clears whole caches until the total
// fits. With a budget of 1000, Hover at 100, Region at 300 and Main at 500 make 900: the first
// list is held to 250, so Hover is cleared and 800 remain, and the second list has a limit of
// 1000, so Region stays.
void Renderer::trim_stages() {
    struct Held {
        Slot slot;
        std::uint64_t bytes;
        int rank;
    };
    std::vector<Held> lists[2];
    std::uint64_t total = 0;
    for (const auto& [slot, cache] : stages_) {
        const std::uint64_t bytes = base::saturating_add(cache->bytes(), gpu::stage_bytes(*cache));
        total = base::saturating_add(total, bytes);
        const auto rank = stage_trim_rank(slot.kind);
        if (rank && bytes > 0) lists[rank->first].push_back(Held{slot, bytes, rank->second});
    }
    const std::uint64_t budget = preview::memory::budget();
    const std::uint64_t limits[2] = {budget / kBudgetShare, kBudgetShare * (budget / kBudgetShare)};
    std::vector<Slot> marked;
    for (int list = 0; list < 2; ++list) {
        auto& held = lists[list];
        std::stable_sort(held.begin(), held.end(),
                         [](const Held& a, const Held& b) { return a.rank < b.rank; });
        for (const Held& h : held) {
            if (total <= limits[list]) break;
            marked.push_back(h.slot);
            total = sub_sat(total, h.bytes);
        }
    }
    for (const Slot& s : marked) {
        // Cleared but not erased from stages_, so the slot's next job gets the same cache object
        // and fills it again.
        stages_.at(s)->clear();
        ++stage_trims_;
    }
}

// gone names what to drop while the pool's test names what to keep, hence the negation. The
// records of the dropped jobs must go too, or request_needed would take them for work under way
// and not send them again.
void Renderer::drop_waiting(const std::function<bool(const Slot&, std::uint32_t)>& gone) {
    const std::vector<Slot> dropped =
        pool_->reprioritize([&](const Slot& s, std::uint32_t priority) { return !gone(s, priority); });
    for (const Slot& s : dropped) {
        wanted_.erase(s);
        pending_.erase(s);
        // Without this, request_quick would find its key already sent and skip the job that was
        // just dropped.
        if (is_thumb(s.kind)) quick_keys_.erase(s);
    }
}

// Drops waiting variant jobs that have not been asked for lately, then cuts the textures down to a
// cap that follows the demand of the last frame.
void Renderer::evict_variants() {
    drop_waiting([&](const Slot& s, std::uint32_t) {
        if (s.kind != Kind::Variant) return false;
        const auto seen = variant_seen_.find(s.payload);
        return seen == variant_seen_.end() || polls_ - seen->second >= kVariantStalePolls;
    });
    // Read and reset in one step, so the next frame's demand is counted from zero.
    const std::uint64_t cap = variant_cap(std::exchange(variant_demand, 0));
    const std::size_t count = count_textures(Kind::Variant);
    if (count > cap) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> order;  // (poll last asked, key)
        order.reserve(count);
        for (const auto& [slot, tex] : textures_) {
            if (slot.kind != Kind::Variant) continue;
            const auto seen = variant_seen_.find(slot.payload);
            // A variant without a recorded ask counts as poll 0 and sorts to the front, where
            // removal begins.
            order.emplace_back(seen == variant_seen_.end() ? 0 : seen->second, slot.payload);
        }
        std::sort(order.begin(), order.end());
        // With 130 textures and a cap of 120, the ten asked for longest ago go.
        for (std::size_t i = 0; i < count - cap; ++i) {
            remove_texture(Slot::variant(order[i].second));
            variant_seen_.erase(order[i].second);
        }
    }
    // Records with neither a texture nor a request behind them serve no purpose. The sweep waits
    // until they exceed four times the cap, so the map is not walked on every poll.
    if (variant_seen_.size() > kBudgetShare * cap)
        std::erase_if(variant_seen_, [&](const auto& e) {
            const Slot s = Slot::variant(e.first);
            return !textures_.contains(s) && !wanted_.contains(s);
        });
}

// Memos and low-priority waiting jobs of photos outside keep go at once; their textures stay until
// together they exceed limit_bytes.
void Renderer::evict_thumbs(const std::unordered_set<catalog::PhotoId>& keep, std::uint64_t limit_bytes) {
    const auto outside = [&](const Slot& s) { return !keep.contains(catalog::PhotoId{s.payload}); };
    std::erase_if(thumbs_, [&](const auto& e) { return !keep.contains(e.first); });
    drop_waiting([&](const Slot& s, std::uint32_t priority) {
        return is_thumb(s.kind) && outside(s) && priority < kKeepThumbPriority;
    });
    std::vector<Slot> gone;
    std::uint64_t bytes = 0;
    for (const auto& [slot, tex] : textures_)
        if (is_thumb(slot.kind) && outside(slot)) {
            gone.push_back(slot);
            bytes += std::uint64_t{tex.width} * tex.height * kBytesPerPixel;
        }
    if (bytes <= limit_bytes) return;
    // Past the limit all thumbnails outside the set go, not just the excess.
    for (const Slot& s : gone) remove_texture(s);
    // Forgotten along with the pictures, so that request_quick accepts the same keys when these
    // photos come back into view.
    std::erase_if(quick_keys_,
                  [&](const auto& e) { return e.first.kind == Kind::ThumbQuick && outside(e.first); });
}

// Once thumbnails not asked for in the last frame together exceed kUnaskedThumbBytes, removes
// them, longest unasked first, until the rest fits. Thumbnails in use are neither counted nor
// removed.
void Renderer::evict_unasked_thumbs() {
    // Asks made while the frame before was built carry the poll count before this poll's.
    const std::uint64_t last_frame = polls_ - 1;
    struct Unasked {
        Slot slot;
        std::uint64_t seen;
        std::uint64_t bytes;
    };
    std::vector<Unasked> unasked;
    std::uint64_t bytes = 0;
    for (const auto& [slot, tex] : textures_) {
        if (!is_thumb(slot.kind)) continue;
        const auto seen = thumb_seen_.find(slot.payload);
        const std::uint64_t at = seen == thumb_seen_.end() ? 0 : seen->second;
        if (at >= last_frame) continue;
        const std::uint64_t b = std::uint64_t{tex.width} * tex.height * kBytesPerPixel;
        unasked.push_back(Unasked{slot, at, b});
        bytes += b;
    }
    if (bytes > kUnaskedThumbBytes) {
        std::sort(unasked.begin(), unasked.end(),
                  [](const Unasked& a, const Unasked& b) { return a.seen < b.seen; });
        for (const Unasked& u : unasked) {
            if (bytes <= kUnaskedThumbBytes) break;
            remove_texture(u.slot);
            bytes -= u.bytes;
        }
    }
    // The asks of photos without a thumbnail texture are needed only for the frame that follows.
    std::erase_if(thumb_seen_, [&](const auto& e) {
        return e.second < last_frame && !textures_.contains(Slot::thumb(catalog::PhotoId{e.first})) &&
               !textures_.contains(Slot::thumb_quick(catalog::PhotoId{e.first}));
    });
}

// Returns the renderer to having asked for nothing. Jobs already running cannot be taken back, so
// their results are shut out instead: with pending_ empty their tickets match nothing, and
// forget_tick_, drawn from the same counter as the tickets, marks them as too old for slots asked
// for again.
void Renderer::forget_all() {
    pending_.clear();
    shown_.clear();
    forget_tick_ = preview::next_tick();
    cache_ref_.reset();
    cache_seen_ = false;
    (void)pool_->reprioritize([](const Slot&, std::uint32_t) { return false; });
    thumbs_.clear();
    thumb_seen_.clear();
    // Retired instead of freed here; poll_at frees them right after it calls this.
    for (const auto& [slot, tex] : textures_) retired_.push_back(tex.id);
    textures_.clear();
    stages_.clear();
    quick_keys_.clear();
    failed_.clear();
    prefetched_.clear();
    wanted_.clear();
}

// drop_waiting covers the jobs the pool gives up. Erasing the remaining pending entries as well
// makes the result of an import job already running stale when it arrives.
void Renderer::forget_imports() {
    const auto is_import = [](const Slot& s) { return s.kind == Kind::Import; };
    drop_waiting([&](const Slot& s, std::uint32_t) { return is_import(s); });
    std::erase_if(wanted_, [&](const auto& e) { return is_import(e.first); });
    std::erase_if(pending_, [&](const auto& e) { return is_import(e.first); });
    std::erase_if(quick_keys_, [&](const auto& e) { return is_import(e.first); });
    std::vector<Slot> gone;
    for (const auto& [slot, tex] : textures_)
        if (is_import(slot)) gone.push_back(slot);
    for (const Slot& s : gone) remove_texture(s);
}

json::Value Renderer::memory() const {
    std::uint64_t cpu = 0, gpu_bytes = 0;
    for (const auto& [slot, cache] : stages_) {
        cpu = base::saturating_add(cpu, cache->bytes());
        gpu_bytes = base::saturating_add(gpu_bytes, gpu::stage_bytes(*cache));
    }
    json::Value stages = json::Value::object();
    // Reports the share that trim_stages applies to its first list, not the whole memory budget.
    stages.set("budgetBytes", preview::memory::budget() / kBudgetShare);
    stages.set("count", static_cast<std::uint64_t>(stages_.size()));
    stages.set("cpuBytes", cpu);
    stages.set("gpuBytes", gpu_bytes);
    stages.set("sharedSourceBytes", gpu::render::shared_source_bytes());
    stages.set("trimmed", stage_trims_);

    std::uint64_t bytes = 0, cpu_copies = 0;
    for (const auto& [slot, tex] : textures_) {
        bytes += std::uint64_t{tex.width} * tex.height * kBytesPerPixel;
        if (tex.cpu) cpu_copies += std::uint64_t{tex.cpu->width} * tex.cpu->height * kBytesPerPixel;
    }
    json::Value textures = json::Value::object();
    textures.set("bytes", bytes);
    textures.set("count", static_cast<std::uint64_t>(textures_.size()));
    textures.set("cpuCopyBytes", cpu_copies);

    json::Value out = json::Value::object();
    out.set("stageCaches", std::move(stages));
    out.set("textures", std::move(textures));
    return out;
}

// Keyed by texture id instead of slot. Textures made while keep_cpu_copies was off have no copy
// and are left out.
std::unordered_map<std::uint64_t, kit::softpaint::CpuTexture> Renderer::cpu_textures() const {
    std::unordered_map<std::uint64_t, kit::softpaint::CpuTexture> out;
    for (const auto& [slot, tex] : textures_)
        if (tex.cpu)
            out.emplace(tex.id, kit::softpaint::CpuTexture{tex.cpu, kit::softpaint::Filter::Linear,
                                                           kit::softpaint::Filter::Linear});
    return out;
}

}  // namespace vm::ui::shell::render

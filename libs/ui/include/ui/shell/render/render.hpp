#pragma once
// The renderer: every picture of the interface that is not an icon comes from a named render slot.
//
// A view builds a render job through the session and calls `request` (or `request_quick`,
// `prefetch`, `variant`) on every frame it wants the picture; the renderer submits a job only when
// the slot's picture or failure does not already answer it, and runs it on its job pool. Each
// request takes a ticket from the process-wide tick counter, written into the job and copied into
// its result. `poll`, once per frame, turns the results whose ticket is the slot's newest request
// into textures (progressive slots also show a superseded result when it is newer than the one
// shown), trims the stage caches under memory pressure, caps the variant textures and, after three
// seconds without work in flight, returns the GPU's pooled buffers and freed memory to the system.
//
// Everything here runs on the UI thread; jobs run on the pool's "vm-job-{}" workers and own their
// inputs. Stage caches shared with running jobs lock themselves.

#include <atomic>
#include <catalog/ids.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <json/value.hpp>
#include <memory>
#include <optional>
#include <preview/hash.hpp>
#include <raster/histogram.hpp>
#include <string>
#include <string_view>
#include <ui/kit/softpaint.hpp>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vm::catalog {
struct Photo;
}
namespace vm::engine {
class Session;
}
namespace vm::pipeline {
class StageCache;
}
namespace vm::preview {
struct RenderJob;
struct QuickJob;
struct RenderResult;
class PreviewCache;
}  // namespace vm::preview

namespace vm::ui::shell {

class FrameWaker;
}  // namespace vm::ui::shell

namespace vm::ui::kit {
class TextureLayer;
}  // namespace vm::ui::kit

namespace vm::ui::shell {

namespace render {

// The slot kinds, in this order.
enum class Kind : std::uint8_t {
    Thumb,         // PhotoId: grid cells, filmstrip, tile thumbnails
    ThumbQuick,    // PhotoId: quick thumbnails
    Main,          // the loupe's picture
    Region,        // the loupe's zoomed region window
    RegionBefore,  // the same with the before settings
    Preview,       // the loupe's quick picture before the full render
    Before,        // the loupe's before picture
    Compare,       // tile index: compare and survey tiles
    Prefetch,      // neighbour index: loupe neighbours rendered ahead
    Variant,       // the job's key: preset, profile, version and people tiles
    Hover,         // the loupe's picture of settings not stored yet
    Import,        // candidate index: import dialog candidates
    Second,        // the second window
};
inline constexpr std::size_t kKinds = 13;

std::string_view kind_name(Kind kind);
bool has_payload(Kind kind);
// Main, Region, RegionBefore, Before and Hover: their jobs share a stage cache between renders and a
// superseded result may still be shown.
bool progressive(Kind kind);
// Thumb and ThumbQuick: the slots of photos' thumbnails.
bool is_thumb(Kind kind);
// Thumb, ThumbQuick and Prefetch: full renders run with the worker's background flag set.
bool background(Kind kind);
// The kinds whose slot shows whichever photo it is asked for (all but Thumb, ThumbQuick, Variant and
// Import): a request of such a slot for another photo cancels the slot's earlier jobs, waiting or running.
bool follows_photo(Kind kind);

// A render slot: a kind and, for the kinds that have one, its payload (0 for the others).
struct Slot {
    Kind kind = Kind::Main;
    std::uint64_t payload = 0;

    static constexpr Slot of(Kind k) noexcept { return Slot{k, 0}; }
    static constexpr Slot thumb(catalog::PhotoId p) noexcept { return Slot{Kind::Thumb, p.value}; }
    static constexpr Slot thumb_quick(catalog::PhotoId p) noexcept { return Slot{Kind::ThumbQuick, p.value}; }
    static constexpr Slot compare(std::uint8_t tile) noexcept { return Slot{Kind::Compare, tile}; }
    static constexpr Slot prefetch(std::uint8_t neighbour) noexcept {
        return Slot{Kind::Prefetch, neighbour};
    }
    static constexpr Slot variant(std::uint64_t key) noexcept { return Slot{Kind::Variant, key}; }
    static constexpr Slot import(std::uint32_t candidate) noexcept { return Slot{Kind::Import, candidate}; }

    friend bool operator==(const Slot&, const Slot&) = default;
};

// "Main", "Compare(1)", "Thumb(PhotoId(12))".
std::string debug_text(const Slot& slot);

struct SlotHash {
    std::size_t operator()(const Slot& s) const noexcept {
        return std::hash<std::uint64_t>{}(s.payload * kKinds + static_cast<std::uint64_t>(s.kind));
    }
};

template <class V>
using SlotMap = std::unordered_map<Slot, V, SlotHash>;

// Where a texture's picture came from.
namespace origin {
inline constexpr std::uint8_t kCache = 0;     // a preview-cache hit
inline constexpr std::uint8_t kEmbedded = 1;  // the file's embedded preview
inline constexpr std::uint8_t kSmall = 2;     // a small render
inline constexpr std::uint8_t kFull = 255;    // a full render
}  // namespace origin

// One slot's texture and what it shows.
struct Tex {
    std::uint64_t id = 0;  // the texture as the toolkit draws it
    raster::Histogram histogram;
    std::uint64_t key = 0;  // the cache key of the job whose result this is
    catalog::PhotoId photo;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double ms = 0.0;                                   // the job's run time
    std::shared_ptr<const kit::softpaint::Image> cpu;  // kept only while CPU copies are kept
    std::uint8_t origin = origin::kFull;
    // The identity of the photo's file content the picture was made from (none for a demo scene).
    std::optional<preview::Hash128> source;
};

// The photo of a slot's last submitted job, and the flag that cancels the jobs submitted for it.
struct Issued {
    catalog::PhotoId photo;
    std::shared_ptr<std::atomic<bool>> cancel;
};

struct Wanted {
    std::uint64_t key = 0;
    std::uint32_t priority = 0;
};

struct Failure {
    std::uint64_t key = 0;
    std::string message;
    std::uint64_t revision = 0;  // the catalog's change counter when it failed
};

// What a photo's thumbnail was last asked with.
struct ThumbMemo {
    std::weak_ptr<const catalog::Photo> photo;
    std::uint64_t bucket = 0;
    std::uint64_t key = 0;
    bool quick = false;
};

inline constexpr std::size_t kMaxThumbMemos = 1'024;
// The thumbnail textures of photos no view asked for in the frame before are kept up to this many bytes,
// those asked for longest ago given up first: scrolling back a few screens finds them, a walk through a
// large library (or an import that adds photos while the loupe's filmstrip shows them) does not keep one
// per photo.
inline constexpr std::uint64_t kUnaskedThumbBytes = std::uint64_t{64} << 20;
inline constexpr unsigned kMaxWorkers = 6;
inline constexpr std::uint32_t kVariantPriority = 6;
inline constexpr std::uint64_t kMinVariantCap = 96;
inline constexpr std::uint64_t kMaxVariantCap = 800;
// A variant not asked for in this many polls loses its waiting job.
inline constexpr std::uint64_t kVariantStalePolls = 3;
inline constexpr std::chrono::seconds kIdleTrim{3};
inline constexpr std::chrono::milliseconds kBusyRepaint{16};
// The workers that run thumbnail and prefetch renders while an import run adds photos.
inline constexpr unsigned kImportBackgroundWorkers = 1;

// The variant texture cap for a demand of `demand` tiles: demand + ⌊demand / 4⌋ within 96 … 800.
std::uint64_t variant_cap(std::uint64_t demand) noexcept;

// The stage trim order of a kind: (list, rank); list 0 is cleared while the stage bytes exceed a
// quarter of the budget, list 1 while they exceed the whole budget; none for Main, never cleared.
std::optional<std::pair<int, int>> stage_trim_rank(Kind kind) noexcept;

// An 8-bit RGBA picture as premultiplied colours: c·a / 255 rounded, alpha 0 gives transparent black.
kit::softpaint::Image color_image(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba);

class Renderer {
  public:
    // How jobs are run on the workers; tests put their own in.
    struct Runners {
        std::function<preview::RenderResult(preview::RenderJob)> full;
        std::function<preview::RenderResult(preview::QuickJob)> quick;
    };
    static Runners real_runners();

    // A renderer of `count` workers, clamped to 1 … 6, drawing textures through `layer`.
    static Renderer with_worker_threads(unsigned count, std::shared_ptr<kit::TextureLayer> layer);
    Renderer(unsigned count, std::shared_ptr<kit::TextureLayer> layer, Runners runners);
    ~Renderer();
    Renderer(Renderer&&) noexcept;
    Renderer& operator=(Renderer&&) noexcept;

    // Replaces the texture layer; the textures of the previous one are freed and forgotten.
    void set_texture_layer(std::shared_ptr<kit::TextureLayer> layer);
    kit::TextureLayer* texture_layer() const noexcept { return layer_.get(); }

    // --- Requests (render.cpp).
    void request(const Slot& slot, preview::RenderJob&& job, std::uint32_t priority);
    void request_quick(const Slot& slot, preview::QuickJob&& job, std::uint32_t priority);
    void prefetch(const Slot& slot, preview::RenderJob&& job, std::uint32_t priority);
    // The texture of the job's Variant slot, none until its result arrives.
    const Tex* variant(preview::RenderJob&& job);
    // Whether the photo's thumbnail is asked for already as it would be now; counts as an ask of it.
    bool thumb_current(const std::shared_ptr<const catalog::Photo>& photo, std::uint64_t bucket,
                       std::uint32_t priority);
    void remember_thumb(const std::shared_ptr<const catalog::Photo>& photo, std::uint64_t bucket,
                        std::uint64_t key, bool quick);
    // Forgets a slot's texture and stage cache; its request records stay.
    void release(const Slot& slot);
    // Gives up the slot's request: its waiting job is dropped, a running one is told to stop and its result
    // is not shown, and the slot asks for nothing until its next request. Its texture stays.
    void withdraw(const Slot& slot);
    std::vector<std::string> pending_slots() const;

    // --- Results and housekeeping (render_poll.cpp).
    // Turns finished jobs into textures; true when a texture was created or updated.
    bool poll(engine::Session& session, FrameWaker& waker);
    bool poll_at(engine::Session& session, FrameWaker& waker, std::chrono::steady_clock::time_point now);
    // Forgets the thumbnails outside `keep` and drops their waiting jobs; their textures go once they
    // take more than `limit_bytes`.
    void evict_thumbs(const std::unordered_set<catalog::PhotoId>& keep, std::uint64_t limit_bytes);
    void forget_all();
    void forget_imports();
    // While set (an import run adds photos before the ones shown): a photo's thumbnail is submitted
    // only once it was asked for in the frame before too, so that cells pushed off the screen within a
    // frame cost nothing, and thumbnail and prefetch renders run on at most kImportBackgroundWorkers
    // workers, leaving the other cores to the run.
    void hold_for_import(bool on);
    // While paused, the jobs submitted wait on the pool and none runs: the pictures asked for count as on
    // their way (wanted, pending, queued) until the pause lifts and they are made. No frame is asked for
    // them meanwhile, and the idle trims run as with nothing asked.
    void pause(bool on);
    // `wake` is called from a worker once the result of a slot the view waits on (not a background
    // one) can be polled: the frame loop, asleep until its next tick, draws the picture at once.
    void wake_on_results(std::function<void()> wake);
    json::Value memory() const;
    std::unordered_map<std::uint64_t, kit::softpaint::CpuTexture> cpu_textures() const;

    // --- Read by views and the control channel.
    const SlotMap<Tex>& textures() const noexcept { return textures_; }
    const Tex* texture(const Slot& slot) const;
    const SlotMap<Wanted>& wanted() const noexcept { return wanted_; }
    const SlotMap<Failure>& failed() const noexcept { return failed_; }
    std::size_t render_queue() const;
    std::uint64_t renders_done() const noexcept { return renders_done_; }
    double last_render_ms() const noexcept { return last_render_ms_; }
    // How long the frame loop slept while the last loupe picture, finished, waited for the poll that
    // took it: near zero when its finish wakes the loop, up to the loop's idle tick when it does not.
    double last_render_asleep_ms() const noexcept { return last_render_asleep_ms_; }
    std::uint64_t stage_trims() const noexcept { return stage_trims_; }
    std::uint64_t polls() const noexcept { return polls_; }
    bool gpu_trimmed() const noexcept { return gpu_trimmed_; }
    std::size_t thumb_memos() const noexcept { return thumbs_.size(); }
    std::size_t count_textures(Kind kind) const;
    unsigned workers() const noexcept;

    // Views raise it to the number of variant tiles they show; poll consumes it.
    std::uint64_t variant_demand = 0;
    // Kept while set: the textures' pictures, for pictures of the interface painted in software.
    bool keep_cpu_copies = false;

  private:
    // Gives the memory report the textures' copies and the stage caches' bytes
    // (`engine::set_interface_usage`).
    void publish_memory() const;
    struct Pool;
    bool request_needed(const Slot& slot, std::uint64_t key, std::uint32_t priority) const;
    std::uint64_t take_ticket(const Slot& slot, std::uint64_t key, std::uint32_t priority);
    void submit_full(const Slot& slot, preview::RenderJob&& job, std::uint32_t priority, bool background);
    // Whether a thumbnail request of `slot` may be submitted now: always, unless held for an import,
    // then once its photo was asked for in the frame before as well. Records the ask.
    bool thumb_steady(const Slot& slot);
    // The cancel flag of a job for `photo` in `slot`: that of the slot's earlier jobs while they were for
    // the same photo, else a new one, the earlier one set.
    std::shared_ptr<const std::atomic<bool>> issue(const Slot& slot, catalog::PhotoId photo);
    void trim_stages();
    void evict_variants();
    // Notes that a view asked for the photo's thumbnail in the frame being built.
    void note_thumb_ask(std::uint64_t photo);
    // Removes the thumbnail textures not asked for in the frame before, those asked for longest ago first,
    // while they take more than kUnaskedThumbBytes.
    void evict_unasked_thumbs();
    // Drops the waiting jobs of the slots `gone` says, and their wanted and pending entries.
    void drop_waiting(const std::function<bool(const Slot&, std::uint32_t)>& gone);
    void remove_texture(const Slot& slot);
    void free_retired();
    void make_texture(const Slot& slot, preview::RenderResult& result, double ms);

    std::unique_ptr<Pool> pool_;
    Runners runners_;
    std::shared_ptr<kit::TextureLayer> layer_;

    SlotMap<Wanted> wanted_;
    SlotMap<Issued> issued_;
    SlotMap<std::uint64_t> pending_;
    SlotMap<std::uint64_t> shown_;
    SlotMap<Tex> textures_;
    // Textures taken out while a frame was being built: that frame's draw lists may still name them, so
    // they are freed at the next poll, once the frame is drawn.
    std::vector<std::uint64_t> retired_;
    SlotMap<std::shared_ptr<pipeline::StageCache>> stages_;
    SlotMap<std::uint64_t> quick_keys_;
    SlotMap<std::uint64_t> prefetched_;
    SlotMap<Failure> failed_;
    std::unordered_map<catalog::PhotoId, ThumbMemo> thumbs_;
    std::unordered_map<std::uint64_t, std::uint64_t> variant_seen_;
    // Per photo, the poll of the frame in which a view last asked for its thumbnail.
    std::unordered_map<std::uint64_t, std::uint64_t> thumb_seen_;
    std::uint64_t forget_tick_ = 0;
    bool import_hold_ = false;
    bool paused_ = false;
    // While held: the frames that asked for thumbnails, counted (a poll whose frame asks for none is
    // not counted), and per photo the first and the last of these frames of its unbroken run of asks.
    std::uint64_t asking_poll_ = 0;
    std::uint64_t asking_frames_ = 0;
    std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> thumb_asks_;
    std::weak_ptr<preview::PreviewCache> cache_ref_;
    bool cache_seen_ = false;
    std::uint64_t cache_generation_ = 0;
    std::uint64_t catalog_revision_ = 0;
    std::uint64_t polls_ = 0;
    std::uint64_t renders_done_ = 0;
    double last_render_ms_ = 0.0;
    double last_render_asleep_ms_ = 0.0;
    std::uint64_t stage_trims_ = 0;
    std::optional<std::chrono::steady_clock::time_point> idle_since_;
    bool gpu_trimmed_ = false;
};

}  // namespace render
}  // namespace vm::ui::shell

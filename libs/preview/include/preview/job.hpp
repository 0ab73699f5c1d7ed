#pragma once
// Render jobs: one self-contained request to produce one developed picture of one photo. Everything the
// work needs travels inside the job (a snapshot of the settings, the source reference, the preview-cache
// keys, the render options), so a job runs on any thread without touching the session that built it.
//
// `RenderJob::run`: a job with a `cache` slot looks its key up first (unless it was looked up already and
// missed) and on a hit returns at once (with the picture's histogram only when its options ask for one);
// otherwise, unless it was cancelled, the source is loaded and,
// unless it was cancelled meanwhile, rendered by `develop`, stored under the `cache` key (processor renders
// only) and, for a full-quality render with a `view_cache` slot, stored under the view key with a deferred
// disk write. `QuickJob::run` tries
// preview-cache keys in order, then the quick preview loader, then its fallback job.
#include <atomic>
#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <catalog/model.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <pipeline/render.hpp>
#include <preview/decoded_source.hpp>
#include <preview/hash.hpp>
#include <preview/media_cache.hpp>
#include <preview/preview_cache.hpp>
#include <preview/source.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vm::preview {

struct CacheSlot {
    std::shared_ptr<PreviewCache> cache;
    Hash128 key;
};

// Set by a job's owner once the job's picture is wanted no more (its slot now shows another photo). A job
// that finds it set stops before its next step, the decode or the develop, and answers `kSuperseded`.
using CancelFlag = std::shared_ptr<const std::atomic<bool>>;
inline constexpr std::string_view kSuperseded = "superseded";

enum class QuickOrigin : std::uint8_t { Cache = 0, Embedded = 1, Fallback = 2 };

struct RenderResult {
    std::optional<Hash128> source;
    base::expected<pipeline::Rendered, std::string> outcome = base::unexpected<std::string>(std::string());
    std::optional<DecodedSource> keep;  // a source the job decoded itself, offered to the media cache
    std::uint64_t stamp = 0;
    PhotoId photo;
    std::uint64_t key = 0;
    std::uint8_t tier = 0;
    std::optional<QuickOrigin> quick;
    // The picture was made but its `cache` slot's file could not be written: why (DiskCache::put).
    std::optional<std::string> store_error;
};

struct RenderJob {
    PhotoId photo;
    std::optional<Hash128> source;  // the source identity hash when the job was built
    pipeline::SourceInfo facts;     // used when the decode yields no facts of its own
    catalog::Source origin;         // carried for the caller; `run` does not read it
    SourceRef source_ref;
    std::shared_ptr<const develop::DevelopSettings> settings;
    std::uint8_t tier = 0;
    // `uncapped_base` is the full-quality flag: every built job sets it, and only such a render is stored
    // under the view key.
    pipeline::RenderOptions options;
    std::optional<CacheSlot> cache;       // looked up before any work, written after a processor render
    std::optional<CacheSlot> view_cache;  // written with a deferred disk write after a full-quality render
    std::uint64_t generation = 0;         // of the preview cache when the job was built
    std::uint64_t key = 0;                // equal keys produce the same picture
    std::uint64_t stamp = 0;
    std::shared_ptr<pipeline::StageCache> stages;
    CancelFlag cancel;
    // The decoded source is not kept for the caller (`RenderResult::keep` stays empty): a processor render
    // of a picture no one else holds then runs on it in place instead of on a copy.
    bool release_source = false;
    // The `cache` slot was looked up before the job ran (`share_decode`) and held no picture: `run` does
    // not look it up again.
    bool cache_missed = false;
    // A source whose picture is damaged (`SourceInfo::damaged`: data lost in its file) fails the job with
    // that text, as a file that does not decode does: a render that makes a file (an export) sets it; a
    // view shows the damaged picture.
    bool refuse_damaged = false;

    bool cancelled() const noexcept { return cancel && cancel->load(std::memory_order_relaxed); }
    RenderResult run() &&;
    RenderJob with_stages(std::shared_ptr<pipeline::StageCache> stages) &&;
    // Sets the proof and updates the key; a present proof clears `view_cache`.
    RenderJob with_proof(std::optional<pipeline::Proof> proof) &&;
    // Sets the overlay and updates the key; an overlay other than none clears `view_cache`.
    RenderJob with_overlay(pipeline::Overlay overlay) &&;
};

struct QuickLoader {
    std::string path;
    std::shared_ptr<const PreviewLoader> loader;
};

struct QuickJob {
    std::optional<Hash128> source;  // the source identity hash when the job was built; its result carries it
    std::vector<CacheSlot> candidates;
    std::optional<QuickLoader> loader;
    std::uint64_t size = 0;  // long edge handed to the loader
    std::uint64_t stamp = 0;
    PhotoId photo;
    std::uint64_t key = 0;
    std::optional<RenderJob> fallback;
    CancelFlag cancel;  // handed on to the fallback

    bool cancelled() const noexcept { return cancel && cancel->load(std::memory_order_relaxed); }
    RenderResult run() &&;
};

namespace jobs {

// The key contribution of a proof: ((space + 1) | destWarning << 8 | displayWarning << 9) ×
// 0xC2B2AE3D27D4EB4F.
std::uint64_t proof_mix(const pipeline::Proof& proof);
// Overlays are the same when their kinds are and, for a mask, every parameter is; for the other kinds
// the first parameter (point colour index, spots threshold).
bool same_overlay(const pipeline::Overlay& a, const pipeline::Overlay& b);
// Whether a render may be tried on the GPU: not for a LUT profile, a visible mask with refine above 0,
// or a soft proof.
bool gpu_may_render(const develop::DevelopSettings& settings, const pipeline::RenderOptions& options);

// A GPU renderer: a picture, or none to have the processor render instead.
using GpuRender = std::function<std::optional<pipeline::Rendered>(
    const SharedRgbF& picture, const pipeline::SourceInfo& facts, const develop::DevelopSettings& settings,
    const pipeline::RenderOptions& options, pipeline::StageCache* stages)>;
// Installs the GPU renderer every later `develop` tries first; an empty one removes it.
void set_gpu_render(GpuRender render);

}  // namespace jobs

// Renders the picture: on the GPU when allowed and installed and it yields a picture, else on the
// processor (with the stage cache when given). A picture that `picture` alone holds is given up to an
// uncached processor render, which then works on its pixels instead of a copy.
pipeline::Rendered develop(SharedRgbF picture, const pipeline::SourceInfo& facts,
                           const develop::DevelopSettings& settings, const pipeline::RenderOptions& options,
                           const std::shared_ptr<pipeline::StageCache>& stages, bool gpu_allowed);

}  // namespace vm::preview

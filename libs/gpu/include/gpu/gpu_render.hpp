#pragma once
// Renders one photo on the GPU with the processor pipeline's plan, stages and parameters, or gives
// nothing back so that the caller renders it with the processor pipeline.
//
// gpu::render_photo never fails in the caller's sense: every path to nothing other than GPU rendering being
// off records a fallback text (gpu::last_fallback), and a device error, an incomplete image or an
// internal fault switch GPU rendering off for the rest of the process. A view slot's stage cache keeps
// a GpuStages in its extension slot: the card copies of the sampled image, the image after white
// balance and noise reduction and the detail planes, reused exactly as the processor reuses its own.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <pipeline/render.hpp>
#include <pipeline/stage_cache.hpp>
#include <utility>
#include <vector>

#include "gpu/ctx.hpp"

namespace vm::gpu {

namespace render {

using SharedBuf = std::shared_ptr<const ctx::Buf>;

// The GPU counterpart of the processor's local planes; a plane is valid for its radius (exact bits).
struct Planes {
    struct Slot {
        float radius = 0.0f;
        SharedBuf buf;
    };
    Slot base, clar, tex;
    SharedBuf dark;
    float dark_radius = 0.0f;
    float dark_airlight = 1.0f;
    Slot chroma;
    std::uint64_t key = 0;
    SharedBuf log_lum;
};

// Rows of one finish band at width W: ⌊4,194,304 / max(W, 1)⌋ down to a multiple of 16, at least 16.
std::uint32_t band_rows(std::uint64_t width);

// 4 × the length of the process-wide copy of the last source over 2^23 pixels; 0 when empty.
std::uint64_t shared_source_bytes();
void release_shared_source();

}  // namespace render

// The GPU copies of a view slot's cached stages.
class GpuStages {
  public:
    struct Entry {
        pipeline::RgbPtr source;  // compared by identity
        render::SharedBuf sampled;
        std::uint64_t geometry_key = 0;
        std::uint64_t lin_key = 0;
        render::SharedBuf wbnr;
        render::Planes planes;
    };
    static constexpr std::size_t kCapacity = 2;
    static constexpr std::uint64_t kSlotPixels = std::uint64_t{1} << 23;

    // Distinct buffers held (sampled, wbnr, log luminance, base, clarity, texture, dark) and the
    // source slot's buffer, in bytes.
    std::uint64_t bytes() const;
    // Drops all entries, then empties the source slot and forgets the finite copy.
    void clear();

    // The entry of this very source with this geometry key (reference counts cloned).
    std::optional<Entry> lookup(const pipeline::RgbPtr& source, std::uint64_t geometry_key) const;
    // Replaces any entry of the same source and geometry key, appends, drops the oldest beyond capacity.
    void store(Entry entry);
    // Copies of the entries, oldest first.
    std::vector<Entry> entries() const;
    // `source` with its NaN and infinite values made 0 (pipeline::finite_copy), or null when it has
    // none. The answer for the last source asked about is kept (the source held weakly), so that later
    // renders of it do not look again.
    pipeline::RgbPtr finite_of(const pipeline::RgbPtr& source);
    // The card copy of `source`'s values as finite_of gives them: the slot's when it holds this very
    // image, else a fresh upload kept in the slot (sources over 2^23 pixels go to the process-wide slot,
    // which keeps no image alive).
    render::SharedBuf source_buffer(Gpu& gpu, const pipeline::RgbPtr& source);

  private:
    mutable std::mutex source_mutex_;
    std::optional<std::pair<pipeline::RgbPtr, render::SharedBuf>> source_;
    mutable std::mutex entries_mutex_;
    std::vector<Entry> entries_;
    std::mutex finite_mutex_;
    std::weak_ptr<const pipeline::RgbImage> finite_source_;
    pipeline::RgbPtr finite_;
};

// The GpuStages of a stage cache (made, replacing any other extension, when it holds none).
std::shared_ptr<GpuStages> stages_of(pipeline::StageCache& cache);
std::shared_ptr<GpuStages> peek_stages(const pipeline::StageCache& cache);
// The bytes of card memory a stage cache's GpuStages hold (GpuStages::bytes); 0 when its extension
// slot holds none. Never makes one.
std::uint64_t stage_bytes(const pipeline::StageCache& cache);

// The GPU render of `source` with the photo's settings (made effective here); nothing: render it
// with the processor pipeline. Only 8-bit output without soft proofing is made on the GPU. (Named
// render_photo because `render` is the namespace of the GPU drivers.)
std::optional<pipeline::Rendered> render_photo(const pipeline::RgbPtr& source,
                                               const pipeline::SourceInfo& info,
                                               const develop::DevelopSettings& settings,
                                               const pipeline::RenderOptions& options,
                                               pipeline::StageCache* cache);

namespace render {
// The render itself with effective settings, on a context; a fault escapes to the caller. The slot's
// stage cache, when there is one, keeps the whole-frame measurements of the plan.
std::optional<pipeline::Rendered> render(Gpu& gpu, const pipeline::RgbPtr& source,
                                         const pipeline::SourceInfo& info,
                                         const develop::DevelopSettings& settings,
                                         const pipeline::RenderOptions& options, GpuStages* stages,
                                         pipeline::StageCache* cache);
}  // namespace render

}  // namespace vm::gpu

/*
 * Runs render jobs: a job answers from a picture cache if it can, otherwise loads its source,
 * develops it on the GPU or the CPU, and returns a result carrying the job's identity. Ownership
 * steers the cost, since a picture held by nobody else is moved instead of copied. The builder
 * methods change the proof or overlay and keep the job's key in step. The quick job tries caches,
 * then a preview loader, then a render job as fallback.
 */
#include <atomic>
#include <develop/settings.hpp>
#include <pipeline/lut.hpp>
#include <preview/job.hpp>

namespace vm::preview {

namespace {

constexpr std::uint64_t kProofMix = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kOverlayMix = 0x9E3779B97F4A7C15ULL;

std::atomic<std::shared_ptr<const jobs::GpuRender>> g_gpu_render;

// The picture out of the cache: moved when no one else holds it, else copied.
raster::Image<raster::Rgba8> take_picture(SharedRgba8 shared) {
    // A sole owner may cast the const away and move, provided that the image was not created
    // const. Callers must move their reference in, or the count is at least 2 and the pixels are
    // copied.
    if (shared.use_count() == 1) return std::move(const_cast<raster::Image<raster::Rgba8>&>(*shared));
    return *shared;
}

RenderResult superseded(RenderResult result) {
    result.outcome = base::unexpected<std::string>(std::string(kSuperseded));
    return result;
}

// The picture found in a cache as a render's result, with its histogram when one is wanted.
pipeline::Rendered from_picture(SharedRgba8 shared, bool histogram = true) {
    pipeline::Rendered r;
    r.image = take_picture(std::move(shared));
    if (histogram) r.histogram = raster::Histogram::of_srgb8(r.image);
    return r;
}

}  // namespace

std::uint64_t jobs::proof_mix(const pipeline::Proof& proof) {
    // Adding 1 to the space keeps the bits from being zero, so a proof always alters the key:
    // space 0 with the destination warning gives 1 | 256 = 257.
    const std::uint64_t bits = (static_cast<std::uint64_t>(static_cast<std::uint8_t>(proof.space)) + 1) |
                               (static_cast<std::uint64_t>(proof.dest_warning) << 8) |
                               (static_cast<std::uint64_t>(proof.display_warning) << 9);
    return bits * kProofMix;
}

bool jobs::same_overlay(const pipeline::Overlay& a, const pipeline::Overlay& b) {
    using Kind = pipeline::Overlay::Kind;
    // For point colour and spots one field decides, so differences elsewhere in the overlay do not
    // count.
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case Kind::None:
            return true;
        case Kind::PointColor:
            return a.index == b.index;
        case Kind::Spots:
            return a.threshold == b.threshold;
        case Kind::Mask:
            return a == b;
    }
    return false;
}

bool jobs::gpu_may_render(const develop::DevelopSettings& settings, const pipeline::RenderOptions& options) {
    if (options.proof) return false;
    if (pipeline::lut::is_lut_profile(settings.profile.id)) return false;
    for (const auto& mask : settings.masks)
        if (mask.visible && mask.refine > 0.0) return false;
    return true;
}

void jobs::set_gpu_render(GpuRender render) {
    // An empty function stores null, which switches the GPU path off. A render in progress keeps
    // the old function alive through its own shared pointer.
    g_gpu_render.store(render ? std::make_shared<const GpuRender>(std::move(render)) : nullptr);
}

pipeline::Rendered develop(SharedRgbF picture, const pipeline::SourceInfo& facts,
                           const develop::DevelopSettings& settings, const pipeline::RenderOptions& options,
                           const std::shared_ptr<pipeline::StageCache>& stages, bool gpu_allowed) {
    // The GPU goes first when the job allows it and a renderer is installed; none falls back silently.
    if (gpu_allowed && jobs::gpu_may_render(settings, options))
        if (const auto gpu = g_gpu_render.load())
            if (auto rendered = (*gpu)(picture, facts, settings, options, stages.get()))
                return std::move(*rendered);
    if (stages) return pipeline::render_cached(picture, facts, settings, options, *stages);
    // A picture held here alone is given up to the render, which then works on its pixels.
    if (picture.use_count() == 1) {
        raster::Image<raster::RgbF> own = std::move(const_cast<raster::Image<raster::RgbF>&>(*picture));
        picture.reset();
        return pipeline::render(std::move(own), facts, settings, options);
    }
    return pipeline::render(*picture, facts, settings, options);
}

RenderResult RenderJob::run() && {
    RenderResult result;
    result.source = source;
    result.stamp = stamp;
    result.photo = photo;
    result.key = key;
    result.tier = tier;
    // A hit needs no source and comes before the first cancellation check, so it is returned even
    // for a cancelled job.
    if (cache && !cache_missed) {
        if (auto hit = cache->cache->get_at(generation, cache->key)) {
            result.outcome = from_picture(std::move(hit), options.histogram);
            return result;
        }
    }
    if (cancelled()) return superseded(std::move(result));
    // A source in memory that is not kept is taken out of the reference, so that the render may have its
    // picture to itself.
    auto* memory = std::get_if<SourceRef::Memory>(&source_ref.value);
    auto loaded = memory && release_source
                      ? base::expected<DecodedSource, std::string>(std::move(memory->source))
                      : load_source(source_ref);
    // Checked again because the job may have been cancelled during the load, and ahead of the load
    // error, so such a job reports superseded even if loading failed.
    if (cancelled()) return superseded(std::move(result));
    if (!loaded) {
        result.outcome = base::unexpected<std::string>(std::move(loaded.error()));
        return result;
    }
    const auto info = loaded->info_or(facts);
    if (refuse_damaged && info.damaged) {
        result.outcome = base::unexpected<std::string>(*info.damaged);
        return result;
    }
    auto picture = loaded->image_for(settings->denoise_amount());
    // The flag speaks for the loaded image only, so it is passed on just when image_for returned
    // that very image and not another picture.
    if (loaded->finite && picture == loaded->image) options.finite_source = true;
    // A source that is not kept leaves the picture to the render alone, unless another holder (the media
    // cache's source in memory, a twin's blend) shares it.
    const bool keep_source = !release_source;
    // Must come before develop, which takes the pixels over only at a use count of 1.
    if (!keep_source) loaded->image.reset();
    // A job with a `cache` to fill is kept off the GPU, so the picture it stores there comes from
    // the CPU renderer.
    auto rendered = develop(std::move(picture), info, *settings, options, stages, !cache.has_value());
    // A failed store is noted beside the picture; the render still succeeds.
    if (cache)
        if (auto stored = cache->cache->put_at(
                generation, cache->key, std::make_shared<raster::Image<raster::Rgba8>>(rendered.image));
            !stored)
            result.store_error = std::move(stored.error());
    if (view_cache && options.uncapped_base)
        PreviewCache::put_deferred_at(view_cache->cache, generation, view_cache->key,
                                      std::make_shared<raster::Image<raster::Rgba8>>(rendered.image));
    result.outcome = std::move(rendered);
    // A loaded source that is to be kept goes back to the caller, but not one that was in memory
    // already.
    if (keep_source && !std::holds_alternative<SourceRef::Memory>(source_ref.value))
        result.keep = std::move(*loaded);
    return result;
}

RenderJob RenderJob::with_stages(std::shared_ptr<pipeline::StageCache> s) && {
    stages = std::move(s);
    return std::move(*this);
}

RenderJob RenderJob::with_proof(std::optional<pipeline::Proof> proof) && {
    if (!options.proof && !proof) return std::move(*this);
    if (options.proof != proof) {
        // XOR undoes itself: the old proof's mix is taken out and the new one's put in, so going
        // from one proof to another and back restores the key.
        if (options.proof) key ^= jobs::proof_mix(*options.proof);
        if (proof) key ^= jobs::proof_mix(*proof);
        options.proof = proof;
    }
    // The view cache has its own key, which the proof does not alter, so a proofed picture must
    // not be stored there. Clearing the proof later does not bring the cache back.
    if (proof) view_cache.reset();
    return std::move(*this);
}

RenderJob RenderJob::with_overlay(pipeline::Overlay overlay) && {
    // When the overlays count as the same, both the key and the old overlay stay as they are.
    if (!jobs::same_overlay(options.overlay, overlay)) {
        key ^= options.overlay.key() * kOverlayMix;
        key ^= overlay.key() * kOverlayMix;
        options.overlay = overlay;
    }
    if (overlay.kind != pipeline::Overlay::Kind::None) view_cache.reset();
    return std::move(*this);
}

RenderResult QuickJob::run() && {
    RenderResult result;
    result.source = source;
    result.stamp = stamp;
    result.photo = photo;
    result.key = key;
    // Tried in order; the first hit wins, before cancellation is looked at.
    for (const auto& c : candidates) {
        if (auto hit = c.cache->get(c.key)) {
            result.outcome = from_picture(std::move(hit));
            result.quick = QuickOrigin::Cache;
            return result;
        }
    }
    if (cancelled()) return superseded(std::move(result));
    if (loader && loader->loader && *loader->loader) {
        if (auto picture = (*loader->loader)(loader->path, size)) {
            result.outcome =
                from_picture(std::make_shared<raster::Image<raster::Rgba8>>(std::move(*picture)));
            result.quick = QuickOrigin::Embedded;
            return result;
        }
    }
    if (fallback) {
        // Lets cancelling the quick job stop the fallback too, unless that job already has its own
        // `cancel`.
        if (!fallback->cancel) fallback->cancel = cancel;
        RenderResult r = std::move(*fallback).run();
        // The result takes the quick job's stamp and key, while source, photo and tier stay those
        // of the fallback.
        r.stamp = stamp;
        r.key = key;
        r.quick = QuickOrigin::Fallback;
        return r;
    }
    result.outcome = base::unexpected<std::string>(std::string("no quick preview"));
    return result;
}

}  // namespace vm::preview

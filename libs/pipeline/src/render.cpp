#include <cmath>
#include <color/perceptual.hpp>
#include <pipeline/defringe.hpp>
#include <pipeline/finish.hpp>
#include <pipeline/finite.hpp>
#include <pipeline/pool.hpp>
#include <pipeline/profile.hpp>
#include <pipeline/redeye.hpp>
#include <pipeline/render.hpp>
#include <pipeline/spots.hpp>
#include <pipeline/visualize.hpp>

namespace vm::pipeline {
namespace {

using raster::RgbF;

// The lin stages on `image`; with `from`, white balance reads `from` and writes every pixel of `image`
// (its previous contents are not read).
void lin_stages(RgbImage& image, const SourceInfo& info, const Plan& plan, const RgbImage* from = nullptr) {
    if (from)
        local::wb_gain_from(*from, image, local::wb_matrix_for(info, plan.settings()), 1.0f);
    else
        local::wb_gain(image, local::wb_matrix_for(info, plan.settings()), 1.0f);
    optics::defringe(image, plan.settings(), plan.scale / 4000.0);
    spots::apply(image, plan.settings().spots, plan.frame, plan.scale);
    redeye::apply(image, plan.eyes);
}

// `owned`, when set, is the given image handed over by the caller: an uncached render whose sampled image
// would be the source itself runs the lin stages on it in place instead of on a copy.
Rendered render_impl(const RgbImage& given, const RgbPtr& shared, const SourceInfo& info,
                     const develop::DevelopSettings& caller_settings, const RenderOptions& options,
                     StageCache* cache, RgbImage* owned = nullptr) {
    const auto effective = caller_settings.effective();
    StageClock clock;
    // A NaN or an infinity would spread through every stage that mixes neighbours: the render reads a
    // copy with such values made 0, unless the caller vouches that there are none. The cache still knows
    // the source by the given image, and keeps the copy (or that there is none) so that later renders of
    // the source do not look again.
    const bool caching = cache != nullptr && shared != nullptr;
    std::optional<RgbPtr> known;
    if (caching) known = cache->finite_of(shared);
    if (!known && options.finite_source) known = RgbPtr{};
    const RgbPtr finite = known ? *known : finite_copy(given);
    const RgbImage& source = finite ? *finite : given;
    const Plan pl = caching ? plan_cached(source, shared, info, *effective, options, *cache)
                            : plan(source, info, *effective, options);
    const auto& settings = pl.settings();
    std::optional<CacheEntry> entry;
    if (caching) entry = cache->lookup(shared, pl.geometry_key);

    RgbPtr sampled;
    std::optional<RgbImage> own_sampled;
    // Whether the sampled image would be the source itself: then it is not copied; the cache keeps the
    // source as its sampled image, and white balance reads it directly.
    const bool same = !entry && pl.frame.copies_rows(source, pl.width, pl.height);
    if (entry) {
        sampled = entry->sampled;
    } else if (same) {
        if (caching) sampled = finite ? finite : shared;
    } else {
        RgbImage s = pool::take<RgbF>(pl.width, pl.height);
        pl.frame.sample_into(source, s);
        // A source given up is read no more: its memory serves the stages that follow.
        if (owned != nullptr) *owned = RgbImage{};
        if (caching)
            sampled = pool::share(std::move(s));
        else
            own_sampled = std::move(s);
    }
    clock.line("sample");

    RgbPtr lin;
    if (entry && entry->lin && entry->lin_key == pl.lin_key) {
        lin = entry->lin;
    } else {
        // The cache keeps the sampled image, so the lin stages write a new image when caching, and when
        // the sampled image is the source, unless the caller gave the source up and it needs no finite copy.
        const bool in_place = !caching && same && owned != nullptr && !finite;
        const RgbImage* from = caching ? sampled.get() : (same && !in_place ? &source : nullptr);
        RgbImage work = from       ? pool::take<RgbF>(pl.width, pl.height)
                        : in_place ? std::move(*owned)
                                   : std::move(*own_sampled);
        lin_stages(work, info, pl, from);
        const std::uint64_t n = pl.frame.output_long(pl.width, pl.height);
        local::denoise(work, settings, pl.source_long_side, n);
        lin = pool::share(std::move(work));
    }
    clock.line("wb/spots/nr");

    Planes planes;
    if (entry && entry->planes.key == pl.lin_key)
        planes = entry->planes;
    else
        planes.key = pl.lin_key;
    // Without a cache to keep the planes or an overlay to draw, the finish alone may read the log luminance.
    const bool finish_only = !caching && options.overlay.kind == Overlay::Kind::None;
    Prepared prepared = local::prepare(pl.scale, lin, settings, pl.frame, options.uncapped_base, planes,
                                       pl.mattes, finish_only);
    if (pl.airlight) prepared.airlight = *pl.airlight;
    clock.line("prepare");

    if (caching) cache->insert(CacheEntry{shared, sampled, pl.geometry_key, pl.lin_key, lin, planes, finite});

    Rendered out;
    if (options.deep != 0) {
        out.deep =
            finish::finish_deep(prepared, settings, pl, info, options.space, options.deep, options.proof);
        out.image = DeepImage::to_rgba8(*out.deep);
        out.histogram = raster::Histogram::of_srgb8(out.image);
        clock.line("finish (deep)");
        return out;
    }
    out.image = finish::finish(prepared, settings, pl, info, options.space, options.proof);
    clock.line("finish");
    if (options.histogram) {
        out.histogram = pl.trim ? raster::Histogram::of_srgb8(
                                      out.image.crop(pl.trim->x, pl.trim->y, pl.trim->width, pl.trim->height))
                                : raster::Histogram::of_srgb8(out.image);
        clock.line("histogram");
    }
    if (options.overlay.kind != Overlay::Kind::None) {
        visualize::draw(out.image, options.overlay, pl, prepared);
        clock.line("overlay");
    }
    if (pl.trim)
        out.image = std::move(out.image).into_crop(pl.trim->x, pl.trim->y, pl.trim->width, pl.trim->height);
    return out;
}

}  // namespace

Rendered render(const raster::Image<raster::RgbF>& source, const SourceInfo& info,
                const develop::DevelopSettings& settings, const RenderOptions& options) {
    return render_impl(source, nullptr, info, settings, options, nullptr);
}

Rendered render(raster::Image<raster::RgbF>&& source, const SourceInfo& info,
                const develop::DevelopSettings& settings, const RenderOptions& options) {
    raster::Image<raster::RgbF> owned = std::move(source);
    return render_impl(owned, nullptr, info, settings, options, nullptr, &owned);
}

Rendered render_cached(const RgbPtr& source, const SourceInfo& info, const develop::DevelopSettings& settings,
                       const RenderOptions& options, StageCache& cache) {
    return render_impl(*source, source, info, settings, options, &cache);
}

bool lin_needs_cpu(const develop::DevelopSettings& s) {
    if (s.section_enabled("optics") &&
        (s.optics.defringe_purple_amount > 0.0 || s.optics.defringe_green_amount > 0.0))
        return true;
    return !s.spots.empty();
}

void lin_cpu(RgbImage& image, const SourceInfo& info, const Plan& plan) {
    lin_stages(image, info, plan);
}

std::optional<std::array<double, 3>> color_range_sample(const raster::Image<raster::RgbF>& given,
                                                        const SourceInfo& info,
                                                        const develop::DevelopSettings& settings,
                                                        const RenderOptions& options, double x, double y) {
    const RgbPtr finite = finite_copy(given);
    const RgbImage& source = finite ? *finite : given;
    const Plan pl = plan(source, info, settings, options);
    RgbImage im = pl.frame.sample(source, pl.width, pl.height);
    lin_stages(im, info, pl);
    const geom::Point p =
        pl.frame.norm_to_out(static_cast<double>(pl.width), static_cast<double>(pl.height)).apply({x, y});
    const auto px = base::saturating_cast<std::int64_t>(std::floor(p.x));
    const auto py = base::saturating_cast<std::int64_t>(std::floor(p.y));
    const auto W = static_cast<std::int64_t>(pl.width), H = static_cast<std::int64_t>(pl.height);
    if (px < 0 || py < 0 || px >= W || py >= H) return std::nullopt;
    const float g = std::exp2(static_cast<float>(settings.light.exposure));
    const auto& m = color::perceptual::mats();
    std::array<double, 3> sum{};
    int count = 0;
    for (std::int64_t j = py - 1; j <= py + 1; ++j) {
        for (std::int64_t i = px - 1; i <= px + 1; ++i) {
            if (i < 0 || j < 0 || i >= W || j >= H) continue;
            const RgbF c = im.pixels[static_cast<std::size_t>(j * W + i)];
            float v[3] = {c.r * g, c.g * g, c.b * g};
            for (float& q : v) q = q / (q + 1.0f);
            float lms[3];
            for (int k = 0; k < 3; ++k)
                lms[k] = std::cbrt(m.rgb_to_lms[k * 3] * v[0] + m.rgb_to_lms[k * 3 + 1] * v[1] +
                                   m.rgb_to_lms[k * 3 + 2] * v[2]);
            for (int k = 0; k < 3; ++k)
                sum[k] += m.lms_to_lab[k * 3] * lms[0] + m.lms_to_lab[k * 3 + 1] * lms[1] +
                          m.lms_to_lab[k * 3 + 2] * lms[2];
            ++count;
        }
    }
    for (double& v : sum) v /= count;
    return sum;
}

}  // namespace vm::pipeline

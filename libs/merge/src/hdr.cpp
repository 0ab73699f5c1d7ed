/*
 * Merges a bracket of equally sized photos into one floating-point image on the brightness scale
 * of a reference frame. align_bracket orders the frames from dark to bright, picks the middle one
 * as reference, warps the others onto it and measures their relative gains. combine then takes
 * that Aligned result, finds moving content if asked, and averages the frames with weights that
 * favour bright but unclipped pixels. Per-frame vectors share the caller's frame index; order
 * alone maps brightness rank to that index. Progress is polled between stages, and a false return
 * cancels the merge.
 */
#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <merge/hdr.hpp>
#include <numeric>
#include <raster/par_for.hpp>

namespace vm::merge::hdr {

using raster::GrayF;
using raster::RgbF;

namespace {

constexpr std::size_t kMinFrames = 2;
constexpr const char* kSizeMismatch = "HDR merge needs photos of the same size";
// In stops: exposure values closer than this to the first frame's are treated as equal, and
// measured brightness ranks the frames instead.
constexpr double kVaryingExposure = 0.1;
constexpr float kReferenceKey = 0.18f;
constexpr float kTinyLuma = 1e-6f;
constexpr std::uint64_t kAlignEdge = 1200;
constexpr std::size_t kAlignFeatures = 1500;
constexpr double kLn2 = 0.6931471805599453;
constexpr std::size_t kRatioSamples = 400'000;
constexpr std::size_t kMinRatioSamples = 500;
constexpr float kBright = 0.8f;
constexpr float kDarkRaw = 0.01f;
constexpr float kDarkImage = 0.04f;
constexpr float kFadeStart = 0.8f;
constexpr float kFadeEnd = 0.96f;
// Tiny weights that decide otherwise empty pixels. The darkest frame's floor is a thousand times
// the reference's, so where everything is clipped the darkest wins, and where ghosting also
// removes that frame the reference remains.
constexpr float kDarkestFloor = 1e-6f;
constexpr float kReferenceFloor = 1e-9f;

bool same_size(const std::vector<Frame>& frames) {
    return std::all_of(frames.begin(), frames.end(), [&](const Frame& f) {
        return f.image.width == frames[0].image.width && f.image.height == frames[0].image.height;
    });
}

// Expects t within 0 to 1. The slope is zero at both ends, so weights built on it change without a
// visible edge; 0.25 gives 0.15625.
float smoothstep01(float t) {
    return t * t * (3.0f - 2.0f * t);
}

}  // namespace

float sample_plane(const raster::Image<GrayF>& plane, float x, float y) {
    if (plane.width == 0 || plane.height == 0) return 0.0f;
    const float fx = x - 0.5f, fy = y - 0.5f;
    const float flx = std::floor(fx), fly = std::floor(fy);
    const auto index = [](float v, std::uint64_t size) {
        // Converting NaN or an out-of-range float to an integer is undefined in C++, hence the
        // explicit zero and the saturating cast before the clamp.
        const std::int64_t i = std::isnan(v) ? 0 : base::saturating_cast<std::int64_t>(v);
        return static_cast<std::uint64_t>(
            std::clamp<std::int64_t>(i, 0, static_cast<std::int64_t>(size - 1)));
    };
    const std::uint64_t x0 = index(flx, plane.width), x1 = index(flx + 1.0f, plane.width);
    const std::uint64_t y0 = index(fly, plane.height), y1 = index(fly + 1.0f, plane.height);
    const float tx = fx - flx, ty = fy - fly;
    const float* p = plane.pixels.data();
    const std::uint64_t w = plane.width;
    const float top = p[y0 * w + x0] + (p[y0 * w + x1] - p[y0 * w + x0]) * tx;
    const float bottom = p[y1 * w + x0] + (p[y1 * w + x1] - p[y1 * w + x0]) * tx;
    return top + (bottom - top) * ty;
}

// Natural log of how much brighter b is than a, as the median over green values at the same pixel
// index. Both frames must therefore have equal size and already be aligned. The median lets moving
// objects and noise disturb a minority of samples without shifting the result much.
std::optional<double> log_ratio(const Frame& a, const Frame& b, const align::Mask& mask_a,
                                const align::Mask& mask_b) {
    const std::size_t count = a.image.pixels.size();
    // Strides through large images: 24,000,000 pixels give a step of 60 and 400,000 slots. The
    // slot count rounds up, and the last index, (slots − 1) * step, still lies below count.
    const std::size_t step = std::max<std::size_t>(1, count / kRatioSamples);
    const std::size_t slots = (count + step - 1) / step;
    std::vector<float> samples(slots);
    const float bright_a = kBright * a.white_level, bright_b = kBright * b.white_level;
    const float dark_a = a.white_level * (a.raw ? kDarkRaw : kDarkImage);
    const float dark_b = b.white_level * (b.raw ? kDarkRaw : kDarkImage);
    raster::par_for(slots, [&](std::size_t k) {
        const std::size_t l = k * step;
        // NaN marks a rejected slot, so parallel iterations can each write their own element
        // without sharing a list.
        samples[k] = std::numeric_limits<float>::quiet_NaN();
        // An empty mask means the frame was not warped and has no excluded pixels.
        if ((!mask_a.empty() && mask_a[l] == 0) || (!mask_b.empty() && mask_b[l] == 0)) return;
        const RgbF pa = a.image.pixels[l], pb = b.image.pixels[l];
        if (!(std::max({pa.r, pa.g, pa.b}) < bright_a && std::max({pb.r, pb.g, pb.b}) < bright_b)) return;
        // Near black, noise would dominate the quotient. The floor also keeps both values above
        // zero for a positive white level, so the logarithm is finite.
        if (!(pa.g > dark_a && pb.g > dark_b)) return;
        samples[k] = std::log(pb.g / pa.g);
    });
    std::vector<float> kept;
    kept.reserve(slots);
    for (const float s : samples)
        if (!std::isnan(s)) kept.push_back(s);
    // Too few samples make the median unreliable; the caller falls back to metadata or median
    // brightness.
    if (kept.size() < kMinRatioSamples) return std::nullopt;
    // The middle value in IEEE total order, found without sorting the rest.
    const auto middle = kept.begin() + static_cast<std::ptrdiff_t>(kept.size() / 2);
    std::nth_element(kept.begin(), middle, kept.end(),
                     [](float x, float y) { return std::strong_order(x, y) < 0; });
    return *middle;
}

Result<HdrResult> merge_hdr(std::vector<Frame> frames, bool align, Deghost deghost,
                            const Progress& progress) {
    auto aligned = align_bracket(std::move(frames), align, progress);
    if (!aligned) return base::unexpected(std::move(aligned.error()));
    return combine(*aligned, deghost, progress);
}

// Takes the frames by value because it may turn and warp them in place. Fewer than two frames or
// differing sizes end in an error before any costly work.
Result<Aligned> align_bracket(std::vector<Frame> frames, bool align, const Progress& progress) {
    const std::size_t n = frames.size();
    if (n < kMinFrames) return base::unexpected(MergeError::too_few(n, kMinFrames));
    if (!same_size(frames)) return base::unexpected(MergeError::mismatch(kSizeMismatch));
    const bool mixed = std::any_of(frames.begin(), frames.end(),
                                   [&](const Frame& f) { return f.orientation != frames[0].orientation; });
    // Frames that agree on an orientation keep it for combine to pass on. If they differ, the
    // pixels are turned upright, and sizes need a second check because a quarter turn makes 6000 ×
    // 4000 into 4000 × 6000.
    if (mixed) {
        for (Frame& f : frames) f.orient();
        if (!same_size(frames)) return base::unexpected(MergeError::mismatch(kSizeMismatch));
    }
    const auto report = [&](float fraction, const char* text) { return progress(fraction, text); };
    if (!report(0.02f, "Analysing exposures")) return base::unexpected(MergeError::cancelled());

    // All or nothing: one frame without an exposure value discards the list, since values for part
    // of the bracket could not rank the whole.
    std::optional<std::vector<double>> meta_ev = std::vector<double>{};
    for (const Frame& f : frames) {
        if (!f.exposure_value) {
            meta_ev.reset();
            break;
        }
        meta_ev->push_back(*f.exposure_value);
    }
    std::vector<float> luma(n);
    raster::par_for(
        n, [&](std::size_t i) { luma[i] = align::median_luma(frames[i].image, frames[i].white_level); });
    const bool varies = meta_ev && std::any_of(meta_ev->begin(), meta_ev->end(), [&](double e) {
                            return std::fabs(e - (*meta_ev)[0]) > kVaryingExposure;
                        });
    // Sort key in stops. When metadata shows no real variation, the log of the median brightness
    // is used; a black frame gives −infinity, which strong_order still places first.
    std::vector<double> key(n);
    for (std::size_t i = 0; i < n; ++i)
        key[i] = varies ? (*meta_ev)[i] : std::log2(static_cast<double>(luma[i]));
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Stable, so frames with equal keys stay in the order they were given.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t i, std::size_t j) { return std::strong_order(key[i], key[j]) < 0; });
    // The middle of the order from dark to bright: rank 1 of 3, or the brighter of the two middle
    // frames of 4. With at least two frames it is never rank 0.
    const std::size_t reference = order[n / 2];
    std::vector<align::Alignment> alignments(n);
    std::vector<align::Mask> masks(n);
    const std::uint64_t width = frames[0].image.width, height = frames[0].image.height;

    if (align) {
        if (!report(0.05f, "Aligning")) return base::unexpected(MergeError::cancelled());
        // Brings the reference's median to 0.18. Multiplied by the gain below, it gives every
        // frame a similar brightness, so that feature detection finds comparable detail.
        const float base_gain = kReferenceKey / std::max(luma[reference], kTinyLuma);
        std::vector<features::Features> feats(n);
        std::vector<double> scales(n);
        raster::par_for(n, [&](std::size_t i) {
            // Two stops below the reference gives exp2(2) = 4, which lifts the frame to the
            // reference's level.
            const float gain = varies ? static_cast<float>(std::exp2(key[reference] - key[i]))
                                      : luma[reference] / std::max(luma[i], kTinyLuma);
            auto work = align::work_image(frames[i].image, kAlignEdge, base_gain * gain);
            feats[i] = features::detect(work.image, kAlignFeatures);
            scales[i] = work.scale;
        });
        if (!report(0.25f, "Aligning")) return base::unexpected(MergeError::cancelled());
        // A separate pass, because each pair needs the reference's features to be complete.
        raster::par_for(n, [&](std::size_t i) {
            if (i == reference) return;
            alignments[i] = align::align_pair(feats[reference], feats[i], width, height, i + 1, scales[i]);
        });
        if (!report(0.35f, "Resampling")) return base::unexpected(MergeError::cancelled());
        raster::par_for(n, [&](std::size_t i) {
            // These frames keep their pixels and an empty mask, sparing them the blur and cost of
            // resampling.
            if (i == reference || alignments[i].model == "identity") return;
            auto warped = align::warp(frames[i].image, alignments[i].homography);
            frames[i].image = std::move(warped.image);
            masks[i] = std::move(warped.mask);
        });
    }

    if (!report(0.45f, "Normalising exposures")) return base::unexpected(MergeError::cancelled());
    // ratio[k] is the log brightness step from rank k to rank k + 1. Neighbours are compared
    // because their usable ranges overlap most, and this comes after warping because log_ratio
    // pairs pixels by index.
    std::vector<double> ratio(n - 1);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const std::size_t a = order[k], b = order[k + 1];
        if (auto r = log_ratio(frames[a], frames[b], masks[a], masks[b])) {
            ratio[k] = *r;
        } else if (!meta_ev) {
            // Both the divisor and the quotient have a floor, so a black frame cannot cause a
            // division by zero or the log of zero.
            const float q = luma[b] / std::max(luma[a], kTinyLuma);
            ratio[k] = std::log(static_cast<double>(std::max(q, kTinyLuma)));
        } else {
            // Exposure values are in stops; multiplying by ln 2 matches the natural logs used in
            // the other branches.
            ratio[k] = ((*meta_ev)[b] - (*meta_ev)[a]) * kLn2;
        }
    }
    const std::size_t p = n / 2;
    std::vector<double> log_exposure(n, 0.0);
    // Sums steps outward from the reference, which stays at 0. For three frames two stops apart,
    // each ratio is ln 4, giving gains of 0.25, 1 and 4 and exposures of −2, 0 and 2.
    for (std::size_t k = p; k >= 1; --k) log_exposure[order[k - 1]] = log_exposure[order[k]] - ratio[k - 1];
    for (std::size_t k = p; k + 1 < n; ++k) log_exposure[order[k + 1]] = log_exposure[order[k]] + ratio[k];
    Aligned out;
    out.gains.resize(n);
    out.exposures.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.gains[i] = static_cast<float>(std::exp(log_exposure[i]));
        out.exposures[i] = log_exposure[i] / kLn2;
    }
    if (meta_ev) {
        out.metadata_exposures = std::vector<double>(n);
        for (std::size_t i = 0; i < n; ++i)
            (*out.metadata_exposures)[i] = (*meta_ev)[i] - (*meta_ev)[reference];
    }

    out.frames = std::move(frames);
    out.masks = std::move(masks);
    out.alignments = std::move(alignments);
    out.order = std::move(order);
    out.reference = reference;
    return out;
}

// Expects the output of align_bracket: equal sizes, at least two frames, gains relative to the
// reference, and masks that are empty or hold one entry per pixel.
Result<HdrResult> combine(const Aligned& bracket, Deghost deghost, const Progress& progress) {
    const std::vector<Frame>& frames = bracket.frames;
    const std::vector<align::Mask>& masks = bracket.masks;
    const std::vector<float>& gains = bracket.gains;
    const std::vector<std::size_t>& order = bracket.order;
    const std::size_t reference = bracket.reference;
    const std::size_t n = frames.size();
    const std::uint64_t width = frames[0].image.width, height = frames[0].image.height;
    const auto report = [&](float fraction, const char* text) { return progress(fraction, text); };
    HdrResult out;
    out.exposures = bracket.exposures;
    out.metadata_exposures = bracket.metadata_exposures;
    if (!report(0.55f, "Deghosting")) return base::unexpected(MergeError::cancelled());
    GhostMaps ghosts;
    if (deghost != Deghost::None) {
        const DeghostLevel level = deghost_level(deghost);
        ghosts = deghost_maps(frames, masks, gains, order, reference, level.radius, level.threshold);
    }
    // Without deghosting the maps stay empty, so weights are left alone and no overlay is made.
    const bool have_maps = !ghosts.maps.empty();
    const float factor = static_cast<float>(ghosts.factor);

    if (!report(0.70f, "Merging")) return base::unexpected(MergeError::cancelled());
    out.image = raster::Image<RgbF>::uninitialized(width, height);
    std::vector<float> fade_lo(n), fade_span(n), inv_gain(n);
    for (std::size_t j = 0; j < n; ++j) {
        const float white = frames[j].white_level;
        // The fade is relative to each frame's own white level. At a white level of 1, weight
        // falls from full at 0.8 through half at 0.88 to zero at 0.96.
        fade_lo[j] = kFadeStart * white;
        fade_span[j] = kFadeEnd * white - kFadeStart * white;
        inv_gain[j] = 1.0f / gains[j];
    }
    const std::size_t darkest = order[0];
    raster::par_rows(out.image.pixels.span(), width, [&](std::size_t y, std::span<RgbF> row) {
        // Ghost maps are smaller than the image by factor, so the pixel centre is divided to land
        // on the map: x = 6 with factor 4 gives 1.625.
        const float gy = (static_cast<float>(y) + 0.5f) / factor;
        for (std::size_t x = 0; x < row.size(); ++x) {
            const std::size_t l = y * width + x;
            double sr = 0.0, sg = 0.0, sb = 0.0, sw = 0.0;
            for (std::size_t j = 0; j < n; ++j) {
                if (!masks[j].empty() && masks[j][l] == 0) continue;
                const RgbF c = frames[j].image.pixels[l];
                // The brightest channel decides the fade, because one clipped channel is enough to
                // falsify the colour.
                float m = -std::numeric_limits<float>::infinity();
                for (const float v : {c.r, c.g, c.b})
                    if (v > m) m = v;
                const float t = std::clamp((m - fade_lo[j]) / fade_span[j], 0.0f, 1.0f);
                // Scaling by gain favours longer exposures, which carry less relative noise, until
                // they near clipping.
                float w = (1.0f - smoothstep01(t)) * gains[j];
                if (j == darkest) w += kDarkestFloor;
                // The reference is exempt from ghost maps, as it defines where moving things
                // belong.
                if (j == reference) {
                    w += kReferenceFloor;
                } else if (have_maps) {
                    w *= 1.0f - sample_plane(ghosts.maps[j], (static_cast<float>(x) + 0.5f) / factor, gy);
                }
                if (w <= 0.0f) continue;
                // Dividing by the gain puts the value on the reference's scale. Unclipped values
                // 0.1 and 0.4 with gains 0.25 and 1 sum to 0.1 + 0.4 = 0.5 over a weight of 1.25,
                // giving 0.4. Bright areas held by darker frames can thus exceed 1.
                sr += (c.r * w) * inv_gain[j];
                sg += (c.g * w) * inv_gain[j];
                sb += (c.b * w) * inv_gain[j];
                sw += w;
            }
            // With no positive weight there is nothing to divide by, so the reference pixel is
            // copied; its gain is 1 and it needs no scaling.
            row[x] = sw > 0.0 ? RgbF{static_cast<float>(sr / sw), static_cast<float>(sg / sw),
                                     static_cast<float>(sb / sw)}
                              : frames[reference].image.pixels[l];
        }
    });
    if (!report(0.92f, "Merging")) return base::unexpected(MergeError::cancelled());

    if (have_maps) {
        out.overlay = raster::Image<GrayF>::uninitialized(width, height);
        raster::par_rows(out.overlay.pixels.span(), width, [&](std::size_t y, std::span<float> row) {
            const float gy = (static_cast<float>(y) + 0.5f) / factor;
            for (std::size_t x = 0; x < row.size(); ++x) {
                // The overlay shows the strongest ghost value across the non-reference frames, so
                // a region rejected in one frame is visible.
                float m = 0.0f;
                for (std::size_t j = 0; j < n; ++j) {
                    if (j == reference) continue;
                    const float v = sample_plane(ghosts.maps[j], (static_cast<float>(x) + 0.5f) / factor, gy);
                    if (v > m) m = v;
                }
                row[x] = m;
            }
        });
    }
    out.alignments = bracket.alignments;
    const Frame& ref = frames[reference];
    out.color = ref.color;
    out.metadata = ref.metadata;
    out.reference = reference;
    out.baseline_exposure = ref.baseline_exposure;
    out.raw = ref.raw;
    out.orientation = ref.orientation;
    return out;
}

}  // namespace vm::merge::hdr

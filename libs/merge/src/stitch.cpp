/*
 * Turns two or more overlapping frames into one panorama, either registering them first or taking
 * a finished registration; both entry points end in the same internal routine. That routine sizes
 * the canvas and checks the memory need before it allocates, projects each frame onto a tile, and
 * gives every covered canvas pixel to the tile with the highest weight. The tiles are then blended
 * one at a time in log space, and the result is converted back, warped, cropped and filled. The
 * padded width is the row stride of labels and blended data, while the output has its own smaller
 * stride. A progress callback that returns false ends the work with a cancelled error.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <merge/blend.hpp>
#include <merge/finish.hpp>
#include <merge/gains.hpp>
#include <merge/project.hpp>
#include <merge/register.hpp>
#include <merge/stitch.hpp>
#include <merge/tile.hpp>
#include <raster/par_for.hpp>

namespace vm::merge::pano {

namespace {

constexpr std::size_t kMinFrames = 2;
constexpr double kMinMegapixels = 0.1;
constexpr double kMaxMegapixels = 400.0;
constexpr double kPixelsPerMegapixel = 1e6;
constexpr double kPerspectiveGrowth = 12.0;
constexpr double kLevelOffset = 3.0;
constexpr std::uint32_t kMinLevels = 1;
constexpr std::uint32_t kMaxLevels = 7;
// Marks canvas pixels that no tile covers; they end up with no colour written and no alpha.
constexpr std::uint16_t kNoLabel = 0xFFFF;
constexpr float kMinLog = 1e-6f;
constexpr float kBlendStart = 0.7f;
constexpr float kBlendSpan = 0.2f;
constexpr double kPercent = 100.0;
// Per padded-canvas pixel: blender bands and weights (≈ 5.33 floats of 3 + 1 channels), output and
// alpha, labels, best weights and the finishing copies.
constexpr std::uint64_t kCanvasBytes = 40;
// Per tile pixel: colour and weight, and the blend buffers of one tile at a time.
constexpr std::uint64_t kTileBytes = 16;
constexpr double kBytesPerGb = 1024.0 * 1024.0 * 1024.0;

// The negated test also sends NaN to 0. The upper limit is compared as a double because casting a
// value outside the integer's range is undefined.
std::uint64_t to_count(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// Rounds up to a multiple of b, which must not be 0: 4001 with b = 64 gives 4064 / 64 = 63 blocks,
// so 4032.
std::uint64_t round_up(std::uint64_t v, std::uint64_t b) {
    return (v + b - 1) / b * b;
}

std::string too_wide(double h) {
    return fmt::format("the field of view ({:.0f}°) is too wide for a perspective projection", h);
}

// Declared ahead because both public entry points stand before the definition.
Result<PanoResult> stitch_from(std::span<const Frame> frames, std::vector<Frame>* owned,
                               Registration registration, const StitchOptions& options,
                               const Progress& progress);

}  // namespace

// The scale applies to each axis, hence the square root: an area of 200 million pixels with a
// limit of 50 megapixels gives sqrt(0.25) = 0.5. The limit is held between 0.1 and 400 megapixels,
// and the result never exceeds 1, so frames are not enlarged.
double output_scale(double area, double max_megapixels) {
    const double budget = std::min(std::max(max_megapixels, kMinMegapixels) * kPixelsPerMegapixel,
                                   kMaxMegapixels * kPixelsPerMegapixel);
    return std::min(1.0, std::sqrt(budget / area));
}

// The shorter side decides: 600 gives floor(9.23 - 3) = 6 levels, while a side of 10 gives 0 and
// is raised to 1. Callers pass at least 1 per side, which keeps the logarithm finite.
std::uint32_t pyramid_levels(std::uint64_t w, std::uint64_t h) {
    const double l = std::floor(std::log2(static_cast<double>(std::min(w, h))) - kLevelOffset);
    return static_cast<std::uint32_t>(
        std::clamp(l, static_cast<double>(kMinLevels), static_cast<double>(kMaxLevels)));
}

// For a padded canvas of 1000 × 1000 and 2 million tile pixels this is 40 MB + 32 MB = 72 MB.
std::uint64_t stitch_memory(std::uint64_t pw, std::uint64_t ph, std::uint64_t tile_pixels) {
    return kCanvasBytes * pw * ph + kTileBytes * tile_pixels;
}

Result<PanoResult> stitch(std::vector<Frame> frames, const StitchOptions& options, const Progress& progress) {
    const auto cancelled = [] { return base::unexpected(MergeError::cancelled()); };
    if (frames.size() < kMinFrames) return base::unexpected(MergeError::too_few(frames.size(), kMinFrames));
    if (!progress(0.01f, "Finding features")) return cancelled();
    auto reg = register_frames(frames, progress);
    if (!reg) return base::unexpected(reg.error());
    // The span and the pointer refer to the same vector, so pixels released through the pointer
    // are gone from the span too.
    return stitch_from(frames, &frames, std::move(*reg), options, progress);
}

Result<PanoResult> stitch_registered(std::span<const Frame> frames, Registration registration,
                                     const StitchOptions& options, const Progress& progress) {
    return stitch_from(frames, nullptr, std::move(registration), options, progress);
}

namespace {

// The stitch of registered frames. With `owned` (the frames themselves, handed over to the stitch),
// each frame's pixels are let go once it is projected onto its tile: only its colour and metadata are
// read after that.
Result<PanoResult> stitch_from(std::span<const Frame> frames, std::vector<Frame>* owned,
                               Registration registration, const StitchOptions& options,
                               const Progress& progress) {
    const auto cancelled = [] { return base::unexpected(MergeError::cancelled()); };
    // Repeated here because a caller with a ready registration does not pass through the check in
    // stitch.
    if (frames.size() < kMinFrames) return base::unexpected(MergeError::too_few(frames.size(), kMinFrames));
    const Cameras& cams = registration.cameras;
    // Indices of the frames that have a camera, in ascending order. The first one is the reference
    // for exposure, colour and metadata.
    std::vector<std::size_t> used;
    for (std::size_t k = 0; k < cams.size(); ++k)
        if (cams[k]) used.push_back(k);
    const auto fov_deg = fov(frames, cams);
    const Projection proj =
        options.projection == Projection::Auto ? choose_projection(frames, cams) : options.projection;
    std::vector<double> focals;
    for (const std::size_t k : used) focals.push_back(cams[k]->focal);
    // The bounds are measured at the median focal length; the final focal is this value times the
    // output scale.
    const double fm = median(focals);
    const auto b = bounds(frames, cams, proj, fm);
    if (!b) return base::unexpected(MergeError::message(too_wide(fov_deg.first)));
    const auto [x0, y0, x1, y1] = *b;
    const double area = (x1 - x0) * (y1 - y0);
    double frame_pixels = 0.0;
    for (const std::size_t k : used)
        frame_pixels +=
            static_cast<double>(frames[k].image.width) * static_cast<double>(frames[k].image.height);
    // A perspective projection stretches without limit towards 180°. Two frames of 24 megapixels
    // allow at most 12 × 48 = 576 megapixels before the view counts as too wide.
    if (proj == Projection::Perspective && area > kPerspectiveGrowth * frame_pixels)
        return base::unexpected(MergeError::message(too_wide(fov_deg.first)));
    const double s = output_scale(area, options.max_megapixels);
    const double focal = fm * s;
    const std::uint64_t W = to_count(std::ceil((x1 - x0) * s));
    const std::uint64_t H = to_count(std::ceil((y1 - y0) * s));
    // The output is W + 1 by H + 1 pixels, so the levels and the padding are derived from those
    // sizes.
    const std::uint32_t levels = pyramid_levels(W + 1, H + 1);
    // Padding to multiples of 2^levels lets the canvas be halved once per level without a
    // remainder: 4001 columns at 6 levels become 4032, which halves down to 63.
    const std::uint64_t block = std::uint64_t{1} << levels;
    const std::uint64_t pw = round_up(W + 1, block), ph = round_up(H + 1, block);

    // The canvas and the tiles (roughly each frame's pixels at the output scale) must fit the budget.
    const std::uint64_t tile_pixels = to_count(frame_pixels * s * s);
    const std::uint64_t need = stitch_memory(pw, ph, tile_pixels);
    // A budget of 0 means no limit.
    if (options.memory_budget != 0 && need > options.memory_budget)
        return base::unexpected(
            MergeError::message(fmt::format("the panorama needs {:.1f} GB of memory; lower maxMegapixels",
                                            static_cast<double>(need) / kBytesPerGb)));
    // Kept in a local so that the reservation lasts until the function returns, on the error and
    // cancel paths as well.
    const std::shared_ptr<void> held = options.reserve ? options.reserve(need) : nullptr;

    if (!progress(0.45f, "Projecting")) return cancelled();
    const std::size_t n = frames.size();
    std::vector<double> gains(n, 1.0);
    const auto& ref_ev = frames[used.front()].exposure_value;
    // A frame one EV above the reference gets the gain 2^-1 = 0.5. Without an exposure value on
    // either side the gain stays 1.
    for (std::size_t k = 0; k < n; ++k)
        if (ref_ev && frames[k].exposure_value) gains[k] = std::exp2(*ref_ev - *frames[k].exposure_value);
    // The origin is scaled together with the focal length, because both are measured in output
    // pixels.
    const Canvas canvas{proj, focal, x0 * s, y0 * s, block, pw, ph};
    std::vector<std::optional<Tile>> tiles(n);
    // Each task writes only its own slot, so no lock is needed. Frames without a camera leave an
    // empty slot, which the later loops skip.
    raster::par_for(n, [&](std::size_t k) { tiles[k] = build_tile(k, frames, cams, canvas); });
    if (!progress(0.6f, "Exposure compensation")) return cancelled();
    // Still receives the frames, so their pixels are released only afterwards.
    compensate_gains(tiles, gains, frames);
    if (owned != nullptr)
        for (Frame& f : *owned) f.image = {};

    std::vector<float> best(pw * ph, 0.0f);
    std::vector<std::uint16_t> label(pw * ph, kNoLabel);
    for (std::size_t k = 0; k < n; ++k) {
        if (!tiles[k]) continue;
        const Tile& t = *tiles[k];
        for (std::uint64_t y = 0; y < t.height; ++y)
            for (std::uint64_t x = 0; x < t.width; ++x) {
                const float w = t.weight[y * t.width + x];
                const std::uint64_t at = (t.y + y) * pw + t.x + x;
                // The strict comparison leaves uncovered pixels of weight 0 unlabelled and gives
                // ties to the lower frame index.
                if (w > best[at]) {
                    best[at] = w;
                    label[at] = static_cast<std::uint16_t>(k);
                }
            }
    }
    best = {};
    if (!progress(kBlendStart, "Blending")) return cancelled();
    Blender blender(pw, ph, levels);
    for (std::size_t k = 0; k < n; ++k) {
        if (!tiles[k]) continue;
        // Moved out of the list so that this tile's buffers are freed at the end of its iteration
        // instead of staying until all are blended.
        Tile t = std::move(*tiles[k]);
        tiles[k].reset();
        const float g = static_cast<float>(gains[k]);
        Buf img = Buf::zeros(t.width, t.height, 3);
        Buf mask = Buf::zeros(t.width, t.height, 1);
        raster::par_for(t.height, [&](std::size_t y) {
            for (std::uint64_t x = 0; x < t.width; ++x) {
                const std::uint64_t i = y * t.width + x;
                // Pixels without a sample stay 0 here and are filled by push_pull below.
                if (t.weight[i] > 0.0f) {
                    const raster::RgbF c = t.rgb[i];
                    // In log space an exposure gain is a plain offset. The floor of 1e-6 keeps
                    // black pixels from becoming minus infinity, which would spread through the
                    // blend.
                    img.data[i * 3] = std::log(std::max(c.r * g, kMinLog));
                    img.data[i * 3 + 1] = std::log(std::max(c.g * g, kMinLog));
                    img.data[i * 3 + 2] = std::log(std::max(c.b * g, kMinLog));
                }
                // A pixel has one label, so it is set in at most one frame's mask.
                if (label[(t.y + y) * pw + t.x + x] == k) mask.data[i] = 1.0f;
            }
        });
        // Without this fill the zeros outside the frame, which stand for a brightness of 1 in log
        // space, would bleed into the coarse bands near its edge.
        blend::push_pull(img, t.weight);
        blender.add(t.x, t.y, std::move(img), std::move(mask));
        // Runs from 0.7 towards 0.9: with 4 frames, the second one reports 0.7 + 0.2 × 2 / 4 =
        // 0.8.
        const float f =
            std::min(1.0f, kBlendStart + kBlendSpan * static_cast<float>(k + 1) / static_cast<float>(n));
        if (!progress(f, "Blending")) return cancelled();
    }
    tiles = {};
    const Buf blended = std::move(blender).finish();

    finish::Colour image(W + 1, H + 1);
    finish::Alpha alpha(W + 1, H + 1);
    raster::par_for(H + 1, [&](std::size_t y) {
        for (std::uint64_t x = 0; x <= W; ++x) {
            // The blended data uses the padded stride pw, the output the stride W + 1; this is
            // where the padding is dropped.
            const std::uint64_t at = y * pw + x;
            if (label[at] == kNoLabel) continue;
            const float* v = &blended.data[at * 3];
            image.pixels[y * (W + 1) + x] = {std::exp(v[0]), std::exp(v[1]), std::exp(v[2])};
            alpha.pixels[y * (W + 1) + x] = 1.0f;
        }
    });
    if (!progress(0.92f, "Finishing")) return cancelled();
    // The option is a percentage, so 50 is passed on as 0.5.
    auto [warped, warped_alpha] = finish::boundary_warp(image, alpha, options.boundary_warp / kPercent);
    PanoResult out;
    // The crop is only recorded, as fractions of the output size; the image keeps its full extent.
    // With 4000 columns, a left edge at 1000 is stored as 0.25.
    if (options.auto_crop) {
        if (const auto r = finish::auto_crop(warped_alpha)) {
            const double w = static_cast<double>(W + 1), h = static_cast<double>(H + 1);
            out.crop =
                std::array<double, 4>{static_cast<double>((*r)[0]) / w, static_cast<double>((*r)[1]) / h,
                                      static_cast<double>((*r)[2]) / w, static_cast<double>((*r)[3]) / h};
        }
    }
    if (options.fill_edges) warped = finish::fill_edges(warped, warped_alpha);
    // Must be bound before the list of used frames is moved into the result below.
    const Frame& ref = frames[used.front()];
    out.color = ref.color;
    out.metadata = ref.metadata;
    out.image = std::move(warped);
    out.alpha = std::move(warped_alpha);
    out.used = std::move(used);
    out.cameras = std::move(registration.cameras);
    out.gains = std::move(gains);
    out.rms_before = registration.rms_before;
    out.rms_after = registration.rms_after;
    out.fov = fov_deg;
    out.focal = focal;
    out.origin = {x0 * s, y0 * s};
    out.baseline_exposure = ref.baseline_exposure;
    out.raw = ref.raw;
    out.projection = proj;
    return out;
}

}  // namespace

}  // namespace vm::merge::pano

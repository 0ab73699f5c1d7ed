/*
 * Supplies what surrounds the merged picture: the guess at the bracket size, the preview image,
 * the JSON report and the candidate file names. MergeJob::run calls detect_bracket before merging
 * positions, pano_info after stitching, and render_preview once the DNG bytes exist, so the
 * preview is decoded from the real output. Crops travel as fractions {x, y, width, height} and are
 * converted to pixels or to corner form where they are used. OutputNames only proposes names; its
 * caller decides which one is free.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <develop/settings.hpp>
#include <engine/merge/merge_options.hpp>
#include <engine/merge/merge_outputs.hpp>
#include <pipeline/auto_settings.hpp>
#include <pipeline/render.hpp>
#include <preview/decode.hpp>
#include <raster/par_rows.hpp>

namespace vm::engine::merge {

namespace {

constexpr std::size_t kMinBracketFrames = 4;
// Exposure values closer than kSameExposure count as the same step of a bracket, while a bracket
// must contain a frame more than kBracketSpan away from its first.
constexpr double kSameExposure = 0.2;
constexpr double kBracketSpan = 0.5;
constexpr float kOverlayStrength = 0.6f;
constexpr float kOverlayFloor = 0.01f;
constexpr float kFull = 255.0f;

// The red tint of the overlay on one pixel.
void tint(raster::Rgba8& p, float v) {
    const auto channel = [](float x) { return static_cast<std::uint8_t>(std::clamp(x, 0.0f, kFull)); };
    p.r = channel(v * kFull + static_cast<float>(p.r) * (1.0f - v));
    p.g = channel(static_cast<float>(p.g) * (1.0f - v));
    p.b = channel(static_cast<float>(p.b) * (1.0f - v));
}

// A coordinate truncated to a non-negative integer (NaN gives 0).
std::uint64_t edge(double v) {
    return v >= 1.0 ? static_cast<std::uint64_t>(v) : 0;
}

// Draws a one-pixel white frame just inside the crop. On a 1000-pixel-wide image, x = 0.25 and
// width = 0.5 give x0 = 250 and x1 = 750, so the side lines fall on columns 250 and 749.
void outline(raster::Image<raster::Rgba8>& im, const CropBox& c) {
    const std::uint64_t W = im.width, H = im.height;
    const double w = static_cast<double>(W), h = static_cast<double>(H);
    const std::uint64_t x0 = edge(c[0] * w), y0 = edge(c[1] * h);
    const std::uint64_t x1 = edge((c[0] + c[2]) * w), y1 = edge((c[1] + c[3]) * h);
    // The far edges are cut to the image so that get_mut stays within it, and a crop with no
    // pixels left draws nothing.
    const std::uint64_t right = std::min(x1, W), bottom = std::min(y1, H);
    if (!(y0 < bottom && x0 < right)) return;
    constexpr raster::Rgba8 kWhite{255, 255, 255, 255};
    for (std::uint64_t y = y0; y < bottom; ++y) {
        if (y == y0 || y == y1 - 1) {
            for (std::uint64_t x = x0; x < right; ++x) im.get_mut(x, y) = kWhite;
        } else {
            im.get_mut(x0, y) = kWhite;
            im.get_mut(right - 1, y) = kWhite;
        }
    }
}

}  // namespace

// Finds the smallest bracket size k that divides the frame count and whose exposures repeat. For
// 0, -2, 2, 0, -2, 2, k = 2 fails because frame 2 differs from frame 0, and k = 3 repeats with a
// spread of 2, so the answer is 3. One frame without an exposure value rules out detection.
std::optional<std::uint64_t> detect_bracket(std::span<const ::vm::merge::Frame> frames) {
    const std::size_t n = frames.size();
    if (n < kMinBracketFrames) return std::nullopt;
    std::vector<double> ev;
    for (const auto& f : frames) {
        if (!f.exposure_value) return std::nullopt;
        ev.push_back(*f.exposure_value);
    }
    // Stopping at n / 2 leaves at least two positions.
    for (std::size_t k = 2; k <= n / 2; ++k) {
        if (n % k != 0) continue;
        bool repeats = true;
        // Frames are compared with the first bracket, not with the one before, so a slow drift
        // cannot add up unnoticed.
        for (std::size_t j = 0; j < n && repeats; ++j) repeats = std::fabs(ev[j] - ev[j % k]) < kSameExposure;
        if (!repeats) continue;
        // Equal exposures repeat at every k, so a size also needs a real spread; without one the
        // search goes on and may end with no answer.
        for (std::size_t j = 1; j < k; ++j)
            if (std::fabs(ev[j] - ev[0]) > kBracketSpan) return k;
    }
    return std::nullopt;
}

base::expected<raster::Image<raster::Rgba8>, std::string> render_preview(
    std::span<const std::uint8_t> dng, std::uint64_t size, bool auto_settings,
    const std::optional<CropBox>& crop, const raster::Image<raster::GrayF>* overlay) {
    auto loaded = preview::files::load_bytes(dng, size);
    if (!loaded) return base::unexpected(loaded.error());
    develop::DevelopSettings settings =
        develop::DevelopSettings::for_raw(loaded->info.as_shot_temp, loaded->info.as_shot_tint);
    if (auto_settings) {
        const pipeline::AutoTone t = pipeline::auto_tone(loaded->picture, loaded->info, settings);
        settings.light.exposure = t.exposure;
        settings.light.contrast = t.contrast;
        settings.light.highlights = t.highlights;
        settings.light.shadows = t.shadows;
        settings.light.whites = t.whites;
        settings.light.blacks = t.blacks;
        settings.color.vibrance = t.vibrance;
        settings.color.saturation = t.saturation;
    }
    // The settings hold left, top, right and bottom, so the width and height are added to the
    // origin.
    if (crop)
        settings.crop.geometry.rect = {(*crop)[0], (*crop)[1], (*crop)[0] + (*crop)[2],
                                       (*crop)[1] + (*crop)[3]};
    pipeline::RenderOptions options;
    options.max_width = size;
    options.max_height = size;
    // The preview shows the whole merge with the crop outlined on it, so the crop is not applied.
    options.apply_crop = !crop;
    raster::Image<raster::Rgba8> image =
        pipeline::render(loaded->picture, loaded->info, settings, options).image;
    if (overlay != nullptr && !overlay->empty() && !image.empty()) {
        const float W = static_cast<float>(image.width), H = static_cast<float>(image.height);
        const std::uint64_t mw = overlay->width, mh = overlay->height;
        // Picks the overlay pixel under an image pixel's centre. With an image 1000 wide and an
        // overlay 500 wide, x = 3 gives 3.5 / 1000 * 500 = 1.75, so column 1. The cap at limit - 1
        // needs a non-empty overlay, which the test above ensures.
        const auto cell = [](float v, std::uint64_t limit) {
            return std::min(v > 0.0f ? static_cast<std::uint64_t>(v) : std::uint64_t{0}, limit - 1);
        };
        raster::par_rows(image.pixels.span(), image.width, [&](std::size_t y, std::span<raster::Rgba8> row) {
            const std::uint64_t my = cell((static_cast<float>(y) + 0.5f) / H * static_cast<float>(mh), mh);
            for (std::size_t x = 0; x < row.size(); ++x) {
                const std::uint64_t mx =
                    cell((static_cast<float>(x) + 0.5f) / W * static_cast<float>(mw), mw);
                // With the zero as the first argument of max, a NaN in the overlay becomes 0 and
                // leaves the pixel untinted.
                const float v = std::min(1.0f, std::max(0.0f, overlay->get(mx, my))) * kOverlayStrength;
                if (v > kOverlayFloor) tint(row[x], v);
            }
        });
    }
    // Drawn after the tint, so the outline stays pure white.
    if (crop && !image.empty()) outline(image, *crop);
    return image;
}

json::Value pano_info(const ::vm::merge::pano::PanoResult& result,
                      std::span<const std::pair<catalog::PhotoId, std::string>> photos, std::uint64_t group) {
    // Each used index names a stitched position, which covers `per` consecutive photos: with
    // brackets of 3, position 1 reports photos 3, 4 and 5. A group of 0 is treated as 1.
    const std::uint64_t per = std::max<std::uint64_t>(group, 1);
    json::Array used;
    for (const std::size_t index : result.used)
        for (std::uint64_t k = 0; k < per; ++k) {
            const std::uint64_t photo = index * per + k;
            if (photo < photos.size()) used.emplace_back(photos[photo].first.value);
        }
    json::Array gains;
    for (const double g : result.gains) gains.emplace_back(g);
    json::Value crop;
    if (result.crop) {
        json::Array c;
        for (const double v : *result.crop) c.emplace_back(v);
        crop = json::Value(std::move(c));
    }
    json::Object o;
    o.set("crop", std::move(crop));
    o.set("fov", json::Value(json::Array{json::Value(result.fov.first), json::Value(result.fov.second)}));
    o.set("gains", json::Value(std::move(gains)));
    o.set("projection", json::Value(std::string(projection_word(result.projection))));
    o.set("rmsPx", json::Value(result.rms_after));
    o.set("used", json::Value(std::move(used)));
    return json::Value(std::move(o));
}

OutputNames::OutputNames(std::filesystem::path first_photo, std::string_view word)
    : folder_(first_photo.parent_path()), stem_(first_photo.stem().string()), word_(word) {
    if (stem_.empty()) stem_ = "Merge";
}

// Each call advances the counter: at 1 the name is like IMG-HDR.dng, at 2 IMG-HDR-2.dng. The
// sequence has no end of its own, so the caller must stop asking.
std::optional<std::filesystem::path> OutputNames::operator()() {
    ++n_;
    const std::string name =
        n_ <= 1 ? fmt::format("{}-{}.dng", stem_, word_) : fmt::format("{}-{}-{}.dng", stem_, word_, n_);
    return folder_ / name;
}

OutputNames output_names(const std::filesystem::path& first_photo, std::string_view word) {
    return OutputNames(first_photo, word);
}

}  // namespace vm::engine::merge

/*
 * Turns the bytes of one photo into a Frame: float pixels plus white level, colour data, metadata,
 * orientation and exposure value. load_frame probes the bytes and takes one of two paths, decode
 * and develop for raw data or the codec library for the rest, and both fill the same core fields
 * so that merging can treat the results alike. Exposure and white level come from helpers here
 * that work on metadata and finished pixels. A decode or develop failure comes back as a read
 * error, not as a partial frame.
 */
#include <algorithm>
#include <cmath>
#include <codecs/codecs.hpp>
#include <merge/frame.hpp>
#include <meta/extract.hpp>
#include <raster/resample.hpp>
#include <raw/develop.hpp>
#include <raw/probe.hpp>
#include <raw/raw_image.hpp>

namespace vm::merge {

namespace {

constexpr std::uint64_t kBilinearPreviewEdge = 1200;
constexpr std::uint8_t kBilinear = 0;
constexpr std::uint8_t kAhd = 2;
constexpr double kDefaultIso = 100.0;
constexpr float kTopFraction = 0.995f;
constexpr float kNearLow = 0.97f;
constexpr float kNearHigh = 0.99f;
constexpr int kMinTopPixels = 4;
constexpr double kTopShare = 0.0001;

// The image shrunk to fit preview × preview, when it is larger, with a filter that makes no negative
// values of positive ones.
void fit_preview(raster::Image<raster::RgbF>& image, std::optional<std::uint64_t> preview) {
    if (preview && std::max(image.width, image.height) > *preview)
        image = raster::resample::fit(image, *preview, *preview, raster::resample::ResampleFilter::Triangle);
}

// The largest channel of a pixel, NaN channels left out; −infinity when all are NaN.
float largest(const raster::RgbF& p) {
    // Starting at −infinity and replacing only on a true > drops NaN, because a comparison with
    // NaN is false.
    float m = -std::numeric_limits<float>::infinity();
    for (const float v : {p.r, p.g, p.b})
        if (v > m) m = v;
    return m;
}

bool is_lens_correction(const raw::Opcode& op) {
    return std::holds_alternative<raw::op::WarpRectilinear>(op) ||
           std::holds_alternative<raw::op::FixVignetteRadial>(op);
}

}  // namespace

void Frame::orient() {
    if (orientation == geom::Orientation::Normal) return;
    image = image.oriented(orientation);
    // Reset after the pixels are turned, so a second call returns early instead of turning them
    // again.
    orientation = geom::Orientation::Normal;
}

namespace frame {

// Log2 of shutter × ISO / aperture², so one unit is one stop and a larger value means more
// exposure: 0.01 s at ISO 400 and f/2 gives log2(0.01 · 400 / 4) = 0, and 0.04 s gives 2. No
// usable shutter time means no value, while a missing or zero ISO counts as 100 and an unusable
// aperture as a divisor of 1.
std::optional<double> exposure_value(const meta::Metadata& md) {
    if (!md.shutter || !std::isfinite(*md.shutter) || *md.shutter <= 0.0) return std::nullopt;
    const double iso = md.iso && *md.iso != 0 ? static_cast<double>(*md.iso) : kDefaultIso;
    const double k =
        md.aperture && std::isfinite(*md.aperture) && *md.aperture > 0.0 ? *md.aperture * *md.aperture : 1.0;
    return std::log2(*md.shutter * iso / k);
}

// Looks for pixels piled up at the peak, the sign of clipping below 1. With a peak of 0.8 the
// candidate is 0.796, and it is returned if at least 4 pixels reach it, they exceed 0.01% of the
// image, and they outnumber those in the band from 0.776 up to 0.792. Otherwise the level is 1, as
// it is for an empty or black image.
float white_level(const raster::Image<raster::RgbF>& image) {
    float peak = 0.0f;
    for (const raster::RgbF& p : image.pixels.span()) peak = std::max(peak, largest(p));
    if (image.empty() || peak <= 0.0f) return 1.0f;
    const float g = std::min(peak, 1.0f);
    const float candidate = kTopFraction * g;
    if (peak >= 1.0f) return candidate;
    std::uint64_t top = 0, near = 0;
    for (const raster::RgbF& p : image.pixels.span()) {
        const float v = largest(p);
        if (v >= candidate)
            ++top;
        else if (v >= kNearLow * g && v < kNearHigh * g)
            ++near;
    }
    const bool crowded = top >= kMinTopPixels &&
                         static_cast<double>(top) > kTopShare * static_cast<double>(image.pixels.size()) &&
                         top > near;
    return crowded ? candidate : 1.0f;
}

Result<Frame> load_frame(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> preview_size,
                         bool orient) {
    const meta::Metadata found = meta::extract(bytes);
    Frame f;
    if (raw::probe(bytes) != raw::kNotRaw) {
        auto decoded = raw::decode(bytes);
        if (!decoded) return base::unexpected(MergeError::read(decoded.error().message()));
        // The zeros standing for the rows a cut file lacks would be merged into the DNG as black.
        if (decoded->shortfall)
            return base::unexpected(MergeError::read(raw::shortfall_text(*decoded->shortfall)));
        raw::RawImage& rawimg = *decoded;
        // Has to precede develop, which is handed the opcode list as it stands at that point.
        std::erase_if(rawimg.opcodes.list3, is_lens_correction);
        const bool fast = preview_size && *preview_size <= kBilinearPreviewEdge;
        auto developed = raw::develop(rawimg, fast ? kBilinear : kAhd);
        if (!developed) return base::unexpected(MergeError::read(developed.error().message()));
        f.image = std::move(*developed);
        // The negated test is true for NaN as well as for negatives, so both become zero before
        // the white level is measured.
        for (raster::RgbF& p : f.image.pixels.span())
            for (float* v : {&p.r, &p.g, &p.b})
                if (!(*v >= 0.0f)) *v = 0.0f;
        // Measured before the shrink, whose averaging would mix clipped pixels with darker
        // neighbours and thin out the pile at the peak.
        f.white_level = white_level(f.image);
        fit_preview(f.image, preview_size);
        f.color = std::make_shared<const raw::ColorData>(rawimg.color);
        f.metadata = rawimg.metadata != meta::Metadata{} ? rawimg.metadata : found;
        f.baseline_exposure = rawimg.color.baseline_exposure;
        f.raw = true;
        f.orientation = static_cast<geom::Orientation>(rawimg.orientation % geom::kOrientationCount);
        // The metadata extracted from the file bytes has priority; the raw decoder's own is tried
        // if that yields no exposure.
        f.exposure_value = exposure_value(found);
        if (!f.exposure_value) f.exposure_value = exposure_value(f.metadata);
    } else {
        codecs::DecodeOptions options;
        if (preview_size) {
            // Clamped before narrowing: 5,000,000,000 becomes 4,294,967,295 instead of wrapping to
            // 705,032,704.
            const auto edge = static_cast<std::uint32_t>(std::min<std::uint64_t>(*preview_size, UINT32_MAX));
            options.fit = std::pair{edge, edge};
        }
        auto decoded = codecs::decode(bytes, options);
        if (!decoded) return base::unexpected(MergeError::read(decoded.error().text()));
        f.image = std::move(decoded->pixels);
        // Does nothing when the decoder has already met the limit, and enforces it otherwise.
        fit_preview(f.image, preview_size);
        f.white_level = white_level(f.image);
        f.color = decoded->space.to_pcs;
        f.metadata = found;
        f.exposure_value = exposure_value(found);
        const std::uint16_t v = decoded->orientation;
        // Stored values count from 1 and the enumeration from 0, so 6 becomes 5; 0, 1 and anything
        // above 8 mean Normal.
        f.orientation = v >= 2 && v <= 8 ? static_cast<geom::Orientation>(v - 1) : geom::Orientation::Normal;
    }
    if (orient) f.orient();
    return f;
}

}  // namespace frame

}  // namespace vm::merge

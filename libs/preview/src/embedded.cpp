/*
 * Turns the preview stored inside a raw file into an upright picture no larger than a requested
 * edge. Both loaders take one path: decode limits come from the edge, then the embedded preview is
 * decoded or, for a few formats, the whole file as TIFF, then the picture is shrunk if still too
 * large and rotated. One loader gives finite working-space floats, the other 8-bit sRGB. A file
 * without a decodable preview gives an empty optional and no reason.
 */
#include "preview/embedded.hpp"

#include <codecs/codecs.hpp>
#include <meta/extract.hpp>
#include <raster/resample.hpp>
#include <raw/preview.hpp>
#include <raw/probe.hpp>

#include "finite.hpp"

namespace vm::preview::files {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The square box lets one limit serve both orientations, since rotation comes after decoding. An
// edge beyond 32 bits is clamped, not truncated: 4294967296 becomes 4294967295, where a plain cast
// would give 0.
codecs::DecodeOptions preview_options(std::uint64_t max) {
    codecs::DecodeOptions o;
    o.max_pixels = codecs::kDefaultMaxPixels;
    const auto m = static_cast<std::uint32_t>(std::min<std::uint64_t>(max, UINT32_MAX));
    o.fit = std::pair{m, m};
    return o;
}

bool whole_file_is_preview_candidate(std::uint8_t kind) {
    if (kind == raw::kNotRaw) return false;
    switch (static_cast<raw::RawFormat>(kind)) {
        case raw::RawFormat::Orf:
        case raw::RawFormat::Srw:
        case raw::RawFormat::Crw:
        case raw::RawFormat::Mrw:
        case raw::RawFormat::X3f:
        case raw::RawFormat::OtherTiff:
            return true;
        default:
            return false;
    }
}

}  // namespace

geom::Orientation preview_orientation(Bytes bytes, std::uint16_t o) {
    // The preview's own tag wins when it names a rotation. Values 0 and 1 name none, so the raw
    // file's metadata decides; with nothing usable the result is Normal.
    if (o == 0 || o == 1) return meta::extract(bytes).orientation.value_or(geom::Orientation::Normal);
    return geom::orientation_from_exif(o).value_or(geom::Orientation::Normal);
}

std::optional<codecs::Decoded> decode_raw_preview(Bytes bytes, const codecs::DecodeOptions& options) {
    const std::optional<std::vector<std::uint8_t>> preview = raw::preview::embedded_preview(bytes);
    if (!preview) {
        if (!whole_file_is_preview_candidate(raw::probe(bytes))) return std::nullopt;
        // Being a listed format is not enough: the bytes must also sniff as TIFF before the
        // general decoder gets the whole file.
        if (codecs::sniff(bytes) != codecs::Format::Tiff) return std::nullopt;
        auto whole = codecs::decode(bytes, options);
        if (!whole) return std::nullopt;
        return std::move(*whole);
    }
    codecs::Result<codecs::Decoded> d = [&] {
        switch (raw::preview::embedded_preview_color_space(bytes)) {
            case raw::preview::ColorSpace::Srgb:
                return codecs::decode_jpeg_with_fallback(*preview, options, codecs::NamedSpace::Srgb);
            case raw::preview::ColorSpace::AdobeRgb:
                return codecs::decode_jpeg_with_fallback(*preview, options, codecs::NamedSpace::AdobeRgb);
            case raw::preview::ColorSpace::Unknown:
                break;
        }
        // With no known colour space, no fallback space is passed to the decoder.
        return codecs::decode(*preview, options);
    }();
    if (!d) return std::nullopt;
    return std::move(*d);
}

std::optional<Loaded> load_embedded_preview(Bytes bytes, std::uint64_t max) {
    auto d = decode_raw_preview(bytes, preview_options(max));
    if (!d) return std::nullopt;
    raster::Image<raster::RgbF> picture = codecs::Decoded::to_working(*d);
    if (std::max(picture.width, picture.height) > max)
        picture = raster::resample::fit(picture, max, max, raster::resample::ResampleFilter::Cubic);
    const geom::Orientation o = preview_orientation(bytes, d->orientation);
    if (o != geom::Orientation::Normal) picture = picture.oriented(o);
    // Comes last, so that values produced by the conversion or the resampling are covered too.
    make_finite(picture);
    Loaded out;
    out.picture = std::move(picture);
    return out;
}

std::optional<raster::Image<raster::Rgba8>> embedded_preview_srgb(Bytes bytes, std::uint64_t max) {
    auto d = decode_raw_preview(bytes, preview_options(max));
    if (!d) return std::nullopt;
    if (std::max(d->pixels.width, d->pixels.height) > max) {
        d->pixels = raster::resample::fit(d->pixels, max, max, raster::resample::ResampleFilter::Box);
        // Alpha and the recorded size must follow the pixels, since the conversion below is given
        // the whole struct.
        if (d->alpha)
            d->alpha = raster::resample::fit(*d->alpha, max, max, raster::resample::ResampleFilter::Box);
        d->width = static_cast<std::uint32_t>(d->pixels.width);
        d->height = static_cast<std::uint32_t>(d->pixels.height);
    }
    raster::Image<raster::Rgba8> picture = codecs::Decoded::to_srgb8(*d);
    const geom::Orientation o = preview_orientation(bytes, d->orientation);
    if (o != geom::Orientation::Normal) picture = picture.oriented(o);
    return picture;
}

}  // namespace vm::preview::files

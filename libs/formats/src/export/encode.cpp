/*
 * Turns a rendered picture into the bytes of an export file, for 8-bit RGBA in
 * `encode_with_metadata` and for 16-bit or float RGB in `encode_deep`. Both sharpen, then draw the
 * watermark, then build the profile, EXIF and XMP blocks, and finally pass samples and blocks to
 * the codec for the chosen format. The codecs get views, not copies, so the objects that own the
 * bytes have to live until the encoder returns. Failures come back as text.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <codecs/encode.hpp>
#include <codecs/icc.hpp>
#include <color/mat3.hpp>
#include <formats/export/encode.hpp>
#include <formats/export/names.hpp>
#include <formats/export/sharpen.hpp>
#include <formats/export/watermark.hpp>
#include <limits>
#include <meta/exif_write.hpp>
#include <meta/metadata.hpp>
#include <meta/xmp_write.hpp>
#include <optional>
#include <pipeline/output.hpp>
#include <raster/image.hpp>
#include <span>

namespace vm::formats::exports {

namespace {

constexpr std::uint8_t kAvifSpeed = 8;
constexpr std::uint32_t kBytesPerKb = 1024;
constexpr float kByteMax = 255.0f;
constexpr float kRoundHalf = 0.5f;
constexpr std::uint8_t kOpaque = 255;
constexpr std::uint8_t kRgbChannels = 3;

using Bytes = std::vector<std::uint8_t>;

// The string serves as a byte container. Passing the size keeps zero bytes in the data from ending
// it early.
std::string as_text(Bytes bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

codecs::NamedSpace named(OutputSpace space) {
    switch (space) {
        case OutputSpace::Srgb:
            return codecs::NamedSpace::Srgb;
        case OutputSpace::DisplayP3:
            return codecs::NamedSpace::DisplayP3;
        case OutputSpace::AdobeRgb:
            return codecs::NamedSpace::AdobeRgb;
        case OutputSpace::ProPhoto:
            return codecs::NamedSpace::ProPhoto;
        case OutputSpace::Rec2020:
            return codecs::NamedSpace::Rec2020;
    }
    // Reached only by a value outside the enumeration. With no default label above, a compiler
    // that checks switches can point out a newly added space.
    return codecs::NamedSpace::Srgb;
}

// The blocks every encoder gets: the profile, the metadata's EXIF and XMP when they hold anything,
// and the resolution. Owns the bytes the borrowed EncodeMeta points at.
struct Extras {
    Bytes icc;
    Bytes exif;
    std::string xmp;
    std::uint16_t ppi = 0;

    // The views point into this object, so it must not be moved, changed or destroyed while the
    // result is in use. An empty EXIF or XMP block stays unset instead of being passed as an empty
    // view.
    codecs::EncodeMeta meta() const {
        codecs::EncodeMeta m;
        m.icc = std::span<const std::uint8_t>(icc);
        if (!exif.empty()) m.exif = std::span<const std::uint8_t>(exif);
        if (!xmp.empty()) m.xmp = std::string_view(xmp);
        m.ppi = ppi;
        return m;
    }
};

// The blocks of a picture of `width` × `height` pixels in `space`: the EXIF block describes the picture
// as EXIF requires of an image file (its size, resolution, colour space and, for JPEG, YCbCr layout).
Extras extras(Bytes icc, const ExportOptions& options, const meta::Metadata* metadata, std::uint64_t width,
              std::uint64_t height, OutputSpace space) {
    // Without metadata the EXIF and XMP blocks stay empty, but the file still gets its profile and
    // resolution.
    Extras e{std::move(icc), {}, {}, options.ppi};
    if (metadata != nullptr) {
        meta::ExifPicture picture;
        // Limits the size before narrowing it; a plain cast would turn 4294967296 into 0.
        picture.width = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(width, std::numeric_limits<std::uint32_t>::max()));
        picture.height = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(height, std::numeric_limits<std::uint32_t>::max()));
        picture.ppi = options.ppi;
        picture.srgb = space == OutputSpace::Srgb;
        picture.ycbcr = options.format == ExportFormat::Jpeg;
        e.exif = meta::write_exif(*metadata, picture);
        e.xmp = meta::write_xmp(*metadata, std::nullopt);
    }
    return e;
}

// The options' watermark with its colour converted into `space` and its output space set.
Watermark mark_in(const Watermark& mark, OutputSpace space) {
    Watermark w = mark;
    // The mark's colour is given in sRGB while the pixels are already in `space`, so drawing it
    // unconverted would shift its hue.
    w.color = srgb8_in(space, mark.color);
    w.space = static_cast<std::uint8_t>(space);
    return w;
}

// The samples handed to the encoders: the picture's RGBA, or only its RGB when every pixel is opaque, so
// that a file without transparency carries no alpha channel. `rgb` holds the RGB samples then.
codecs::EncodeImage samples_of(const raster::Image<raster::Rgba8>& picture, Bytes& rgb) {
    // Starts as a view of the picture's own pixels. When they are all opaque, only the samples and
    // the channel count are replaced, and width and height carry over.
    codecs::EncodeImage image = codecs::EncodeImage::rgba8(picture);
    const bool opaque = std::all_of(picture.pixels.begin(), picture.pixels.end(),
                                    [](const raster::Rgba8& p) { return p.a == kOpaque; });
    if (!opaque) return image;
    // Sized in full before the pointer and the span are taken. A later resize of `rgb` could move
    // its storage and leave the returned image pointing at freed memory.
    rgb.resize(picture.pixels.size() * kRgbChannels);
    std::uint8_t* out = rgb.data();
    for (const raster::Rgba8& p : picture.pixels) {
        *out++ = p.r;
        *out++ = p.g;
        *out++ = p.b;
    }
    image.samples = std::span<const std::uint8_t>(rgb);
    image.channels = kRgbChannels;
    return image;
}

base::expected<std::string, std::string> done(codecs::Result<Bytes> encoded) {
    if (!encoded) return base::unexpected(encoded.error().text());
    return as_text(std::move(*encoded));
}

}  // namespace

// A binary search for the highest quality whose file fits, relying on files not shrinking as
// quality rises. With quality 90 and 70 as the best fit it tries 45, 68, 79, 73, 70 and 71, then
// returns the bytes made at 70. Quality 100 takes at most seven encodes. An encoder error ends the
// search at once.
base::expected<Bytes, std::string> jpeg_within(std::uint32_t limit_kb, std::uint8_t quality,
                                               const JpegAt& encode) {
    // Widened to 64 bits before multiplying, since a large 32-bit KB limit times 1024 would
    // overflow.
    const std::uint64_t limit = std::uint64_t{limit_kb} * kBytesPerKb;
    std::optional<Bytes> best;
    int lo = 1;
    // With a quality of 0 the loop does not run, and the result is the "cannot fit" error.
    int hi = quality;
    while (lo <= hi) {
        const int q = lo + (hi - lo) / 2;
        auto bytes = encode(static_cast<std::uint8_t>(q));
        if (!bytes) return base::unexpected(std::move(bytes.error()));
        if (bytes->size() <= limit) {
            // The search moves upward after a fit, so each later fit has a higher quality than the
            // one it replaces, and the bytes need no second encode at the end.
            best = std::move(*bytes);
            lo = q + 1;
        } else {
            if (q == 1) break;
            hi = q - 1;
        }
    }
    if (!best) return base::unexpected(fmt::format("cannot fit within {} KB", limit_kb));
    return std::move(*best);
}

base::expected<std::string, std::string> encode_with_metadata(const raster::Image<raster::Rgba8>& image,
                                                              const ExportOptions& options,
                                                              const meta::Metadata* metadata) {
    // The pixels are taken to be in this space already. Nothing here converts them; the profile
    // and the watermark colour follow it, so the renderer has to use the same choice.
    const OutputSpace space = render_space(options.format, options.color_space);
    // The rendered picture is encoded as it is unless output sharpening or a watermark changes a copy.
    std::optional<raster::Image<raster::Rgba8>> changed;
    if (options.sharpen != SharpenFor::None || options.watermark) {
        changed = image;
        // Sharpening comes before the watermark so that the edges of the mark are not sharpened
        // too.
        output_sharpen(*changed, options.sharpen, options.sharpen_amount);
        if (options.watermark)
            if (auto marked = draw_watermark(*changed, mark_in(*options.watermark, space)); !marked)
                return base::unexpected(std::move(marked.error()));
    }
    // Binds a reference to one of the two pictures without copying. `changed` is declared outside
    // the block above because the reference and the sample views depend on it.
    const raster::Image<raster::Rgba8>& picture = changed ? *changed : image;
    const Extras blocks = extras(codecs::icc::write_named(named(space)), options, metadata, picture.width,
                                 picture.height, space);
    const codecs::EncodeMeta meta = blocks.meta();
    // Backing store for the alpha-free samples; it has to outlive `pixels`.
    Bytes rgb;
    const codecs::EncodeImage pixels = samples_of(picture, rgb);
    switch (options.format) {
        case ExportFormat::Jpeg: {
            // Without a size limit the JPEG keeps full colour resolution (4:4:4). With a limit
            // every attempt uses 4:2:0, which stores colour at half resolution in both directions
            // and so leaves more of the budget for quality.
            if (!options.limit_kb)
                return done(codecs::encode_jpeg(pixels, options.quality, codecs::Subsampling::S444, meta));
            auto fitted = jpeg_within(*options.limit_kb, options.quality,
                                      [&](std::uint8_t q) -> base::expected<Bytes, std::string> {
                                          auto bytes =
                                              codecs::encode_jpeg(pixels, q, codecs::Subsampling::S420, meta);
                                          if (!bytes) return base::unexpected(bytes.error().text());
                                          return std::move(*bytes);
                                      });
            if (!fitted) return base::unexpected(std::move(fitted.error()));
            return as_text(std::move(*fitted));
        }
        case ExportFormat::Png:
            return done(codecs::encode_png(pixels, meta));
        case ExportFormat::Tiff:
            return done(codecs::encode_tiff(pixels, options.tiff_compression, meta));
        case ExportFormat::Webp:
            // WebP is written lossless, so the quality option has no effect on it.
            return done(codecs::encode_webp_lossless(pixels, meta));
        case ExportFormat::Avif:
            return done(codecs::encode_avif(pixels, options.quality, kAvifSpeed, meta));
        // These two have no encoder in this switch and end in the error below.
        case ExportFormat::Original:
        case ExportFormat::Dng:
            break;
    }
    return base::unexpected(fmt::format("{} is not a rendered format", format_word(options.format)));
}

base::expected<std::string, std::string> encode_deep(const pipeline::DeepImage& image,
                                                     const ExportOptions& options,
                                                     const meta::Metadata* metadata) {
    // Works on a copy because sharpening and the watermark change the pixels in place. The copy's
    // own `space` decides the profile and the mark's colour; `options.color_space` is not read.
    pipeline::DeepImage picture = image;
    output_sharpen_deep(picture, options.sharpen, options.sharpen_amount);
    if (options.watermark)
        if (auto marked = draw_watermark_deep(picture, mark_in(*options.watermark, picture.space)); !marked)
            return base::unexpected(std::move(marked.error()));
    // The profile has to describe the samples as stored: float pictures are tagged with a linear
    // curve, integer ones with the named space's profile.
    const bool floats = picture.format == pipeline::DeepImage::Format::F32;
    Bytes icc = floats
                    ? codecs::icc::write_matrix_trc(pipeline::rgb_space(picture.space), codecs::Trc::linear())
                    : codecs::icc::write_named(named(picture.space));
    const Extras blocks =
        extras(std::move(icc), options, metadata, picture.width, picture.height, picture.space);
    const codecs::EncodeMeta meta = blocks.meta();
    codecs::EncodeImage pixels;
    // Only the buffer that matches the picture's format is passed on.
    if (floats)
        pixels.samples = std::span<const float>(picture.f32);
    else
        pixels.samples = std::span<const std::uint16_t>(picture.u16);
    pixels.width = static_cast<std::uint32_t>(picture.width);
    pixels.height = static_cast<std::uint32_t>(picture.height);
    // Deep pictures have three samples per pixel and no alpha, so the opacity test of the 8-bit
    // path is not needed.
    pixels.channels = 3;
    switch (options.format) {
        case ExportFormat::Png:
            return done(codecs::encode_png(pixels, meta));
        case ExportFormat::Tiff:
            return done(codecs::encode_tiff(pixels, options.tiff_compression, meta));
        case ExportFormat::Avif:
            return done(codecs::encode_avif(pixels, options.quality, kAvifSpeed, meta));
        default:
            break;
    }
    return base::unexpected(fmt::format("{} has no high-bit-depth form", format_word(options.format)));
}

// Converts an 8-bit sRGB colour by decoding it to linear light, applying the matrix between the
// two spaces and encoding with the target's curve. The matrix holds only for linear values, so the
// three steps cannot be reordered.
std::array<std::uint8_t, 3> srgb8_in(OutputSpace space, std::array<std::uint8_t, 3> rgb) {
    // Returns early so that an sRGB colour stays exact and takes on no rounding from a round trip.
    if (space == OutputSpace::Srgb) return rgb;
    const pipeline::OutputTrc srgb = pipeline::OutputTrc::of(OutputSpace::Srgb);
    const pipeline::OutputTrc curve = pipeline::OutputTrc::of(space);
    std::array<float, 3> linear{};
    for (std::size_t c = 0; c < 3; ++c)
        linear[c] = pipeline::OutputTrc::decode(srgb, static_cast<float>(rgb[c]) / kByteMax);
    const color::Mat3 m = color::RgbSpace::to_space(color::spaces::srgb, pipeline::rgb_space(space));
    const std::array<float, 3> converted = color::Mat3::apply_f32(m, linear);
    std::array<std::uint8_t, 3> out{};
    for (std::size_t c = 0; c < 3; ++c) {
        // The matrix can give values slightly below 0 or above 1, which are clamped before the
        // curve is applied.
        const float encoded = pipeline::OutputTrc::encode(curve, std::clamp(converted[c], 0.0f, 1.0f));
        // The cast truncates, so the added half makes it round: 0.5 gives 127.5 + 0.5 = 128. At
        // 1.0 the sum is 255.5, and the clamp brings it back to 255.
        out[c] = static_cast<std::uint8_t>(std::clamp(encoded * kByteMax + kRoundHalf, 0.0f, kByteMax));
    }
    return out;
}

}  // namespace vm::formats::exports

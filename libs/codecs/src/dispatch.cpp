/*
 * Routes encoded image bytes to the codec for their format and returns decoded pixels, 8-bit sRGB
 * pixels or just the dimensions. Entry points that are not told the format sniff it, then run the
 * unguarded dispatch inside base::catch_fault, so a fault in a codec comes back as a
 * malformed-file error. Results are nested there: the outer layer tells whether a fault occurred,
 * the inner one holds the codec's own value or error. Two small helpers tidy XMP and Exif
 * payloads, and no mutable state is shared between calls.
 */
#include <base/fault.hpp>
#include <base/utf8.hpp>
#include <codecs/codecs.hpp>
#include <codecs/convert.hpp>

#include "formats.hpp"

namespace vm::codecs {

namespace {
constexpr std::uint32_t kHeaderFit = 64;
constexpr std::string_view kAvifReason = "no AV1 decoder under a permissive licence is available yet";
constexpr std::string_view kRawReason = "camera raw: decode with velmora-raw";
}  // namespace

// Only NULs at the end are dropped, after the UTF-8 repair; one in the middle stays. Text of
// nothing but NULs gives an empty vector.
std::vector<std::uint8_t> clean_xmp(std::string_view text) {
    std::string s = base::utf8_lossy(text);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return {s.begin(), s.end()};
}

// Removes one leading "Exif\0\0" marker if present and otherwise copies the data unchanged. The
// size test must come first, because std::equal reads six bytes; input that is exactly the marker
// gives an empty vector.
std::vector<std::uint8_t> strip_exif_prefix(Bytes data) {
    static constexpr std::uint8_t kPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (data.size() >= 6 && std::equal(kPrefix, kPrefix + 6, data.begin())) data = data.subspan(6);
    return {data.begin(), data.end()};
}

Result<void> check_size(Format format, std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels) {
    return convert::check_size(format, width, height, max_pixels);
}

// Does not catch faults itself, so callers wrap it in catch_fault. JPEG gets no fallback colour
// space on this route; decode_jpeg_with_fallback is the way to supply one.
Result<Decoded> decode_unguarded(Bytes bytes, Format format, const DecodeOptions& options) {
    switch (format) {
        case Format::Jpeg:
            return jpeg::decode_with_fallback(bytes, options, std::nullopt);
        case Format::Png:
            return png_codec::decode(bytes, options);
        case Format::Tiff:
            return tiff_codec::decode(bytes, options);
        case Format::WebP:
            return webp::decode(bytes, options);
        case Format::Avif:
            return base::unexpected(Error::unsupported(Format::Avif, kAvifReason));
        case Format::Heif:
            return heif_codec::decode(bytes, options);
        case Format::Jxl:
            return jxl::decode(bytes, options);
        case Format::Gif:
        case Format::Bmp:
            return other::decode(bytes, format, options);
        case Format::Psd:
            return psd::decode(bytes, options);
        case Format::RawTiffLike:
        case Format::RawOther:
            return base::unexpected(Error::unsupported(format, kRawReason));
    }
    // Reached only by a Format value that no case names. Leaving out a default lets compilers that
    // check enum switches point at a newly added format.
    return base::unexpected(Error::unrecognised());
}

Result<Header> read_header_unguarded(Bytes bytes, Format format) {
    // Starts as an error and is replaced by each case that breaks out of the switch, so the check
    // after it covers all header readers at once.
    Result<Dims> dims = base::unexpected(Error::unrecognised());
    switch (format) {
        case Format::Jpeg:
            dims = jpeg::header(bytes);
            break;
        case Format::Png:
            dims = png_codec::header(bytes);
            break;
        case Format::Tiff:
            dims = tiff_codec::header(bytes);
            break;
        case Format::WebP:
            dims = webp::header(bytes);
            break;
        case Format::Psd:
            dims = psd::header(bytes);
            break;
        case Format::Gif:
        case Format::Bmp:
            dims = other::header(bytes, format);
            break;
        case Format::Heif:
            dims = heif_codec::header(bytes);
            break;
        case Format::Jxl:
            dims = jxl::header(bytes);
            break;
        // Avif and the two raw formats land here. The decode refuses them, so the caller gets the
        // same unsupported error and reason as from a full decode. Were a decode to succeed, the
        // source dimensions would be reported, not those of the image fitted to 64 by 64.
        default: {
            DecodeOptions o;
            o.max_pixels = kDefaultMaxPixels;
            o.fit = std::pair{kHeaderFit, kHeaderFit};
            auto d = decode_unguarded(bytes, format, o);
            if (!d) return base::unexpected(std::move(d.error()));
            return Header{d->source_width, d->source_height, d->orientation, format};
        }
    }
    if (!dims) return base::unexpected(std::move(dims.error()));
    return Header{dims->width, dims->height, dims->orientation, format};
}

Result<Header> read_header(Bytes bytes) {
    const auto format = sniff(bytes);
    if (!format) return base::unexpected(Error::unrecognised());
    auto r = base::catch_fault([&] { return read_header_unguarded(bytes, *format); });
    // Taken only for a fault. An ordinary error from the header reader sits inside *r and is
    // passed on unchanged by the return below.
    if (!r) return base::unexpected(Error::malformed(*format, "header reader panicked"));
    return std::move(*r);
}

Result<Decoded> decode(Bytes bytes, const DecodeOptions& options) {
    const auto format = sniff(bytes);
    if (!format) return base::unexpected(Error::unrecognised());
    auto r = base::catch_fault([&] { return decode_unguarded(bytes, *format, options); });
    if (!r) return base::unexpected(Error::malformed(*format, "decoder panicked"));
    return std::move(*r);
}

Result<raster::Image<raster::Rgba8>> decode_srgb8(Bytes bytes, const DecodeOptions& options) {
    const auto format = sniff(bytes);
    if (!format) return base::unexpected(Error::unrecognised());
    // The return type is spelled out because the branches return different types. The conversion
    // to sRGB runs inside the guard too, so a fault there is also caught.
    auto r = base::catch_fault([&]() -> Result<raster::Image<raster::Rgba8>> {
        // JPEG has its own direct route to 8-bit sRGB; the other formats decode first and convert
        // afterwards.
        if (*format == Format::Jpeg) return jpeg::decode_srgb8(bytes, options);
        auto d = decode_unguarded(bytes, *format, options);
        if (!d) return base::unexpected(std::move(d.error()));
        return Decoded::to_srgb8(*d);
    });
    if (!r) return base::unexpected(Error::malformed(*format, "decoder panicked"));
    return std::move(*r);
}

// Skips sniffing: the caller vouches that the bytes are JPEG, and a fault is reported under that
// format whatever they hold.
Result<Decoded> decode_jpeg_with_fallback(Bytes bytes, const DecodeOptions& options,
                                          std::optional<NamedSpace> fallback) {
    auto r = base::catch_fault([&] { return jpeg::decode_with_fallback(bytes, options, fallback); });
    if (!r) return base::unexpected(Error::malformed(Format::Jpeg, "decoder panicked"));
    return std::move(*r);
}

}  // namespace vm::codecs

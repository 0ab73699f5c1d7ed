/*
 * Turns 8-bit samples into a JPEG file by preparing the metadata segments and handing them with
 * the pixels to jpeg_par::encode. The segments are built in the order JFIF, EXIF, XMP, ICC, and a
 * block that is too large ends the call with an error. The pixels are passed as a view of the
 * caller's buffer, except for grey with alpha, which needs a reduced copy. Both the copy and the
 * segments are locals that live until the encoder returns.
 */
#include <codecs/encode.hpp>
#include <codecs/jpeg_par.hpp>
#include <cstring>

namespace vm::codecs {

namespace {

constexpr std::uint32_t kMaxJpegSide = 65535;
constexpr std::size_t kMaxPayload = 65533;  // 16-bit segment length minus its own two bytes
constexpr char kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::string_view kXmpNamespace = "http://ns.adobe.com/xap/1.0/";  // followed by a zero byte
constexpr std::string_view kIccMarker = "ICC_PROFILE";                      // followed by a zero byte
constexpr std::size_t kIccChunkHeader = 14;                                 // marker, zero, sequence, count
constexpr std::size_t kIccChunk = kMaxPayload - kIccChunkHeader;            // 65519
// The sequence number and the count are one byte each and numbering starts at 1, so 255 chunks of
// 65519 bytes, 16707345 bytes in all, is the limit.
constexpr std::size_t kMaxIccChunks = 255;

using Segment = jpeg_par::Segment;

void append(std::vector<std::uint8_t>& v, std::string_view s) {
    v.insert(v.end(), s.begin(), s.end());
}

// Builds the JFIF header payload. With a resolution the unit byte is 1 (dots per inch): 300 is
// 0x012C, so the bytes 1, 44 are stored for x and again for y. With none, or with zero, the unit
// byte is 0 and the density 1:1 states only square pixels.
Segment jfif(std::optional<std::uint16_t> ppi) {
    const bool dpi = ppi.has_value() && *ppi != 0;
    const std::uint16_t d = dpi ? *ppi : 1;
    const auto hi = static_cast<std::uint8_t>(d >> 8), lo = static_cast<std::uint8_t>(d);
    return {jpeg_par::kApp0,
            {'J', 'F', 'I', 'F', 0, 1, 2, static_cast<std::uint8_t>(dpi ? 1 : 0), hi, lo, hi, lo, 0, 0}};
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_jpeg(const EncodeImage& image, std::uint8_t quality,
                                              Subsampling subsampling, const EncodeMeta& meta) {
    if (auto v = image.validate(); !v) return base::unexpected(v.error());
    const auto* u8 = std::get_if<std::span<const std::uint8_t>>(&image.samples);
    // 16-bit and float samples are refused, not converted.
    if (u8 == nullptr) return base::unexpected(Error::encode("JPEG needs 8-bit samples"));
    if (image.width > kMaxJpegSide || image.height > kMaxJpegSide)
        return base::unexpected(Error::encode("JPEG dimensions are limited to 65535"));

    // Segments first: every size check happens before any pixel work.
    std::vector<Segment> segments;
    segments.push_back(jfif(meta.ppi));
    if (meta.exif) {
        // The six header bytes share the payload, which leaves 65527 bytes for the EXIF block
        // itself. The header is added here, so meta.exif must come without it.
        if (meta.exif->size() > kMaxPayload - sizeof kExifHeader)
            return base::unexpected(Error::encode("EXIF larger than one APP1 segment (64 KiB)"));
        Segment s{jpeg_par::kApp1, {}};
        s.payload.reserve(sizeof kExifHeader + meta.exif->size());
        s.payload.insert(s.payload.end(), std::begin(kExifHeader), std::end(kExifHeader));
        s.payload.insert(s.payload.end(), meta.exif->begin(), meta.exif->end());
        segments.push_back(std::move(s));
    }
    if (meta.xmp) {
        // The namespace takes 28 bytes and its zero byte one more, so at most 65504 bytes of XMP
        // fit.
        if (kXmpNamespace.size() + 1 + meta.xmp->size() > kMaxPayload)
            return base::unexpected(
                Error::encode("XMP larger than one APP1 segment (extended XMP not supported)"));
        Segment s{jpeg_par::kApp1, {}};
        append(s.payload, kXmpNamespace);
        s.payload.push_back(0);
        append(s.payload, *meta.xmp);
        segments.push_back(std::move(s));
    }
    if (meta.icc) {
        const auto icc = *meta.icc;
        // Rounds up: 65519 bytes make one chunk and 65520 make two, of 65519 bytes and 1 byte. An
        // empty profile gives zero chunks and so no segment.
        const std::size_t chunks = (icc.size() + kIccChunk - 1) / kIccChunk;
        if (chunks > kMaxIccChunks) return base::unexpected(Error::encode("ICC profile too large for JPEG"));
        for (std::size_t i = 0; i < chunks; ++i) {
            const std::size_t begin = i * kIccChunk, len = std::min(kIccChunk, icc.size() - begin);
            Segment s{jpeg_par::kApp2, {}};
            s.payload.reserve(kIccChunkHeader + len);
            append(s.payload, kIccMarker);
            s.payload.push_back(0);
            // Readers join the chunks by this number, which counts from 1. The cast cannot
            // truncate, because the chunk count was limited above.
            s.payload.push_back(static_cast<std::uint8_t>(i + 1));
            s.payload.push_back(static_cast<std::uint8_t>(chunks));
            s.payload.insert(s.payload.end(), icc.begin() + begin, icc.begin() + begin + len);
            segments.push_back(std::move(s));
        }
    }

    const std::size_t pixels = std::size_t{image.width} * image.height;
    // Cuts off surplus samples that validate() lets through, so the encoder gets exactly width ×
    // height × channels.
    std::span<const std::uint8_t> samples = u8->first(pixels * image.channels);
    std::uint8_t channels = image.channels;
    std::vector<std::uint8_t> grey;
    if (channels == 2) {
        // Grey + alpha: the grey samples alone; the alpha is dropped.
        grey.resize(pixels);
        for (std::size_t i = 0; i < pixels; ++i) grey[i] = samples[2 * i];
        // The span now points into grey, which is declared outside this block so that it is still
        // alive for the encode call.
        samples = grey;
        channels = 1;
    }
    return jpeg_par::encode(samples, image.width, image.height, channels, quality,
                            subsampling == Subsampling::S420, segments);
}

}  // namespace vm::codecs

/*
 * Encodes 8-bit, 16-bit or float samples as a TIFF file in memory through libtiff. encode_tiff
 * validates the image and picks the sample type, and the write template does the rest: it opens a
 * handle on a TiffSink, sets the fields, writes the strips and then the directory. libtiff sees
 * the sink as a seekable file through the tiff_on_ callbacks, which share one position. Errors
 * reach the sink as text, and a message left there fails the encode even when the calls themselves
 * succeeded. The fields must be set before the first strip, because they decide how strips are
 * laid out and compressed.
 */
#include <tiffio.h>

#include <algorithm>
#include <codecs/encode.hpp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "tiff_io.hpp"

namespace vm::codecs {

namespace {

using tiff_io::Handle;

constexpr std::uint16_t kPredictorNone = 1;
constexpr std::uint16_t kPredictorHorizontal = 2;
constexpr int kDeflateFastest = 1;
constexpr tmsize_t kStripBytes = 256 * 1024;  // target size of one uncompressed strip

// The growing file libtiff writes into, and the first error it reports.
struct TiffSink {
    std::vector<std::uint8_t> bytes;
    // May lie beyond the end of bytes after a seek; a read there returns nothing and a write fills
    // the gap.
    std::uint64_t pos = 0;
    std::string message;
};

// Returns fewer bytes than asked for near the end, and 0 at or past it.
tmsize_t tiff_on_read(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<TiffSink*>(h);
    if (n <= 0 || s->pos >= s->bytes.size()) return 0;
    const std::uint64_t k = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), s->bytes.size() - s->pos);
    std::memcpy(buf, s->bytes.data() + s->pos, k);
    s->pos += k;
    return static_cast<tmsize_t>(k);
}
tmsize_t tiff_on_write(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<TiffSink*>(h);
    if (n < 0) return -1;
    try {
        const std::uint64_t end = s->pos + static_cast<std::uint64_t>(n);
        // Grows only when the write passes the end; an overwrite, as when libtiff goes back to
        // patch an offset in the header, keeps the size. After a seek past the end, resize fills
        // the gap with zeros.
        if (end > s->bytes.size()) s->bytes.resize(end);
        std::memcpy(s->bytes.data() + s->pos, buf, static_cast<std::size_t>(n));
        s->pos = end;
    } catch (...) {
        return -1;  // libtiff reports the short write
    }
    return n;
}
// An unknown whence, like SEEK_SET, counts from the start.
toff_t tiff_on_seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<TiffSink*>(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = s->pos;
    if (whence == SEEK_END) base = s->bytes.size();
    // The offset type is unsigned, so this test stops a sum that would wrap around to a small
    // position.
    if (off > UINT64_MAX - base) return static_cast<toff_t>(-1);
    s->pos = base + off;
    return s->pos;
}
toff_t tiff_on_size(thandle_t h) {
    return static_cast<TiffSink*>(h)->bytes.size();
}

// Prefers libtiff's own text, and uses the fallback when a call failed without reporting any.
Error failure(const TiffSink& s, std::string_view fallback) {
    return Error::encode(s.message.empty() ? fallback : std::string_view(s.message));
}

// (grey, alpha) pairs of the first `pixels` pixels as (grey, grey, grey, alpha).
template <class T>
std::vector<T> expand_ga(std::span<const T> in, std::size_t pixels) {
    // The caller must supply at least 2 × pixels samples. One pixel (10, 200) becomes (10, 10, 10,
    // 200).
    std::vector<T> out(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        const T g = in[2 * i], a = in[2 * i + 1];
        out[4 * i] = g;
        out[4 * i + 1] = g;
        out[4 * i + 2] = g;
        out[4 * i + 3] = a;
    }
    return out;
}

template <class T>
Result<std::vector<std::uint8_t>> write(std::span<const T> samples, const EncodeImage& image,
                                        TiffCompression compression, const EncodeMeta& meta) {
    constexpr bool is_float = std::is_same_v<T, float>;
    const std::size_t pixels = std::size_t{image.width} * image.height;
    std::vector<T> expanded;
    std::uint16_t channels = image.channels;
    // Grey with alpha is stored as RGBA, so from here on channels is 1, 3 or 4, and the
    // photometric and extra-sample choices below rely on that.
    if (channels == 2) {
        expanded = expand_ga(samples, pixels);
        samples = expanded;
        channels = 4;
    }

    // Declared before the handle, so on an early return the handle is destroyed first and its
    // callbacks still find the sink.
    TiffSink sink;
    TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
    if (o == nullptr) return base::unexpected(Error::encode("cannot create the TIFF writer"));
    // Handlers set through the options belong to this one handle, so parallel encodes do not share
    // libtiff's global handlers.
    TIFFOpenOptionsSetErrorHandlerExtR(o, tiff_io::on_error<TiffSink>, &sink);
    TIFFOpenOptionsSetWarningHandlerExtR(o, tiff_io::on_warning, &sink);
    Handle tif(TIFFClientOpenExt("memory", "w", &sink, tiff_on_read, tiff_on_write, tiff_on_seek,
                                 tiff_io::on_close, tiff_on_size, tiff_io::on_map, tiff_io::on_unmap, o));
    // libtiff copies what it needs from the options while opening, so they can be freed whether or
    // not the open succeeded.
    TIFFOpenOptionsFree(o);
    if (!tif) return base::unexpected(failure(sink, "cannot create the TIFF writer"));
    TIFF* t = tif.get();

    std::uint16_t tiff_compression = COMPRESSION_NONE;
    std::uint16_t predictor = kPredictorNone;
    switch (compression) {
        case TiffCompression::None:
            break;
        case TiffCompression::Lzw:
            tiff_compression = COMPRESSION_LZW;
            // Horizontal differencing stores each sample as the difference from its left
            // neighbour, which helps smooth integer data; float samples are compressed as they
            // are.
            predictor = is_float ? kPredictorNone : kPredictorHorizontal;
            break;
        case TiffCompression::Deflate:
            tiff_compression = COMPRESSION_ADOBE_DEFLATE;
            predictor = is_float ? kPredictorNone : kPredictorHorizontal;
            break;
        case TiffCompression::PackBits:
            tiff_compression = COMPRESSION_PACKBITS;
            break;
    }
    // Not zero, since validate() refuses zero dimensions and channels; the division below depends
    // on it.
    const std::size_t row_bytes = std::size_t{image.width} * channels * sizeof(T);
    // For 8-bit RGBA 1000 pixels wide a row is 4000 bytes, so a strip holds 262144 / 4000 = 65
    // rows. A row larger than the target would give 0, which the clamp raises to 1, and a low
    // image becomes a single strip.
    const auto rows_per_strip =
        static_cast<std::uint32_t>(std::clamp<std::size_t>(kStripBytes / row_bytes, 1, image.height));
    bool ok =
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.width) &&
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.height) &&
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(sizeof(T) * 8)) &&
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels) &&
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, is_float ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT) &&
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) &&
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
        TIFFSetField(t, TIFFTAG_COMPRESSION, tiff_compression) &&
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
    // libtiff knows the predictor tag only once a codec that uses it is chosen, so this comes
    // after the compression field and is skipped for None and PackBits.
    if (ok && (compression == TiffCompression::Lzw || compression == TiffCompression::Deflate))
        ok = TIFFSetField(t, TIFFTAG_PREDICTOR, predictor);
    // Not a tag in the file: it only sets the zlib level for this handle.
    if (ok && compression == TiffCompression::Deflate)
        ok = TIFFSetField(t, TIFFTAG_ZIPQUALITY, kDeflateFastest);
    // A fourth sample needs a stated meaning beside RGB; this one marks it as alpha that is not
    // multiplied into the colours.
    if (ok && channels == 4) {
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (ok) {
        const bool dpi = meta.ppi && *meta.ppi != 0;
        // Without a usable resolution, 1 by 1 with no unit states only that pixels are square.
        const float res = dpi ? static_cast<float>(*meta.ppi) : 1.0f;
        ok = TIFFSetField(t, TIFFTAG_XRESOLUTION, res) && TIFFSetField(t, TIFFTAG_YRESOLUTION, res) &&
             TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, dpi ? RESUNIT_INCH : RESUNIT_NONE);
    }
    if (ok && meta.icc)
        ok = TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(meta.icc->size()),
                          meta.icc->data());
    if (ok && meta.xmp)
        ok = TIFFSetField(t, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(meta.xmp->size()),
                          meta.xmp->data());
    if (!ok) return base::unexpected(failure(sink, "cannot set the TIFF fields"));

    // libtiff applies the predictor in place, so each strip goes through a scratch copy.
    const auto* src = reinterpret_cast<const std::uint8_t*>(samples.data());
    // Sized for a full strip and reused for each one.
    std::vector<std::uint8_t> scratch(row_bytes * rows_per_strip);
    for (std::uint32_t y = 0, strip = 0; y < image.height; y += rows_per_strip, ++strip) {
        // The last strip may be shorter: 100 rows at 65 per strip give 65 and then 35.
        const std::size_t rows = std::min<std::size_t>(rows_per_strip, image.height - y);
        std::memcpy(scratch.data(), src + y * row_bytes, rows * row_bytes);
        if (TIFFWriteEncodedStrip(t, strip, scratch.data(), static_cast<tmsize_t>(rows * row_bytes)) < 0)
            return base::unexpected(failure(sink, "cannot write a TIFF strip"));
    }
    if (!TIFFWriteDirectory(t)) return base::unexpected(failure(sink, "cannot write the TIFF directory"));
    TIFFFlush(t);
    tif.reset();
    // Catches errors reported during the flush or the reset above, whose results are not otherwise
    // checked. This must come before the bytes are handed out.
    if (!sink.message.empty()) return base::unexpected(Error::encode(sink.message));
    return std::move(sink.bytes);
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_tiff(const EncodeImage& image, TiffCompression compression,
                                              const EncodeMeta& meta) {
    if (auto v = image.validate(); !v) return base::unexpected(v.error());
    // Calls write once for the sample type held by the variant. first() cuts off surplus samples;
    // validate() has shown that this many exist and that the product fits.
    return std::visit(
        [&](auto s) {
            return write(s.first(std::size_t{image.width} * image.height * image.channels), image,
                         compression, meta);
        },
        image.samples);
}

}  // namespace vm::codecs

// WebP: an own RIFF chunk walk for the header, libwebp for the pixels and the metadata chunks.
#include <webp/decode.h>
#include <webp/demux.h>

#include <codecs/convert.hpp>
#include <codecs/exif_summary.hpp>
#include <codecs/memory_gate.hpp>
#include <cstring>
#include <memory>

#include "formats.hpp"

namespace vm::codecs::webp {

namespace {

// Limit for header() alone: a 32768 x 32768 canvas is exactly 2^30 pixels and passes, anything
// above is refused. decode() goes by options.max_pixels and the memory gate instead.
constexpr std::uint64_t kHeaderMaxPixels = 1ull << 30;
// The 12-byte RIFF header plus one 8-byte chunk header, so the first chunk's code and size can be
// read.
constexpr std::size_t kMinFile = 20;

Error err(std::string_view detail) {
    return Error::malformed(Format::WebP, detail);
}
// Does no bounds check: the caller makes sure that four bytes are left at `at`. The upper bytes
// are widened before the shift, since a byte of 0x80 or more shifted by 24 would not fit a signed
// int.
std::uint32_t le32(Bytes b, std::size_t at) {
    return b[at] | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
           (std::uint32_t{b[at + 3]} << 24);
}

struct DemuxDelete {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
using Demux = std::unique_ptr<WebPDemuxer, DemuxDelete>;

struct AnimDelete {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// Null when libwebp cannot parse the container. The demuxer points into b instead of copying it,
// so b must outlive the handle.
Demux open(Bytes b) {
    WebPData data{b.data(), b.size()};
    return Demux(WebPDemux(&data));
}

// First chunk with this code (libwebp counts from 1), or nothing when it is absent or longer than
// limit. The view points into the file's bytes, not into the iterator, so it stays valid after the
// release. Callers here pass the whole file size, which no chunk in it can exceed.
std::optional<Bytes> chunk(WebPDemuxer* d, const char* fourcc, std::size_t limit) {
    WebPChunkIterator it;
    if (!WebPDemuxGetChunk(d, fourcc, 1, &it)) return std::nullopt;
    std::optional<Bytes> out;
    if (it.chunk.size <= limit) out = Bytes(it.chunk.bytes, it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
    return out;
}

// The libwebp status as a message.
std::string_view status_text(VP8StatusCode s) {
    switch (s) {
        case VP8_STATUS_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_STATUS_INVALID_PARAM:
            return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "bitstream error";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "unsupported feature";
        case VP8_STATUS_SUSPENDED:
            return "suspended";
        case VP8_STATUS_USER_ABORT:
            return "user abort";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "not enough data";
        default:
            return "decoding failed";
    }
}

}  // namespace

Result<Dims> header(Bytes b) {
    if (b.size() < kMinFile) return base::unexpected(err("no image data"));
    std::size_t at = 12;
    while (true) {
        // Also ends the walk for a file without image data: the step at the bottom then puts `at`
        // past the end.
        if (at + 8 > b.size()) return base::unexpected(err("no image data"));
        const std::uint64_t size = le32(b, at + 4);
        // In 64 bits a declared size near 2^32 cannot wrap back into the file.
        const std::uint64_t end = at + 8 + size;
        const char* code = reinterpret_cast<const char*>(b.data() + at);
        if (std::memcmp(code, "VP8 ", 4) == 0 || std::memcmp(code, "VP8L", 4) == 0 ||
            std::memcmp(code, "ANMF", 4) == 0) {
            // The walk stops at the first image chunk, which must lie wholly in the file; later
            // frames of an animation are not measured here.
            if (end > b.size()) return base::unexpected(err("truncated image data"));
            break;
        }
        // An odd payload is followed by a pad byte: a chunk at 12 with size 5 ends at 25 and the
        // next starts at 26. The cap at size + 1 keeps the value within size_t and still fails the
        // bounds test above.
        at = static_cast<std::size_t>(std::min<std::uint64_t>(end + (size & 1), b.size() + 1));
    }
    Demux d = open(b);
    if (!d) return base::unexpected(err("the WebP container could not be parsed"));
    const std::uint32_t w = WebPDemuxGetI(d.get(), WEBP_FF_CANVAS_WIDTH),
                        h = WebPDemuxGetI(d.get(), WEBP_FF_CANVAS_HEIGHT);
    if (w == 0 || h == 0) return base::unexpected(err("zero dimension"));
    if (std::uint64_t{w} * h > kHeaderMaxPixels) return base::unexpected(Error::too_large(w, h));
    std::uint16_t orientation = 1;
    if (const auto e = chunk(d.get(), "EXIF", b.size()))
        orientation = exif::summarize(strip_exif_prefix(*e)).orientation.value_or(1);
    return Dims{w, h, orientation};
}

Result<Decoded> decode(Bytes b, const DecodeOptions& options) {
    Demux d = open(b);
    if (!d) return base::unexpected(err("the WebP container could not be parsed"));
    const std::uint32_t w = WebPDemuxGetI(d.get(), WEBP_FF_CANVAS_WIDTH),
                        h = WebPDemuxGetI(d.get(), WEBP_FF_CANVAS_HEIGHT);
    if (w == 0 || h == 0) return base::unexpected(err("zero dimension"));
    // Must come before px is allocated: the canvas size is the file's own claim and can demand
    // gigabytes.
    if (std::uint64_t{w} * h > options.max_pixels || !gate_allows(w, h))
        return base::unexpected(Error::too_large(w, h));
    const std::uint32_t flags = WebPDemuxGetI(d.get(), WEBP_FF_FORMAT_FLAGS);

    WebPBitstreamFeatures features;
    const VP8StatusCode fs = WebPGetFeatures(b.data(), b.size(), &features);
    if (fs != VP8_STATUS_OK) return base::unexpected(err(status_text(fs)));
    const bool animated = features.has_animation != 0;
    // Either the bitstream or the container may announce alpha; one of them is enough for four
    // channels.
    const bool alpha = features.has_alpha != 0 || (flags & ALPHA_FLAG) != 0;
    const std::size_t ch = alpha ? 4 : 3;
    std::vector<std::uint8_t> px(std::size_t{w} * h * ch);
    if (animated) {
        WebPAnimDecoderOptions o;
        if (!WebPAnimDecoderOptionsInit(&o)) return base::unexpected(err("decoder setup failed"));
        // The frame has four bytes per pixel even when px has three, so the copy below steps 4 in
        // the source and ch in px, which drops the alpha byte of an opaque picture.
        o.color_mode = MODE_RGBA;
        o.use_threads = 0;
        WebPData data{b.data(), b.size()};
        std::unique_ptr<WebPAnimDecoder, AnimDelete> dec(WebPAnimDecoderNew(&data, &o));
        if (!dec) return base::unexpected(err("the animation could not be opened"));
        std::uint8_t* frame = nullptr;
        int ts = 0;
        // An animation is decoded as its first frame only. The frame memory belongs to the
        // decoder, so it is copied out before dec goes.
        if (!WebPAnimDecoderGetNext(dec.get(), &frame, &ts) || frame == nullptr)
            return base::unexpected(err("the first frame could not be decoded"));
        const std::size_t n = std::size_t{w} * h;
        for (std::size_t i = 0; i < n; ++i) std::memcpy(&px[i * ch], frame + 4 * i, ch);
    } else {
        const int stride = static_cast<int>(w * ch);
        const std::uint8_t* r = alpha ? WebPDecodeRGBAInto(b.data(), b.size(), px.data(), px.size(), stride)
                                      : WebPDecodeRGBInto(b.data(), b.size(), px.data(), px.size(), stride);
        if (r == nullptr) {
            // The status of a full decode tells why.
            WebPDecoderConfig config;
            // Stands when the config cannot be initialised and no second decode runs.
            VP8StatusCode st = VP8_STATUS_BITSTREAM_ERROR;
            if (WebPInitDecoderConfig(&config)) {
                config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
                // The second decode writes into px again, and WebPFreeDecBuffer then leaves that
                // memory alone.
                config.output.is_external_memory = 1;
                config.output.u.RGBA.rgba = px.data();
                config.output.u.RGBA.stride = stride;
                config.output.u.RGBA.size = px.size();
                st = WebPDecode(b.data(), b.size(), &config);
                WebPFreeDecBuffer(&config.output);
            }
            return base::unexpected(err(status_text(st)));
        }
    }

    convert::Meta meta;
    // The chunk is a view into b, so the profile is copied into a vector of its own.
    if (const auto c = chunk(d.get(), "ICCP", b.size()))
        meta.icc = std::vector<std::uint8_t>(c->begin(), c->end());
    if (const auto c = chunk(d.get(), "EXIF", b.size())) meta.exif = strip_exif_prefix(*c);
    if (const auto c = chunk(d.get(), "XMP ", b.size()))
        meta.xmp = clean_xmp(std::string_view(reinterpret_cast<const char*>(c->data()), c->size()));

    convert::Buf buf;
    buf.samples = std::move(px);
    buf.width = w;
    buf.height = h;
    buf.alpha = alpha;
    buf.model = convert::ColourModel::Rgb;
    buf.bit_depth = 8;
    return convert::finish(Format::WebP, std::move(buf), std::move(meta), w, h, options);
}

}  // namespace vm::codecs::webp

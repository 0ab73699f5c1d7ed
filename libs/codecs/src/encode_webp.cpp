/*
 * Encodes 8-bit samples as a lossless WebP file, with metadata added in a second step. Grey input
 * is widened to RGB or RGBA, imported into a WebPPicture and encoded into a memory writer. Without
 * metadata those bytes are the result; otherwise a mux wraps them together with the ICC, EXIF and
 * XMP chunks and assembles a new file. Small wrapper structs own the libwebp objects, so each
 * return path frees them, and the result is copied out before they go.
 */
#include <webp/encode.h>
#include <webp/mux.h>

#include <codecs/encode.hpp>
#include <cstring>

namespace vm::codecs {

namespace {

// Texts for the error code that libwebp leaves in the picture after a failed import or encode. The
// dimension text is also used directly by the size check in encode_webp_lossless.
std::string_view picture_error(WebPEncodingError e) {
    switch (e) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
            return "out of memory while flushing the bitstream";
        case VP8_ENC_ERROR_NULL_PARAMETER:
            return "a required parameter is missing";
        case VP8_ENC_ERROR_INVALID_CONFIGURATION:
            return "invalid configuration";
        case VP8_ENC_ERROR_BAD_DIMENSION:
            return "bad picture dimension (at most 16383 pixels a side)";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
            return "partition 0 overflow";
        case VP8_ENC_ERROR_PARTITION_OVERFLOW:
            return "partition overflow";
        case VP8_ENC_ERROR_BAD_WRITE:
            return "picture writer error";
        case VP8_ENC_ERROR_FILE_TOO_BIG:
            return "file bigger than 4 GiB";
        case VP8_ENC_ERROR_USER_ABORT:
            return "encoding aborted";
        default:
            return "unknown WebP encoder error";
    }
}

// The prefix tells a failure while adding metadata from one in the pixel encoder.
std::string_view mux_error(WebPMuxError e) {
    switch (e) {
        case WEBP_MUX_NOT_FOUND:
            return "WebP mux: chunk not found";
        case WEBP_MUX_INVALID_ARGUMENT:
            return "WebP mux: invalid argument";
        case WEBP_MUX_BAD_DATA:
            return "WebP mux: bad data";
        case WEBP_MUX_MEMORY_ERROR:
            return "WebP mux: out of memory";
        case WEBP_MUX_NOT_ENOUGH_DATA:
            return "WebP mux: not enough data";
        default:
            return "WebP mux error";
    }
}

// Init must run before any other use of the picture, and Free releases the pixel memory that the
// import allocates. Copying this struct would free that memory twice.
struct Picture {
    WebPPicture pic{};
    Picture() { WebPPictureInit(&pic); }
    ~Picture() { WebPPictureFree(&pic); }
};
// Owns the buffer that WebPMemoryWrite grows while encoding.
struct Writer {
    WebPMemoryWriter w{};
    Writer() { WebPMemoryWriterInit(&w); }
    ~Writer() { WebPMemoryWriterClear(&w); }
};
struct Mux {
    // Null when allocation fails, so the caller tests it before use; the destructor's delete
    // accepts null.
    WebPMux* mux = WebPMuxNew();
    ~Mux() { WebPMuxDelete(mux); }
};
// Starts empty, so clearing it is also valid when assembly never ran.
struct MuxOut {
    WebPData data{};
    ~MuxOut() { WebPDataClear(&data); }
};

}  // namespace

Result<std::vector<std::uint8_t>> encode_webp_lossless(const EncodeImage& image, const EncodeMeta& meta) {
    if (auto v = image.validate(); !v) return base::unexpected(v.error());
    const auto* u8 = std::get_if<std::span<const std::uint8_t>>(&image.samples);
    if (u8 == nullptr) return base::unexpected(Error::encode("WebP needs 8-bit samples"));

    // The encoder takes RGB or RGBA; grey is handed over as equal colour samples.
    const std::size_t pixels = std::size_t{image.width} * image.height;
    // Channel counts 2 and 4 carry alpha, and this choice fixes the layout of the import and its
    // stride.
    const bool alpha = image.channels == 2 || image.channels == 4;
    const std::uint8_t* px = u8->data();
    std::vector<std::uint8_t> expanded;
    if (image.channels <= 2) {
        const std::size_t out_ch = alpha ? 4 : 3;
        expanded.resize(pixels * out_ch);
        for (std::size_t i = 0; i < pixels; ++i) {
            // With two channels, pixel i starts at 2 × i and its alpha follows: (10, 200) becomes
            // (10, 10, 10, 200). A single grey 10 becomes (10, 10, 10).
            const std::uint8_t g = px[i * image.channels];
            std::uint8_t* o = expanded.data() + i * out_ch;
            o[0] = o[1] = o[2] = g;
            if (alpha) o[3] = px[i * 2 + 1];
        }
        px = expanded.data();
    }

    WebPConfig config;
    // Fails when the library's ABI does not match the headers this was built with.
    if (!WebPConfigInit(&config)) return base::unexpected(Error::encode("WebP library version mismatch"));
    config.lossless = 1;
    Picture picture;
    // Must be set before the import, which otherwise converts to YUV; lossless coding works on
    // ARGB.
    picture.pic.use_argb = 1;
    // The minimum keeps the conversion to int in range; the real limit is tested next.
    picture.pic.width = static_cast<int>(std::min<std::uint32_t>(image.width, INT32_MAX));
    picture.pic.height = static_cast<int>(std::min<std::uint32_t>(image.height, INT32_MAX));
    if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION)
        return base::unexpected(Error::encode(picture_error(VP8_ENC_ERROR_BAD_DIMENSION)));
    // Bytes per row. The limit above keeps it small: at most 16383 × 4 = 65532.
    const int stride = static_cast<int>(image.width) * (alpha ? 4 : 3);
    const int imported = alpha ? WebPPictureImportRGBA(&picture.pic, px, stride)
                               : WebPPictureImportRGB(&picture.pic, px, stride);
    if (!imported) return base::unexpected(Error::encode(picture_error(picture.pic.error_code)));
    Writer writer;
    // Sends the output to writer; without this the encoder would have nowhere to put the file.
    picture.pic.writer = WebPMemoryWrite;
    picture.pic.custom_ptr = &writer.w;
    if (!WebPEncode(&config, &picture.pic))
        return base::unexpected(Error::encode(picture_error(picture.pic.error_code)));

    // A copy, because the writer frees its own buffer on return.
    if (!meta.icc && !meta.exif && !meta.xmp)
        return std::vector<std::uint8_t>(writer.w.mem, writer.w.mem + writer.w.size);

    // Metadata goes into the extended container.
    Mux mux;
    if (mux.mux == nullptr) return base::unexpected(Error::encode(mux_error(WEBP_MUX_MEMORY_ERROR)));
    const WebPData bitstream{writer.w.mem, writer.w.size};
    // The last argument asks the mux to copy the data, as it does for the chunks below.
    WebPMuxError e = WebPMuxSetImage(mux.mux, &bitstream, 1);
    auto chunk = [&](const char* fourcc, const std::uint8_t* data, std::size_t size) {
        // After a failure the later chunks are skipped, so e keeps the first error until it is
        // reported below.
        if (e != WEBP_MUX_OK) return;
        const WebPData d{data, size};
        e = WebPMuxSetChunk(mux.mux, fourcc, &d, 1);
    };
    if (meta.icc) chunk("ICCP", meta.icc->data(), meta.icc->size());
    if (meta.exif) chunk("EXIF", meta.exif->data(), meta.exif->size());
    // Chunk names are exactly four characters, so the trailing space is part of this one.
    if (meta.xmp) chunk("XMP ", reinterpret_cast<const std::uint8_t*>(meta.xmp->data()), meta.xmp->size());
    MuxOut out;
    // Runs last, since it builds the file from what has been set on the mux so far.
    if (e == WEBP_MUX_OK) e = WebPMuxAssemble(mux.mux, &out.data);
    if (e != WEBP_MUX_OK) return base::unexpected(Error::encode(mux_error(e)));
    return std::vector<std::uint8_t>(out.data.bytes, out.data.bytes + out.data.size);
}

}  // namespace vm::codecs

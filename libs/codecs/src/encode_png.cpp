/*
 * Encodes 8- or 16-bit samples as a PNG file in memory through libpng. encode_png does the C++
 * work first: it validates, converts 16-bit samples to big-endian bytes, and builds row pointers
 * and the resolution. write_png then makes the libpng calls, with the Sink collecting the output
 * bytes and the first error text through the callbacks. The split matters because libpng reports
 * errors by longjmp, which must not jump over live C++ objects that need destruction. The buffers
 * behind the row pointers belong to encode_png and stay alive until write_png returns.
 */
#include <png.h>

#include <algorithm>
#include <cmath>
#include <codecs/encode.hpp>
#include <csetjmp>
#include <cstring>
#include <string>

namespace vm::codecs {

namespace {

constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";
constexpr char kIccName[] = "ICC profile";
constexpr double kMetresPerInch = 0.0254;

// What the libpng callbacks share with the caller: the growing file and the first error text.
struct Sink {
    std::vector<std::uint8_t> bytes;
    // A fixed array, so that on_error can store the message without allocating.
    char error[256] = {};
    bool failed = false;
};

// libpng hands over the file in order, so appending is enough and no write position is kept.
void on_write(png_structp png, png_bytep data, png_size_t len) {
    auto* s = static_cast<Sink*>(png_get_io_ptr(png));
    try {
        s->bytes.insert(s->bytes.end(), data, data + len);
    } catch (...) {
        png_error(png, "out of memory");
    }
}
void on_flush(png_structp) {}
// libpng requires that an error handler does not return, hence the jump to the setjmp point in
// write_png. The text is copied first, since msg need not outlive the jump, and snprintf cuts it
// to 255 characters. Only the first error is kept.
void on_error(png_structp png, png_const_charp msg) {
    auto* s = static_cast<Sink*>(png_get_error_ptr(png));
    if (!s->failed) {
        std::snprintf(s->error, sizeof s->error, "%s", msg);
        s->failed = true;
    }
    png_longjmp(png, 1);
}
// Warnings are dropped; without this handler libpng would print them to stderr.
void on_warning(png_structp, png_const_charp) {}

// Plain values and borrowed pointers, so it has nothing to destroy when an error jumps out of
// libpng.
struct PngParams {
    std::uint32_t width, height;
    int bit_depth, colour_type;
    png_bytep* rows;
    const EncodeMeta* meta;
    png_uint_32 ppm;  // 0: no pHYs
};

// All libpng calls; holds no object with a destructor, because errors arrive by longjmp.
bool write_png(Sink& sink, const PngParams& p) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
    // There is no jump target yet at this point, so a failed creation is reported by a null return
    // and the text is set by hand.
    if (png == nullptr) {
        std::snprintf(sink.error, sizeof sink.error, "%s", "cannot create the PNG writer");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(sink.error, sizeof sink.error, "%s", "cannot create the PNG writer");
        return false;
    }
    // Errors raised by the calls below land here a second time with a nonzero value. on_error has
    // already filled the sink, so only the libpng structures are left to free.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, on_write, on_flush);
    png_set_IHDR(png, info, p.width, p.height, p.bit_depth, p.colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const EncodeMeta& m = *p.meta;
    if (m.icc)
        png_set_iCCP(png, info, kIccName, PNG_COMPRESSION_TYPE_BASE, m.icc->data(),
                     static_cast<png_uint_32>(m.icc->size()));
    if (m.exif)
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(m.exif->size()),
                       const_cast<png_bytep>(m.exif->data()));
    // The same density is set for both axes, so pixels are declared square.
    if (p.ppm != 0) png_set_pHYs(png, info, p.ppm, p.ppm, PNG_RESOLUTION_METER);
    // Level 1 is zlib's fastest setting: it gives larger files in less time, and the pixels stay
    // lossless.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_text text{};
    if (m.xmp) {
        // For libpng this value selects an uncompressed iTXt chunk, the UTF-8 text form that XMP
        // uses.
        text.compression = PNG_ITXT_COMPRESSION_NONE;
        text.key = const_cast<char*>(kXmpKeyword);
        text.text = const_cast<char*>(m.xmp->data());
        text.itxt_length = m.xmp->size();
        text.lang = const_cast<char*>("");
        text.lang_key = const_cast<char*>("");
        png_set_text(png, info, &text, 1);
    }
    // The metadata must be set before this call, because it writes the header and the chunks that
    // precede the image data.
    png_write_info(png, info);
    png_write_image(png, p.rows);
    // Every chunk went out before the image data. Without the info, libpng writes no chunks at the end:
    // given it, libpng 1.6 writes the eXIf chunk a second time, which makes the file invalid.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(const EncodeImage& image, const EncodeMeta& meta) {
    if (auto v = image.validate(); !v) return base::unexpected(v.error());
    if (std::holds_alternative<std::span<const float>>(image.samples))
        return base::unexpected(Error::encode("PNG needs 8- or 16-bit samples"));

    const std::size_t row_samples = std::size_t{image.width} * image.channels;
    // validate() has shown that this many samples exist, so the product cannot overflow here.
    const std::size_t n = row_samples * image.height;
    int depth = 8;
    std::vector<std::uint8_t> be16;  // 16-bit samples, most significant byte first
    const std::uint8_t* base = nullptr;
    std::size_t row_bytes = row_samples;
    if (const auto* u16 = std::get_if<std::span<const std::uint16_t>>(&image.samples)) {
        depth = 16;
        row_bytes = row_samples * 2;
        be16.resize(n * 2);
        for (std::size_t i = 0; i < n; ++i) {
            // PNG stores 16-bit samples high byte first. Shifting works on any host byte order:
            // 0x1234 becomes 0x12, 0x34.
            be16[2 * i] = static_cast<std::uint8_t>((*u16)[i] >> 8);
            be16[2 * i + 1] = static_cast<std::uint8_t>((*u16)[i]);
        }
        base = be16.data();
    } else {
        base = std::get<std::span<const std::uint8_t>>(image.samples).data();
    }
    std::vector<png_bytep> rows(image.height);
    // libpng takes non-const row pointers even for writing; the cast is needed because 8-bit rows
    // point straight into the caller's samples.
    for (std::size_t y = 0; y < image.height; ++y) rows[y] = const_cast<png_bytep>(base + y * row_bytes);

    // Indexed by channel count. validate() allows 1 to 4, so entry 0 only fills the gap.
    static constexpr int kColourType[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                          PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    png_uint_32 ppm = 0;
    if (meta.ppi && *meta.ppi != 0) {
        // PNG stores pixels per metre: 300 per inch is 300 / 0.0254 = 11811.02, stored as 11811.
        const double v = std::round(*meta.ppi / kMetresPerInch);
        ppm = static_cast<png_uint_32>(std::clamp(v, 0.0, 4294967295.0));
    }
    Sink sink;
    const PngParams params{image.width, image.height, depth, kColourType[image.channels],
                           rows.data(), &meta,        ppm};
    if (!write_png(sink, params)) return base::unexpected(Error::encode(sink.error));
    return std::move(sink.bytes);
}

}  // namespace vm::codecs

// PNG: an own chunk walk for the header, the cICP chunk and completeness; libpng for the pixels.
//
// libpng reports errors by longjmp. Every call into it happens inside one of the C-style stage
// functions below, which call setjmp themselves and hold no C++ object needing destruction.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <codecs/convert.hpp>
#include <codecs/exif_summary.hpp>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "formats.hpp"

namespace vm::codecs::png_codec {

namespace {

// Pixel cap for header(), which receives no DecodeOptions to take one from: 2^30 pixels, for
// example 32768 by 32768.
constexpr std::uint64_t kHeaderMaxPixels = 1ull << 30;
constexpr std::uint32_t kMaxDimension = 0x7FFFFFFF;
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::string_view kXmpKeyword = "XML:com.adobe.xmp";
// gAMA and cHRM store integers equal to the real value times 100000, so 45455 means 0.45455.
constexpr double kGammaScale = 100000.0;
constexpr double kChromaticityScale = 100000.0;
constexpr double kMinDegenerateDet = 1e-9;

// Big-endian read without a bounds check: the caller must ensure at + 4 <= b.size().
std::uint32_t be32(Bytes b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}
bool is_type(Bytes b, std::size_t at, const char* t) {
    return std::memcmp(b.data() + at, t, 4) == 0;
}
Error err(std::string_view detail) {
    return Error::malformed(Format::Png, detail);
}

// Bit depths PNG allows for each colour type: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA.
// Other types are refused at any depth.
bool depth_allowed(std::uint8_t type, std::uint8_t depth) {
    switch (type) {
        case 0:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 2:
        case 4:
        case 6:
            return depth == 8 || depth == 16;
        case 3:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        default:
            return false;
    }
}

// The data of the first chunk of the given type whose data lies inside the file, walking chunk headers.
std::optional<Bytes> find_chunk(Bytes b, const char* type) {
    std::size_t at = 8;
    while (at + 8 <= b.size()) {
        const std::uint64_t len = be32(b, at);
        // Tested before the length, so IEND ends the search whatever its length field says.
        if (is_type(b, at + 4, "IEND")) return std::nullopt;
        // A length that leaves the file ends the walk, because the next chunk header can no longer
        // be located. Only the data must fit; a missing CRC does not matter here.
        if (len >= 0x80000000u || at + 8 + len > b.size()) return std::nullopt;
        if (is_type(b, at + 4, type)) return b.subspan(at + 8, static_cast<std::size_t>(len));
        // Skips length, type, data and CRC without verifying the CRC. The 13-byte IHDR at 8 leads
        // to 8 + 12 + 13 = 33.
        at += 12 + static_cast<std::size_t>(len);
    }
    return std::nullopt;
}

// ---- libpng, behind C-style stage functions --------------------------------------------------------

struct Session {
    png_structp png;
    png_infop info;
    // Set anew by each stage function; on_error jumps to it, so it is valid only while that stage
    // is still running.
    std::jmp_buf jump;
    char message[256];
    // Borrowed input, which must outlive the session; on_read keeps pos <= size.
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

// Must not return to libpng. The text is copied into the session before the jump, since it may sit
// in a stack frame that the jump abandons; anything past 255 characters is cut.
void on_error(png_structp png, png_const_charp msg) {
    auto* s = static_cast<Session*>(png_get_error_ptr(png));
    std::snprintf(s->message, sizeof s->message, "%s", msg != nullptr ? msg : "libpng error");
    std::longjmp(s->jump, 1);
}
// Replaces libpng's default handler, which prints to stderr.
void on_warning(png_structp, png_const_charp) {}
void on_read(png_structp png, png_bytep out, png_size_t n) {
    auto* s = static_cast<Session*>(png_get_io_ptr(png));
    // png_error ends in on_error and does not come back, so the copy below runs only when n bytes
    // remain.
    if (n > s->size - s->pos) png_error(png, "Read Error: file truncated");
    std::memcpy(out, s->data + s->pos, n);
    s->pos += n;
}

// Reads up to the image data and fixes the output layout. setjmp yields 0 on the first call and 1
// when on_error jumps back, so a return of 0 means failure, with the reason in s->message.
int stage_info(Session* s, png_alloc_size_t memory_limit, std::uint32_t max_width, std::uint32_t max_height) {
    if (setjmp(s->jump)) return 0;
    png_set_read_fn(s->png, s, on_read);
    // Both limits must be set before png_read_info, which parses the IHDR and allocates memory for
    // ancillary chunks.
    png_set_user_limits(s->png, max_width, max_height);
    png_set_chunk_malloc_max(s->png, memory_limit);
    png_read_info(s->png, s->info);
    // Turns palette entries into RGB, grey below 8 bits into 8 bits and tRNS into alpha, so
    // decode() sees only 8-bit or 16-bit samples.
    png_set_expand(s->png);
    png_set_interlace_handling(s->png);
    // Updates info to the expanded layout; without this the getters in decode() would describe the
    // file's layout and the rows would be sized wrongly.
    png_read_update_info(s->png, s->info);
    return 1;
}

// Needs one pointer per image row, each with room for png_get_rowbytes bytes. Interlaced images
// are built up in the same rows over several passes.
int stage_image(Session* s, png_bytepp rows) {
    if (setjmp(s->jump)) return 0;
    png_read_image(s->png, rows);
    return 1;
}

// Stores chunks that follow the image data in the same info, where the getters in decode() find
// them.
int stage_end(Session* s) {
    if (setjmp(s->jump)) return 0;
    png_read_end(s->png, s->info);
    return 1;
}

// Frees the libpng structs on each return from decode(). It must be declared after the Session it
// refers to, so that it is destroyed first.
struct SessionGuard {
    Session& s;
    ~SessionGuard() {
        if (s.png != nullptr) png_destroy_read_struct(&s.png, &s.info, nullptr);
    }
};

// Picks the colour space by priority: a cICP chunk whose codes are both known, then sRGB, then
// gAMA and cHRM together. Returns nullopt when none is present, and an unknown cICP code falls
// through to the next source.
std::optional<SourceSpace> declared_space(Bytes bytes, png_structp png, png_infop info) {
    if (const auto cicp = find_chunk(bytes, "cICP"); cicp && cicp->size() >= 4) {
        std::optional<NamedSpace> named;
        switch ((*cicp)[0]) {
            case 1:
                named = NamedSpace::Srgb;
                break;
            case 9:
                named = NamedSpace::Rec2020;
                break;
            case 12:
                named = NamedSpace::DisplayP3;
                break;
            default:
                break;
        }
        std::optional<Trc> curve;
        switch ((*cicp)[1]) {
            case 1:
            case 6:
            case 14:
            case 15:
                curve = Trc::rec709();
                break;
            case 4:
                curve = Trc::gamma_of(2.2f);
                break;
            case 8:
                curve = Trc::linear();
                break;
            case 13:
                curve = Trc::srgb();
                break;
            default:
                break;
        }
        // Primaries and transfer curve must both be recognised; codes 9 and 13, for example, give
        // Rec2020 primaries with the sRGB curve.
        if (named && curve) {
            SourceSpace s = SourceSpace::from_named(*named, SpaceOrigin::Declared);
            s.trc = std::array<Trc, 3>{*curve, *curve, *curve};
            return s;
        }
    }
    if (png_get_valid(png, info, PNG_INFO_sRGB))
        return SourceSpace::from_named(NamedSpace::Srgb, SpaceOrigin::Declared);
    std::optional<float> g;
    png_fixed_point gamma = 0;
    if (png_get_valid(png, info, PNG_INFO_gAMA) && png_get_gAMA_fixed(png, info, &gamma)) {
        const float v = static_cast<float>(gamma) / static_cast<float>(kGammaScale);
        // A zero or negative gamma counts as absent, which also keeps 1 / g below finite.
        if (v > 0.0f && std::isfinite(v)) g = v;
    }
    const bool chrm = png_get_valid(png, info, PNG_INFO_cHRM) != 0;
    if (!g && !chrm) return std::nullopt;
    Trc curve = Trc::srgb();
    // The file stores the encoding exponent and the curve needs its inverse: 45455 gives about
    // 2.2, while 100000 is taken as linear. With cHRM alone the sRGB curve stays.
    if (g) curve = std::fabs(*g - 1.0f) < 0.001f ? Trc::linear() : Trc::gamma_of(1.0f / *g);
    // sRGB primaries are the fallback, kept when cHRM is absent or fails the checks below.
    SourceSpace s = SourceSpace::from_named(NamedSpace::Srgb, SpaceOrigin::Declared);
    s.trc = std::array<Trc, 3>{curve, curve, curve};
    if (chrm) {
        png_fixed_point v[8] = {};
        if (png_get_cHRM_fixed(png, info, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7])) {
            double d[8];
            for (int i = 0; i < 8; ++i)
                d[i] = static_cast<double>(static_cast<float>(v[i]) / static_cast<float>(kChromaticityScale));
            // Order: white, red, green, blue.
            bool ok = true;
            // Each y is a divisor later, so it must be clearly positive; x + y may exceed 1 only
            // by a rounding margin.
            for (int i = 0; i < 4; ++i)
                ok = ok && d[2 * i + 1] > 0.0001 && d[2 * i] + d[2 * i + 1] <= 1.000001;
            if (ok) {
                // Each column is the XYZ of one primary scaled to Y = 1. A determinant near zero
                // means the three primaries lie almost on a line and span no usable space. This
                // matrix serves only that test.
                color::Mat3 m;
                for (int c = 0; c < 3; ++c) {
                    const double x = d[2 + 2 * c], y = d[3 + 2 * c];
                    m.m[0][c] = x / y;
                    m.m[1][c] = 1.0;
                    m.m[2][c] = (1.0 - x - y) / y;
                }
                ok = std::fabs(m.det()) >= kMinDegenerateDet;
            }
            if (ok) {
                const color::RgbSpace space{
                    "PNG cHRM", {d[2], d[3]}, {d[4], d[5]}, {d[6], d[7]}, {d[0], d[1]}};
                s.to_pcs = d50_matrix(space);
                // The name is derived again from the new matrix, so that it does not keep
                // describing sRGB.
                s.named = recognize(s.to_pcs);
            }
        }
    }
    return s;
}

}  // namespace

// Validates the IHDR and walks the chunks without decompressing anything. It requires a complete
// run of IDAT chunks, and takes the orientation from the first eXIf chunk, or 1 if there is none.
Result<Dims> header(Bytes b) {
    if (b.size() < 8 || !std::equal(kSignature, kSignature + 8, b.begin()))
        return base::unexpected(err("bad signature"));
    if (b.size() < 16 || be32(b, 8) != 13 || !is_type(b, 12, "IHDR"))
        return base::unexpected(err("missing IHDR"));
    // 29 is the 8-byte signature, 8 bytes of chunk length and type, and 13 bytes of IHDR data.
    if (b.size() < 29) return base::unexpected(err("truncated IHDR"));
    const std::uint32_t w = be32(b, 16), h = be32(b, 20);
    if (w >= 0x80000000u || h >= 0x80000000u) return base::unexpected(err("dimensions out of range"));
    if (auto c = convert::check_size(Format::Png, w, h, kHeaderMaxPixels); !c)
        return base::unexpected(c.error());
    const std::uint8_t depth = b[24], type = b[25];
    // Bytes 26 to 28 are compression, filter and interlace; PNG defines only 0 for the first two
    // and 0 or 1 for the last.
    if (!depth_allowed(type, depth) || b[26] != 0 || b[27] != 0 || b[28] > 1)
        return base::unexpected(err("invalid IHDR"));

    bool seen = false, ended = false, palette = false;
    std::optional<std::vector<std::uint8_t>> exif;
    std::size_t at = 8;
    while (at + 8 <= b.size()) {
        const std::uint64_t len = be32(b, at);
        const bool idat = is_type(b, at + 4, "IDAT");
        // The first other chunk header after an IDAT proves the image data run is over. IEND
        // counts too, so this comes before the break.
        if (seen && !idat) ended = true;
        if (is_type(b, at + 4, "IEND")) break;
        if (len >= 0x80000000u || at + 8 + len > b.size()) {
            // Damage after the image data is tolerated, while damage before or inside it makes the
            // file truncated.
            if (ended) break;
            return base::unexpected(err("truncated"));
        }
        if (is_type(b, at + 4, "PLTE")) {
            palette = true;
        } else if (is_type(b, at + 4, "eXIf")) {
            if (!exif) exif = strip_exif_prefix(b.subspan(at + 8, static_cast<std::size_t>(len)));
        } else if (idat && !ended) {
            // An indexed image needs its PLTE before the first IDAT.
            if (type == 3 && !palette) return base::unexpected(err("indexed image without a palette"));
            seen = true;
        }
        at += 12 + static_cast<std::size_t>(len);
    }
    if (!seen) return base::unexpected(err("no image data"));
    // The file stopped right behind an IDAT, so nothing shows that more image data was not meant
    // to follow.
    if (!ended) return base::unexpected(err("truncated image data"));
    std::uint16_t orientation = 1;
    if (exif) orientation = exif::summarize(*exif).orientation.value_or(1);
    return Dims{w, h, orientation};
}

Result<Decoded> decode(Bytes bytes, const DecodeOptions& options) {
    // The IHDR size is checked before libpng allocates its row buffers; libpng is then held to it.
    std::uint32_t max_w = kMaxDimension, max_h = kMaxDimension;
    if (bytes.size() >= 29 && std::equal(kSignature, kSignature + 8, bytes.begin()) &&
        is_type(bytes, 12, "IHDR")) {
        max_w = std::min(be32(bytes, 16), kMaxDimension);
        max_h = std::min(be32(bytes, 20), kMaxDimension);
        // A zero size skips this check and is left to libpng, which rejects it.
        if (max_w != 0 && max_h != 0)
            if (auto c = convert::check_decode_size(Format::Png, max_w, max_h, options.max_pixels); !c)
                return base::unexpected(c.error());
    }
    Session s{};
    s.data = bytes.data();
    s.size = bytes.size();
    SessionGuard guard{s};
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning);
    if (s.png == nullptr) return base::unexpected(err("cannot create the PNG decoder"));
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr) return base::unexpected(err("cannot create the PNG decoder"));
    // Allows 8 bytes per permitted pixel, the size of a 16-bit RGBA pixel; a product that
    // overflows becomes the largest value.
    std::uint64_t limit = 0;
    if (__builtin_mul_overflow(options.max_pixels, std::uint64_t{8}, &limit)) limit = UINT64_MAX;
    if (!stage_info(&s, static_cast<png_alloc_size_t>(std::min<std::uint64_t>(limit, PNG_SIZE_MAX)), max_w,
                    max_h))
        return base::unexpected(err(s.message));

    // Checked again on libpng's own values, since the early check is skipped when the IHDR is not
    // at its usual place.
    const std::uint32_t w = png_get_image_width(s.png, s.info), h = png_get_image_height(s.png, s.info);
    if (auto c = convert::check_decode_size(Format::Png, w, h, options.max_pixels); !c)
        return base::unexpected(c.error());
    const int out_type = png_get_color_type(s.png, s.info);
    const int out_depth = png_get_bit_depth(s.png, s.info);
    const std::size_t ch = png_get_channels(s.png, s.info);
    std::uint64_t row_bits = 0, row_bytes = 0, total = 0;
    // Rows are rounded up to whole bytes. Three 8-bit RGB pixels take 72 bits, or 9 bytes.
    if (__builtin_mul_overflow(std::uint64_t{w} * ch, static_cast<std::uint64_t>(out_depth), &row_bits) ||
        __builtin_mul_overflow((row_bits + 7) / 8, std::uint64_t{h}, &total) || total >= (1ull << 63))
        return base::unexpected(err("buffer size overflow"));
    row_bytes = (row_bits + 7) / 8;
    // libpng writes its own row size through the pointers, so a smaller row_bytes would let it run
    // into the next row or past the buffer.
    if (row_bytes < png_get_rowbytes(s.png, s.info)) return base::unexpected(err("buffer size overflow"));
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(total));
    std::vector<png_bytep> rows(h);
    for (std::uint32_t y = 0; y < h; ++y) rows[y] = pixels.data() + y * row_bytes;
    if (!stage_image(&s, rows.data())) return base::unexpected(err(s.message));
    stage_end(&s);  // metadata after the image data; its errors are ignored

    convert::Buf buf;
    buf.width = w;
    buf.height = h;
    switch (out_type) {
        case PNG_COLOR_TYPE_GRAY:
            buf.model = convert::ColourModel::Gray;
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            buf.model = convert::ColourModel::Gray;
            buf.alpha = true;
            break;
        case PNG_COLOR_TYPE_RGB:
            buf.model = convert::ColourModel::Rgb;
            break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            buf.model = convert::ColourModel::Rgb;
            buf.alpha = true;
            break;
        default:
            return base::unexpected(err("palette not expanded"));
    }
    if (out_depth == 16) {
        std::vector<std::uint16_t> v(pixels.size() / 2);
        // PNG stores 16-bit samples high byte first: 0x12, 0x34 becomes 0x1234.
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<std::uint16_t>((pixels[2 * i] << 8) | pixels[2 * i + 1]);
        buf.samples = std::move(v);
        buf.bit_depth = 16;
    } else {
        // Samples are whole bytes after expansion, yet bit_depth keeps the file's value: 1-bit
        // grey gives samples 0 and 255 with depth 1.
        buf.bit_depth = bytes.size() > 24 ? bytes[24] : 8;  // the IHDR depth: 1, 2, 4 or 8
        buf.samples = std::move(pixels);
    }

    convert::Meta meta;
    png_bytep exif = nullptr;
    png_uint_32 exif_len = 0;
    if (png_get_eXIf_1(s.png, s.info, &exif_len, &exif) && exif != nullptr)
        meta.exif = strip_exif_prefix(Bytes(exif, exif_len));
    // libpng drops an eXIf chunk that begins with "Exif\0\0"; the own walk still finds it.
    if (!meta.exif)
        if (const auto c = find_chunk(bytes, "eXIf")) meta.exif = strip_exif_prefix(*c);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profile_len = 0;
    // The profile belongs to info, which the guard frees on return, so it is copied.
    if (png_get_iCCP(s.png, s.info, &name, &compression, &profile, &profile_len) && profile != nullptr)
        meta.icc = std::vector<std::uint8_t>(profile, profile + profile_len);
    png_textp text = nullptr;
    int n_text = 0;
    png_get_text(s.png, s.info, &text, &n_text);
    const png_text* itxt = nullptr;
    const png_text* latin = nullptr;
    // Finds the first iTXt and the first uncompressed tEXt entry with the XMP keyword. iTXt is
    // preferred, and a zTXt entry is passed over.
    for (int i = 0; i < n_text; ++i) {
        if (text[i].key == nullptr || kXmpKeyword != text[i].key) continue;
        const bool is_itxt = text[i].compression == PNG_ITXT_COMPRESSION_NONE ||
                             text[i].compression == PNG_ITXT_COMPRESSION_zTXt;
        if (is_itxt && itxt == nullptr) itxt = &text[i];
        if (text[i].compression == PNG_TEXT_COMPRESSION_NONE && latin == nullptr) latin = &text[i];
    }
    if (itxt != nullptr && itxt->text != nullptr) {
        // libpng reports the length of iTXt text in itxt_length and of the other kinds in
        // text_length.
        const std::string_view t(itxt->text, itxt->itxt_length);
        meta.xmp = std::vector<std::uint8_t>(t.begin(), t.end());
    } else if (latin != nullptr && latin->text != nullptr) {
        const std::string_view t(latin->text, latin->text_length);
        meta.xmp = std::vector<std::uint8_t>(t.begin(), t.end());
    }
    meta.declared = declared_space(bytes, s.png, s.info);
    return convert::finish(Format::Png, std::move(buf), std::move(meta), w, h, options);
}

}  // namespace vm::codecs::png_codec

/*
 * Encodes small synthetic pictures with each encoder and reads the files back with the format
 * libraries themselves, so an encoder is not judged by the project's own decoder alone. The
 * readers for PNG, TIFF and AVIF turn a file into plain values that tests compare with the input
 * samples, tags and metadata. Further tests check the validation shared by the encoders, the AVIF
 * plane and quantizer arithmetic, and that files cut short are refused by the project's decoder.
 * ICC comparisons run only when the sample profile is installed.
 */
#include <avif/avif.h>
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <codecs/codecs.hpp>
#include <codecs/encode.hpp>
#include <codecs/encode_avif.hpp>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <raster/image.hpp>

#include "test_support.hpp"

namespace vm::codecs {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace encode_formats_test {
namespace {

using U8 = std::span<const std::uint8_t>;
using U16 = std::span<const std::uint16_t>;
using F32 = std::span<const float>;
using Bytes = std::vector<std::uint8_t>;

// Unwraps a result that should succeed. A failure is recorded with its text but does not stop the
// test, which goes on with an empty file.
Bytes must(Result<Bytes> r) {
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return r ? std::move(*r) : Bytes{};
}
// Turns success into "ok", so that good and bad inputs can be compared as text in the same way.
std::string error_of(const Result<Bytes>& r) {
    return r ? "ok" : r.error().text();
}

// Integer ramps wrap instead of saturating: with 8 bits and step 7, sample 36 is 252 and sample 37
// is 3. Long ramps therefore keep varying over the whole range.
template <class T>
std::vector<T> ramp(std::size_t n, T step, T start = 0) {
    std::vector<T> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<T>(start + static_cast<T>(i) * step);
    return v;
}

// Every encoder behind one signature, for the checks they all share.
struct Encoder {
    const char* name;
    std::function<Result<Bytes>(const EncodeImage&, const EncodeMeta&)> run;
};
// Built once on first use. The lambdas fix the arguments that differ between encoders, such as LZW
// for TIFF, leaving just image and metadata to the shared checks.
const std::vector<Encoder>& encoders() {
    static const std::vector<Encoder> all{
        {"png", [](const EncodeImage& i, const EncodeMeta& m) { return encode_png(i, m); }},
        {"tiff",
         [](const EncodeImage& i, const EncodeMeta& m) { return encode_tiff(i, TiffCompression::Lzw, m); }},
        {"webp", [](const EncodeImage& i, const EncodeMeta& m) { return encode_webp_lossless(i, m); }},
        {"avif", [](const EncodeImage& i, const EncodeMeta& m) { return encode_avif(i, 80, 10, m); }},
        {"jpeg",
         [](const EncodeImage& i, const EncodeMeta& m) { return encode_jpeg(i, 90, Subsampling::S444, m); }},
    };
    return all;
}

TEST(Encode, ValidationIsSharedByEveryEncoder) {
    const auto px = ramp<std::uint8_t>(64, 3);
    // One sample less than the 12 that 2 x 2 x 3 needs.
    const Bytes eleven(11);
    for (const auto& e : encoders()) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(error_of(e.run({U8(px), 0, 10, 3}, {})), "encode error: zero dimension");
        EXPECT_EQ(error_of(e.run({U8(px), 10, 0, 3}, {})), "encode error: zero dimension");
        EXPECT_EQ(error_of(e.run({U8(px), 2, 2, 5}, {})), "encode error: unsupported channel count 5");
        // With everything zero the channel count is what gets reported, so it is checked before
        // the dimensions.
        EXPECT_EQ(error_of(e.run({U8(px), 0, 0, 0}, {})), "encode error: unsupported channel count 0");
        EXPECT_EQ(error_of(e.run({U8(eleven), 2, 2, 3}, {})),
                  "encode error: sample buffer too short: 11 < 12");
        EXPECT_EQ(error_of(e.run({U8(px), 2, 2, 3}, {})), "ok");  // longer slice than needed
    }
    // A view over an 8-bit RGBA image.
    raster::Image<raster::Rgba8> rgba(3, 2);
    // Pixel 5 is the last of the 3 x 2 image; with four samples per pixel it starts at sample 20,
    // which the checks below read through the view.
    rgba.pixels[5] = {1, 2, 3, 4};
    const auto v = EncodeImage::rgba8(rgba);
    EXPECT_EQ(v.width, 3u);
    EXPECT_EQ(v.height, 2u);
    EXPECT_EQ(v.channels, 4);
    ASSERT_EQ(v.sample_count(), 24u);
    EXPECT_EQ(std::get<U8>(v.samples)[20], 1);
    EXPECT_EQ(std::get<U8>(v.samples)[23], 4);
    EXPECT_TRUE(v.validate());

    const std::vector<float> f(12);
    const std::vector<std::uint16_t> s(12);
    // The sample kinds differ by format: PNG and AVIF refuse floats, WebP refuses 16 bits as well.
    // TIFF takes all three, as its own test shows.
    EXPECT_EQ(error_of(encode_png({F32(f), 2, 2, 3}, {})), "encode error: PNG needs 8- or 16-bit samples");
    EXPECT_EQ(error_of(encode_avif({F32(f), 2, 2, 3}, 50, 8, {})),
              "encode error: AVIF encoder needs 8- or 16-bit samples");
    EXPECT_EQ(error_of(encode_webp_lossless({U16(s), 2, 2, 3}, {})),
              "encode error: WebP needs 8-bit samples");
    EXPECT_EQ(name(TiffCompression::PackBits), "PackBits");
    EXPECT_EQ(tiff_compression_from_name("Deflate"), TiffCompression::Deflate);
    // Names are matched with their exact case.
    EXPECT_EQ(tiff_compression_from_name("deflate"), std::nullopt);
}

// ---- PNG ----------------------------------------------------------------------------------------------

// The chunks of a PNG file: (type, data).
std::vector<std::pair<std::string, Bytes>> png_chunks(const Bytes& f) {
    std::vector<std::pair<std::string, Bytes>> out;
    // Skips the 8-byte PNG signature.
    std::size_t i = 8;
    // Every chunk has 12 bytes around its data: length, type and CRC, four each. The CRC is
    // stepped over without being checked.
    while (i + 12 <= f.size()) {
        // PNG lengths are big-endian. The first byte is widened before its shift by 24, where a
        // plain int could overflow.
        const std::size_t len = (std::size_t(f[i]) << 24) | (f[i + 1] << 16) | (f[i + 2] << 8) | f[i + 3];
        // A chunk that claims more than the file holds ends the list.
        if (i + 12 + len > f.size()) break;
        out.emplace_back(std::string(f.begin() + i + 4, f.begin() + i + 8),
                         Bytes(f.begin() + i + 8, f.begin() + i + 8 + len));
        i += 12 + len;
    }
    return out;
}

// libpng's reading of the rows as stored (no transformations): 16-bit samples big-endian.
Bytes png_rows(const Bytes& f, int& depth, int& colour) {
    png_image img{};  // simplified API cannot keep 16-bit big-endian; use the classic one
    (void)img;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Position in the memory file, handed to libpng as the callback's user pointer. It is a local
    // and must live until the last read below.
    struct Src {
        const Bytes* f;
        std::size_t pos;
    } src{&f, 0};
    png_set_read_fn(png, &src, [](png_structp p, png_bytep out, png_size_t n) {
        auto* s = static_cast<Src*>(png_get_io_ptr(p));
        std::memcpy(out, s->f->data() + s->pos, n);
        s->pos += n;
    });
    png_read_info(png, info);
    depth = png_get_bit_depth(png, info);
    colour = png_get_color_type(png, info);
    const std::size_t rb = png_get_rowbytes(png, info), h = png_get_image_height(png, info);
    // One block for all rows, with no padding between them, so it can be compared directly with
    // the encoder's input. libpng wants a pointer to each row.
    Bytes rows(rb * h);
    std::vector<png_bytep> ptrs(h);
    for (std::size_t y = 0; y < h; ++y) ptrs[y] = rows.data() + y * rb;
    png_read_image(png, ptrs.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return rows;
}

TEST(EncodePng, SamplesColourTypesAndChunks) {
    for (std::uint8_t ch = 1; ch <= 4; ++ch) {
        const auto px = ramp<std::uint8_t>(5 * 3 * ch, 7);
        const auto f = must(encode_png({U8(px), 5, 3, ch}, {}));
        int depth = 0, colour = 0;
        EXPECT_EQ(png_rows(f, depth, colour), px);
        EXPECT_EQ(depth, 8);
        // PNG colour type by channel count: 1 is grey (0), 2 grey with alpha (4), 3 RGB (2), 4
        // RGBA (6). Entry 0 only fills the unused index.
        static constexpr int kType[] = {0, 0, 4, 2, 6};
        EXPECT_EQ(colour, kType[ch]);
    }
    std::vector<std::uint16_t> px16(2 * 2 * 3, 0x1234);
    // Two different samples with unequal bytes: a swapped byte order would show as 34 12 or FE FF
    // in the rows below.
    px16[1] = 0xFFFE;
    const auto f16 = must(encode_png({U16(px16), 2, 2, 3}, {}));
    int depth = 0, colour = 0;
    const auto rows = png_rows(f16, depth, colour);
    EXPECT_EQ(depth, 16);
    EXPECT_EQ(rows[0], 0x12);
    EXPECT_EQ(rows[1], 0x34);
    EXPECT_EQ(rows[2], 0xFF);
    EXPECT_EQ(rows[3], 0xFE);

    const auto icc = test::sample("icc/sRGB-v4.icc");
    // Tag, type 2 (ASCII), count 4 and the value itself: 0x00434241 in little-endian order is 41
    // 42 43 00, which is ABC with its closing zero.
    const Bytes exif = test::tiff_le({{0x010F, 2, 4, 0x00434241}});  // Make "ABC"
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    const auto px = ramp<std::uint8_t>(4 * 4 * 3, 5);
    EncodeMeta meta{.exif = exif, .xmp = xmp, .ppi = 300};
    if (icc) meta.icc = *icc;
    const auto f = must(encode_png({U8(px), 4, 4, 3}, meta));
    std::map<std::string, Bytes> chunks;
    // Counted apart from the map, which keeps only the last chunk of each type and would hide a
    // duplicate.
    int exif_chunks = 0;
    for (auto& [t, d] : png_chunks(f)) {
        chunks[t] = d;
        exif_chunks += t == "eXIf";
    }
    EXPECT_EQ(exif_chunks, 1);  // exactly one: a second eXIf makes the file invalid
    ASSERT_TRUE(chunks.count("pHYs"));
    // 300 / 0.0254 = 11811.02, rounded to 11811 = 0x2E23, for both axes; the closing 1 means the
    // unit is the metre.
    EXPECT_EQ(chunks["pHYs"], (Bytes{0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x23, 1}));  // 11811 per metre
    EXPECT_EQ(chunks["eXIf"], exif);
    ASSERT_TRUE(chunks.count("iTXt"));
    const Bytes expect_itxt = [&] {
        Bytes b;
        test::put_str(b, "XML:com.adobe.xmp");
        b.insert(b.end(), {0, 0, 0, 0, 0});  // keyword end, not compressed, method, empty language, empty key
        test::put_str(b, xmp);
        return b;
    }();
    EXPECT_EQ(chunks["iTXt"], expect_itxt);
    // Without a profile in the metadata no iCCP chunk may appear.
    EXPECT_EQ(chunks.count("iCCP"), icc ? 1u : 0u);
    // Our decoder reads the blocks back.
    const auto d = decode(f, {});
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->exif, exif);
    EXPECT_EQ(d->xmp, Bytes(xmp.begin(), xmp.end()));
    if (icc) {
        EXPECT_EQ(d->icc, *icc);
    }
    // ppi 0 is no density.
    for (auto& [t, _] : png_chunks(must(encode_png({U8(px), 4, 4, 3}, {.ppi = 0})))) EXPECT_NE(t, "pHYs");
}

// ---- TIFF ---------------------------------------------------------------------------------------------

struct TiffRead {
    // Tag values as libtiff reports them; a tag read without a default stays 0 when the file lacks
    // it.
    std::uint16_t compression = 0, predictor = 0, spp = 0, bps = 0, format = 0, photometric = 0, unit = 0;
    std::vector<std::uint16_t> extra;
    float xres = 0;
    Bytes icc, xmp, samples;
};

// Reads a TIFF through libtiff by way of a temporary file. The process id in its name keeps test
// processes running side by side from overwriting each other's file, which is removed at the end.
TiffRead read_tiff(const Bytes& f) {
    TiffRead r;
    const auto path =
        std::filesystem::temp_directory_path() / ("vm_encode_" + std::to_string(::getpid()) + ".tif");
    // The stream is a temporary: it closes at the end of this statement, so the bytes are on disk
    // before TIFFOpen reads them.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    TIFF* t = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(t, nullptr);
    if (t == nullptr) return r;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &r.compression);
    // Only the LZW and deflate codecs know the tag; elsewhere it is absent, which means 1.
    r.predictor = 1;
    if (r.compression == COMPRESSION_LZW || r.compression == COMPRESSION_ADOBE_DEFLATE)
        TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &r.predictor);
    // The defaulted getter fills in the standard's value when a tag is absent; the plain one
    // leaves the variable as it was.
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &r.spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &r.bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &r.format);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &r.photometric);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &r.xres);
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &r.unit);
    std::uint16_t n = 0;
    std::uint16_t* es = nullptr;
    // libtiff owns the array, as it does the profile and XMP data below, so the values are copied
    // before TIFFClose.
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &n, &es)) r.extra.assign(es, es + n);
    std::uint32_t len = 0;
    void* data = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &len, &data))
        r.icc.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + len);
    if (TIFFGetField(t, TIFFTAG_XMLPACKET, &len, &data))
        r.xmp.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + len);
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
        // Sized for a full strip. The last strip may hold fewer rows, so only the bytes actually
        // read are appended.
        Bytes buf(TIFFStripSize(t));
        const tmsize_t got = TIFFReadEncodedStrip(t, s, buf.data(), tmsize_t(buf.size()));
        EXPECT_GT(got, 0);
        // A failed read returns -1; the maximum with 0 then appends nothing instead of forming a
        // range that runs backwards.
        r.samples.insert(r.samples.end(), buf.begin(), buf.begin() + std::max<tmsize_t>(got, 0));
    }
    TIFFClose(t);
    std::filesystem::remove(path);
    return r;
}

// The samples' bytes in the machine's own order, which is also how libtiff hands decoded samples
// back, whatever order the file uses.
template <class T>
Bytes as_bytes(const std::vector<T>& v) {
    Bytes b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

TEST(EncodeTiff, CompressionsPredictorsAndSampleKinds) {
    const std::uint32_t w = 37, h = 19;
    const auto u8 = ramp<std::uint8_t>(w * h * 3, 1);
    const auto u16 = ramp<std::uint16_t>(w * h * 3, 257);
    // 37 * 19 * 3 = 2109 samples, so the ramp runs from -1 to about 20.
    auto f32 = ramp<float>(w * h * 3, 0.01f, -1.0f);  // negative and above 1: written unchanged
    struct Case {
        // Expected tags for one compression: its TIFF code, the predictor for 8- and 16-bit
        // samples and the one for floats. Predictor 1 means none, 2 means horizontal differences.
        TiffCompression c;
        std::uint16_t code, pred_int, pred_float;
    };
    for (const Case c :
         {Case{TiffCompression::None, 1, 1, 1}, Case{TiffCompression::Lzw, 5, 2, 1},
          Case{TiffCompression::Deflate, 8, 2, 1}, Case{TiffCompression::PackBits, 32773, 1, 1}}) {
        SCOPED_TRACE(name(c.c));
        const auto r8 = read_tiff(must(encode_tiff({U8(u8), w, h, 3}, c.c, {})));
        EXPECT_EQ(r8.compression, c.code);
        EXPECT_EQ(r8.predictor, c.pred_int);
        EXPECT_EQ(r8.bps, 8);
        EXPECT_EQ(r8.photometric, PHOTOMETRIC_RGB);
        EXPECT_EQ(r8.samples, u8);
        const auto r16 = read_tiff(must(encode_tiff({U16(u16), w, h, 3}, c.c, {})));
        EXPECT_EQ(r16.predictor, c.pred_int);
        EXPECT_EQ(r16.bps, 16);
        EXPECT_EQ(r16.samples, as_bytes(u16));
        const auto rf = read_tiff(must(encode_tiff({F32(f32), w, h, 3}, c.c, {})));
        EXPECT_EQ(rf.predictor, c.pred_float);
        EXPECT_EQ(rf.bps, 32);
        EXPECT_EQ(rf.format, SAMPLEFORMAT_IEEEFP);
        // Compared as bytes, so the floats must survive bit for bit and not just approximately.
        EXPECT_EQ(rf.samples, as_bytes(f32));
    }
}

TEST(EncodeTiff, GreyAlphaExpansionAndEmbeddedBlocks) {
    // Four pixels of grey and alpha. The encoder writes them as RGBA, so (10, 200) becomes 10 10
    // 10 200, with the alpha marked as not multiplied into the colour.
    const std::vector<std::uint8_t> ga{10, 200, 20, 100, 30, 0, 40, 255};
    const auto r = read_tiff(must(encode_tiff({U8(ga), 2, 2, 2}, TiffCompression::Deflate, {})));
    EXPECT_EQ(r.spp, 4);
    EXPECT_EQ(r.extra, std::vector<std::uint16_t>{EXTRASAMPLE_UNASSALPHA});
    EXPECT_EQ(r.samples, (Bytes{10, 10, 10, 200, 20, 20, 20, 100, 30, 30, 30, 0, 40, 40, 40, 255}));
    const std::vector<std::uint8_t> grey{1, 2, 3, 4};
    // Grey without alpha stays a single channel, unlike the pair above.
    const auto g = read_tiff(must(encode_tiff({U8(grey), 2, 2, 1}, TiffCompression::None, {.ppi = 0})));
    EXPECT_EQ(g.photometric, PHOTOMETRIC_MINISBLACK);
    EXPECT_TRUE(g.extra.empty());
    EXPECT_EQ(g.xres, 1.0f);  // no density: 1/1 without unit
    EXPECT_EQ(g.unit, RESUNIT_NONE);

    const auto icc = test::sample("icc/sRGB-v4.icc");
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    EncodeMeta meta{.exif = Bytes{1, 2, 3}, .xmp = xmp, .ppi = 240};
    if (icc) meta.icc = *icc;
    const auto f = must(encode_tiff({U8(grey), 2, 2, 1}, TiffCompression::PackBits, meta));
    const auto m = read_tiff(f);
    EXPECT_EQ(m.xres, 240.0f);
    EXPECT_EQ(m.unit, RESUNIT_INCH);
    EXPECT_EQ(m.xmp, Bytes(xmp.begin(), xmp.end()));
    if (icc) {
        EXPECT_EQ(m.icc, *icc);
    }
    const auto d = decode(f, {});
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_FALSE(d->exif);  // EXIF is not written into TIFF files
}

// ---- WebP ---------------------------------------------------------------------------------------------

TEST(EncodeWebp, LosslessForEveryLayoutAndChunks) {
    // Odd sides and 1 to 4 channels, read back with libwebp directly and compared pixel by pixel.
    const std::uint32_t w = 13, h = 7;
    for (std::uint8_t ch = 1; ch <= 4; ++ch) {
        SCOPED_TRACE(int(ch));
        const auto px = ramp<std::uint8_t>(w * h * ch, 11);
        const auto f = must(encode_webp_lossless({U8(px), w, h, ch}, {}));
        int dw = 0, dh = 0;
        // libwebp allocates this buffer; it is given back with WebPFree once the comparison is
        // done.
        std::uint8_t* rgba = WebPDecodeRGBA(f.data(), f.size(), &dw, &dh);
        ASSERT_NE(rgba, nullptr);
        ASSERT_EQ(dw, int(w));
        ASSERT_EQ(dh, int(h));
        // Collected into one flag, so a broken encoder gives one failure per layout instead of one
        // per pixel.
        bool same = true;
        for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
            const std::uint8_t* o = rgba + i * 4;
            const std::uint8_t* s = px.data() + i * ch;
            // What each layout should decode to: with one or two channels the first sample is
            // repeated for green and blue.
            const std::uint8_t r = s[0], g = ch >= 3 ? s[1] : s[0], b = ch >= 3 ? s[2] : s[0];
            // Alpha is the last sample of the two- and four-channel layouts; the others must come
            // back opaque.
            const std::uint8_t a = ch == 2 ? s[1] : ch == 4 ? s[3] : 255;
            // Fully transparent pixels may lose their colour in lossless WebP only with `exact` off and
            // alpha 0; the ramp holds such pixels, so compare colour where alpha is not 0.
            if (o[3] != a || (a != 0 && (o[0] != r || o[1] != g || o[2] != b))) same = false;
        }
        WebPFree(rgba);
        EXPECT_TRUE(same);
    }
    const auto icc = test::sample("icc/sRGB-v4.icc");
    const Bytes exif = test::tiff_le({{0x010F, 2, 4, 0x00434241}});
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    const auto px = ramp<std::uint8_t>(4 * 4 * 3, 5);
    EncodeMeta meta{.exif = exif, .xmp = xmp, .ppi = 300};
    if (icc) meta.icc = *icc;
    const auto f = must(encode_webp_lossless({U8(px), 4, 4, 3}, meta));
    const auto d = decode(f, {});
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->exif, exif);
    EXPECT_EQ(d->xmp, Bytes(xmp.begin(), xmp.end()));
    if (icc) {
        EXPECT_EQ(d->icc, *icc);
    }
    // Dimensions the format cannot hold become the encoder's error.
    const Bytes wide(16384 * 3);
    // WebP stores each side in 14 bits, so 16383 is the largest. The buffer has the full 16384 * 3
    // samples, which rules out the short-buffer error as the cause.
    EXPECT_NE(error_of(encode_webp_lossless({U8(wide), 16384, 1, 3}, {})), "ok");
}

// ---- AVIF ---------------------------------------------------------------------------------------------

TEST(EncodeAvif, TenBitPlanesAndQuantizer) {
    // One white and one black pixel: luma reaches both ends of the 10-bit range, while both chroma
    // planes rest at 512, the neutral middle.
    const std::vector<std::uint16_t> px{65535, 65535, 65535, 0, 0, 0};
    const auto p = avif::planes_10bit({U16(px), 2, 1, 3});
    EXPECT_EQ(p.y, (std::vector<std::uint16_t>{1023, 0}));
    EXPECT_EQ(p.cb, (std::vector<std::uint16_t>{512, 512}));
    EXPECT_EQ(p.cr, (std::vector<std::uint16_t>{512, 512}));
    EXPECT_TRUE(p.alpha.empty());
    // Alpha that is opaque everywhere gives no plane at all.
    std::vector<std::uint16_t> rgba{100, 200, 300, 65535, 400, 500, 600, 65535};
    EXPECT_TRUE(avif::planes_10bit({U16(rgba), 2, 1, 4}).alpha.empty());
    // A single sample below 65535 is enough to keep the plane, although 65534 * 1023 / 65535 =
    // 1022.98 still rounds to 1023.
    rgba[7] = 65534;
    EXPECT_EQ(avif::planes_10bit({U16(rgba), 2, 1, 4}).alpha, (std::vector<std::uint16_t>{1023, 1023}));
    rgba[7] = 0;
    EXPECT_EQ(avif::planes_10bit({U16(rgba), 2, 1, 4}).alpha, (std::vector<std::uint16_t>{1023, 0}));
    // One grey pixel with opaque alpha: neutral chroma and again no alpha plane.
    const std::vector<std::uint16_t> ga{32768, 65535};
    const auto g = avif::planes_10bit({U16(ga), 1, 1, 2});
    EXPECT_EQ(g.cb[0], 512);
    EXPECT_TRUE(g.alpha.empty());

    // Values outside 1 to 100 are clamped to the nearest end. 100 gives quantizer 0, and lower
    // values give larger quantizers.
    EXPECT_EQ(avif::quantizer(0), avif::quantizer(1));
    EXPECT_EQ(avif::quantizer(250), avif::quantizer(100));
    EXPECT_EQ(avif::quantizer(100), 0);
    // The last step in these notes goes from the 0..255 scale to 0..63: 252 * 63 / 255 = 62.3.
    EXPECT_EQ(avif::quantizer(1), 62);   // 255 · 0.99 = 252 → 62
    EXPECT_EQ(avif::quantizer(50), 39);  // 255 · 0.625 = 159 → 39.3
    EXPECT_EQ(avif::quantizer(90), 16);  // 255 · 0.26 = 66 → 16.3
}

struct AvifRead {
    std::uint32_t width = 0, height = 0, depth = 0;
    bool alpha = false;
    Bytes exif;
};
// Decodes with libavif directly. The fields are copied out before the image is destroyed, and both
// objects are released whether or not decoding worked; a failure gives nullopt.
std::optional<AvifRead> read_avif(const Bytes& f) {
    avifDecoder* dec = avifDecoderCreate();
    avifImage* img = avifImageCreateEmpty();
    AvifRead r;
    const bool ok = avifDecoderReadMemory(dec, img, f.data(), f.size()) == AVIF_RESULT_OK;
    if (ok) {
        r.width = img->width;
        r.height = img->height;
        r.depth = img->depth;
        // A missing plane means that the file carries no alpha.
        r.alpha = img->alphaPlane != nullptr;
        r.exif.assign(img->exif.data, img->exif.data + img->exif.size);
    }
    avifImageDestroy(img);
    avifDecoderDestroy(dec);
    if (!ok) return std::nullopt;
    return r;
}

TEST(EncodeAvif, EightAndSixteenBitFilesDecode) {
    const Bytes exif = test::tiff_le({{0x010F, 2, 4, 0x00434241}});
    const auto px = ramp<std::uint8_t>(24 * 16 * 3, 3);
    // 8-bit input stays at depth 8, even with both numeric settings at 0; 16-bit input further
    // down is stored with 10 bits.
    const auto r8 = read_avif(must(encode_avif({U8(px), 24, 16, 3}, 0, 0, {.exif = exif})));
    ASSERT_TRUE(r8);
    EXPECT_EQ(r8->width, 24u);
    EXPECT_EQ(r8->height, 16u);
    EXPECT_EQ(r8->depth, 8u);
    EXPECT_EQ(r8->exif, exif);
    std::vector<std::uint16_t> px16(20 * 12 * 4, 65535);
    // Varies the colour but leaves every fourth sample at 65535, so the picture is fully opaque
    // and no alpha plane is expected.
    for (std::size_t i = 0; i < px16.size(); ++i)
        if (i % 4 != 3) px16[i] = std::uint16_t(i * 97);
    auto r16 = read_avif(must(encode_avif({U16(px16), 20, 12, 4}, 90, 10, {})));
    ASSERT_TRUE(r16);
    EXPECT_EQ(r16->depth, 10u);
    EXPECT_FALSE(r16->alpha);
    // (An alpha of 65534 maps to 1023, fully opaque, and the library then leaves the plane out.)
    px16[3] = 1000;
    // Now one pixel has alpha 1000, about 16 of 1023 in 10 bits, so the plane has to be written.
    r16 = read_avif(must(encode_avif({U16(px16), 20, 12, 4}, 90, 10, {})));
    ASSERT_TRUE(r16);
    EXPECT_TRUE(r16->alpha);
}

// The formats without a real sample cut short (PNG, TIFF of each compression, lossless WebP), written
// here from a real photo: none decodes as a picture with its missing part filled in.
TEST(EncodeFormats, OurFilesCutShortAreRefusedByTheDecoders) {
    const auto jpeg = test::sample("jpeg/IMG_5910.jpg");
    if (!jpeg) GTEST_SKIP() << "samples are not installed";
    DecodeOptions small;
    // Shrinks the photo to fit 400 x 400, since every file below is decoded five times.
    small.fit = std::pair<std::uint32_t, std::uint32_t>{400, 400};
    const auto photo = decode_srgb8(*jpeg, small);
    ASSERT_TRUE(photo) << photo.error().text();
    // A view over the photo's pixels, which must stay alive until the last encoder has run.
    const EncodeImage image = EncodeImage::rgba8(*photo);
    const std::vector<std::pair<std::string, Bytes>> files{
        {"png", must(encode_png(image, {}))},
        {"tiff none", must(encode_tiff(image, TiffCompression::None, {}))},
        {"tiff lzw", must(encode_tiff(image, TiffCompression::Lzw, {}))},
        {"tiff deflate", must(encode_tiff(image, TiffCompression::Deflate, {}))},
        {"tiff packbits", must(encode_tiff(image, TiffCompression::PackBits, {}))},
        {"webp", must(encode_webp_lossless(image, {}))},
    };
    for (const auto& [name, bytes] : files) {
        // The whole file must decode first; otherwise the refusals below could have another cause
        // than the cut.
        ASSERT_TRUE(decode(bytes, DecodeOptions{})) << name;
        // From a file that has lost most of its data to one that lacks only about its last
        // hundredth, where a decoder is most likely to accept an almost complete picture.
        for (const double fraction : {0.2, 0.5, 0.8, 0.99}) {
            const Bytes part(
                bytes.begin(),
                bytes.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(bytes.size()) * fraction));
            EXPECT_FALSE(decode(part, DecodeOptions{})) << name << " cut to " << fraction;
        }
    }
}

}  // namespace
}  // namespace encode_formats_test
}  // namespace vm::codecs

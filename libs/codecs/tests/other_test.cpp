// GIF, BMP, HEIF and JPEG XL decoding, the fault guard and the memory gate.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <codecs/codecs.hpp>
#include <codecs/icc.hpp>
#include <codecs/memory_gate.hpp>
#include <stdexcept>

#include "address_cap.hpp"
#include "test_support.hpp"

namespace vm::codecs {
namespace {

using B = std::vector<std::uint8_t>;

B bmp(std::int32_t w, std::int32_t h, std::uint16_t bpp, std::uint32_t compression, const B& palette,
      const B& pixels, std::uint32_t header = 40, const B& masks = {}) {
    B b{'B', 'M'};
    const std::uint32_t offset = 14 + header + static_cast<std::uint32_t>(masks.size() + palette.size());
    test::put_le32(b, offset + static_cast<std::uint32_t>(pixels.size()));
    test::put_le32(b, 0);
    test::put_le32(b, offset);
    test::put_le32(b, header);
    test::put_le32(b, static_cast<std::uint32_t>(w));
    test::put_le32(b, static_cast<std::uint32_t>(h));
    test::put_le16(b, 1);
    test::put_le16(b, bpp);
    test::put_le32(b, compression);
    b.resize(14 + header, 0);
    b.insert(b.end(), masks.begin(), masks.end());
    b.insert(b.end(), palette.begin(), palette.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

TEST(Bmp, Variants) {
    // 24-bit bottom-up, 2 × 2: rows padded to 8 bytes; the first stored row is the bottom one.
    const B px24{0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
    auto d = decode(bmp(2, 2, 24, 0, {}, px24), {});
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->pixels.pixels[2], (raster::RgbF{1, 0, 0}));  // bottom-left: red
    EXPECT_EQ(d->pixels.pixels[0], (raster::RgbF{0, 0, 1}));  // top-left: blue
    EXPECT_EQ(d->format, Format::Bmp);
    // Top-down 1-bit with a two-colour palette.
    d = decode(bmp(3, -1, 1, 0, B{0, 0, 0, 0, 255, 255, 255, 0}, B{0b10100000, 0, 0, 0}), {});
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->pixels.pixels[0].r, 1.0f);
    EXPECT_EQ(d->pixels.pixels[1].r, 0.0f);
    // 32-bit bit fields with alpha (a 56-byte header carries the alpha mask).
    B masks;
    for (std::uint32_t m : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) test::put_le32(masks, m);
    B hdr56 = bmp(1, 1, 32, 3, {}, B{255, 0, 0, 128}, 56);
    std::copy(masks.begin(), masks.end(), hdr56.begin() + 14 + 40);
    d = decode(hdr56, {});
    ASSERT_TRUE(d) << d.error().text();
    ASSERT_TRUE(d->has_alpha);
    EXPECT_NEAR(d->alpha->pixels[0], 128.0f / 255.0f, 1e-6f);
    EXPECT_EQ(d->pixels.pixels[0].b, 1.0f);
    // RLE8: a run of 3 of index 1, end of bitmap.
    d = decode(bmp(3, 1, 8, 1, B{0, 0, 0, 0, 0, 255, 0, 0}, B{3, 1, 0, 1}), {});
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->pixels.pixels[2].g, 1.0f);
}

TEST(Bmp, Refusals) {
    EXPECT_EQ(decode(bmp(70000, 70000, 24, 0, {}, B(16, 0)), {}).error().text(),
              "image too large: 70000\u00d770000");
    EXPECT_EQ(decode(bmp(0, 1, 24, 0, {}, B(4, 0)), {}).error().text(), "malformed Bmp data: zero dimension");
    EXPECT_EQ(decode(bmp(4, 4, 24, 0, {}, B(8, 0)), {}).error().text(),
              "malformed Bmp data: truncated pixel data");
    EXPECT_EQ(decode(bmp(1, 1, 24, 4, {}, B(4, 0)), {}).error().text(),
              "malformed Bmp data: unsupported compression 4");
}

// A GIF by hand: a two-colour global table, one image of fw × fh at the origin and its compressed data.
B tiny_gif(std::uint16_t w, std::uint16_t h, std::uint16_t fw, std::uint16_t fh, const B& lzw) {
    B b;
    test::put_str(b, "GIF89a");
    test::put_le16(b, w);
    test::put_le16(b, h);
    b.insert(b.end(), {0x80, 0, 0, 255, 0, 0, 0, 0, 255});
    b.push_back(0x2C);
    test::put_le32(b, 0);
    test::put_le16(b, fw);
    test::put_le16(b, fh);
    b.insert(b.end(), {0, 2, static_cast<std::uint8_t>(lzw.size())});
    b.insert(b.end(), lzw.begin(), lzw.end());
    b.insert(b.end(), {0, 0x3B});
    return b;
}

// One pixel of index 0 in 3-bit codes: clear, 0, end of information.
const B kOnePixelLzw{0x44, 0x01};

// Files that declare a 32768 × 32768 picture (2^30 pixels, the pixel limit) in a few dozen bytes: the
// probe reads their sizes without allocating for the picture (checked in a child whose address space is
// capped 16 MiB above what it maps), and a decode refuses them before allocating.
TEST(Limits, HugeDeclaredAreaInATinyFile) {
    constexpr std::uint16_t kSide = 32768;
    const B gif_bomb = tiny_gif(kSide, kSide, kSide, kSide, B{0});
    const B gif_dot = tiny_gif(kSide, kSide, 1, 1, kOnePixelLzw);
    const B bmp_bomb = bmp(kSide, kSide, 8, 1, B{0, 0, 0, 0}, B{0, 1});  // RLE8: end of bitmap at once
    EXPECT_LE(gif_bomb.size(), 35u);
    EXPECT_EQ(bmp_bomb.size(), 60u);
    const std::string too_short = "malformed Gif data: image data too short for the image size";
    struct Case {
        const B& file;
        std::string header;  // empty: the header reads 32768 × 32768
    };
    const Case cases[] = {{gif_bomb, too_short}, {gif_dot, ""}, {bmp_bomb, ""}};
    // In the capped child the gate allows everything, as on a machine with memory to spare: only the
    // readers' own care keeps them from allocating for the declared picture.
    const auto capped = [](auto job) {
        vm::test::exit_after_capped(16 * vm::test::kCapMiB, std::chrono::milliseconds(50), [&] {
            set_memory_gate([](std::uint64_t) { return true; });
            return job();
        });
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (vm::test::address_cap_usable()) {
        for (const Case& c : cases)
            EXPECT_EXIT(capped([&]() -> std::string {
                            const auto h = read_header(c.file);
                            if (!h) return h.error().text() == c.header ? "" : h.error().text();
                            if (!c.header.empty()) return "read a header";
                            return h->width == kSide && h->height == kSide ? "" : "wrong size";
                        }),
                        testing::ExitedWithCode(0), "")
                << c.header;
        // The stream's floor refuses the GIF before its canvas is allocated.
        EXPECT_EXIT(capped([&]() -> std::string {
                        const auto d = decode(gif_bomb, {});
                        return d ? "decoded" : (d.error().text() == too_short ? "" : d.error().text());
                    }),
                    testing::ExitedWithCode(0), "");
    }
    for (const Case& c : cases) {
        const auto h = read_header(c.file);
        if (c.header.empty()) {
            ASSERT_TRUE(h) << h.error().text();
            EXPECT_EQ(h->width, kSide);
        } else {
            EXPECT_EQ(h.error().text(), c.header);
        }
    }
    const auto old = set_memory_gate([](std::uint64_t bytes) { return bytes <= (std::uint64_t{512} << 20); });
    EXPECT_EQ(decode(gif_dot, {}).error().text(), "image too large: 32768\u00d732768");
    EXPECT_EQ(decode(bmp_bomb, {}).error().text(), "image too large: 32768\u00d732768");
    set_memory_gate(old);
    // The smallest picture the stream can cover still decodes: one pixel from two bytes.
    const auto dot = decode(tiny_gif(1, 1, 1, 1, kOnePixelLzw), {});
    ASSERT_TRUE(dot) << dot.error().text();
    EXPECT_EQ(dot->pixels.pixels[0], (raster::RgbF{1, 0, 0}));
}

// A GIF written with giflib into memory.
int gif_write(GifFileType* g, const GifByteType* data, int n) {
    auto* out = static_cast<B*>(g->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

B make_gif(bool with_icc, int frames) {
    B out;
    int err = 0;
    GifFileType* g = EGifOpen(&out, gif_write, &err);
    GifColorType colours[2] = {{255, 0, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    EGifSetGifVersion(g, true);
    EGifPutScreenDesc(g, 2, 2, 1, 0, map);
    if (with_icc) {
        const B icc = icc::write_named(NamedSpace::DisplayP3);
        EGifPutExtensionLeader(g, APPLICATION_EXT_FUNC_CODE);
        EGifPutExtensionBlock(g, 11, "ICCRGBG1012");
        for (std::size_t at = 0; at < icc.size(); at += 255)
            EGifPutExtensionBlock(g, static_cast<int>(std::min<std::size_t>(255, icc.size() - at)),
                                  icc.data() + at);
        EGifPutExtensionTrailer(g);
    }
    for (int f = 0; f < frames; ++f) {
        // An animation: each image is shown for a tenth of a second.
        const GifByteType control[4] = {0, 10, 0, 0};
        EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, control);
        EGifPutImageDesc(g, 0, 0, 2, 2, false, nullptr);
        GifPixelType line[2] = {static_cast<GifPixelType>(f % 2), 1};
        EGifPutLine(g, line, 2);
        EGifPutLine(g, line, 2);
    }
    EGifCloseFile(g, &err);
    GifFreeMapObject(map);
    return out;
}

// One image block of a GIF written with giflib: its graphic control extension (delay in hundredths of a
// second, transparent index or -1), place, size and indices.
struct Block {
    int delay;
    int transparent;
    int left, top, width, height;
    std::vector<GifPixelType> indices;
};

B gif_of_blocks(int w, int h, const std::vector<Block>& blocks, bool with_control = true) {
    B out;
    int err = 0;
    GifFileType* g = EGifOpen(&out, gif_write, &err);
    GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    EGifSetGifVersion(g, true);
    EGifPutScreenDesc(g, w, h, 2, 0, map);
    for (const Block& b : blocks) {
        if (with_control) {
            const GifByteType control[4] = {static_cast<GifByteType>(b.transparent >= 0 ? 1 : 0),
                                            static_cast<GifByteType>(b.delay & 0xFF),
                                            static_cast<GifByteType>(b.delay >> 8),
                                            static_cast<GifByteType>(std::max(b.transparent, 0))};
            EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, control);
        }
        EGifPutImageDesc(g, b.left, b.top, b.width, b.height, false, nullptr);
        std::vector<GifPixelType> row(static_cast<std::size_t>(b.width));
        for (int y = 0; y < b.height; ++y) {
            std::copy_n(b.indices.begin() + y * b.width, b.width, row.begin());
            EGifPutLine(g, row.data(), b.width);
        }
    }
    EGifCloseFile(g, &err);
    GifFreeMapObject(map);
    return out;
}

// The first frame is every image block up to the first that is shown for a time, drawn in order: the
// gif-test-suite cases images-combine (four 1 × 1 blocks, no control extension), images-overlap (a later
// block covers an earlier one) and dispose-restore-previous (a background block shown for no time, then
// the first timed block; the blocks after it are later frames).
TEST(Gif, FirstFrameComposedOfItsBlocks) {
    constexpr int R = 0, G = 1, Bl = 2, W = 3;
    struct Case {
        const char* name;
        B file;
        std::vector<int> expected;  // one colour index per screen pixel, -1 where nothing was drawn
    };
    const Case cases[] = {
        {"images-combine",
         gif_of_blocks(2, 2,
                       {{0, -1, 0, 0, 1, 1, {R}},
                        {0, -1, 1, 0, 1, 1, {G}},
                        {0, -1, 0, 1, 1, 1, {Bl}},
                        {0, -1, 1, 1, 1, 1, {W}}},
                       false),
         {R, G, Bl, W}},
        {"images-overlap",
         gif_of_blocks(1, 1, {{0, -1, 0, 0, 1, 1, {R}}, {0, -1, 0, 0, 1, 1, {W}}}, false),
         {W}},
        {"dispose-restore-previous",
         gif_of_blocks(2, 2,
                       {{0, -1, 0, 0, 2, 2, {W, W, W, W}},
                        {50, -1, 0, 0, 1, 1, {R}},
                        {50, -1, 1, 0, 1, 1, {G}},
                        {50, -1, 0, 1, 1, 1, {Bl}}}),
         {R, W, W, W}},
        {"transparent block over an earlier one",
         gif_of_blocks(2, 1, {{0, -1, 0, 0, 2, 1, {G, G}}, {10, 2, 0, 0, 2, 1, {Bl, R}}}),
         {G, R}},
        {"a block that leaves pixels undrawn", gif_of_blocks(2, 1, {{10, -1, 1, 0, 1, 1, {W}}}), {-1, W}},
    };
    const GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (const Case& c : cases) {
        const auto d = decode(c.file, {});
        ASSERT_TRUE(d) << c.name << ": " << d.error().text();
        ASSERT_EQ(d->pixels.pixels.size(), c.expected.size()) << c.name;
        ASSERT_TRUE(d->alpha) << c.name;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const int e = c.expected[i];
            EXPECT_EQ(d->alpha->pixels[i], e < 0 ? 0.0f : 1.0f) << c.name << " pixel " << i;
            if (e < 0) continue;
            const auto& want = colours[e];
            EXPECT_EQ(d->pixels.pixels[i],
                      (raster::RgbF{want.Red / 255.0f, want.Green / 255.0f, want.Blue / 255.0f}))
                << c.name << " pixel " << i;
        }
    }
}

TEST(Gif, FirstFrameAndProfile) {
    auto d = decode(make_gif(false, 2), {});
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_TRUE(d->has_alpha);
    EXPECT_EQ(d->pixels.pixels[0], (raster::RgbF{1, 0, 0}));  // the first frame's index 0
    const auto h = read_header(make_gif(false, 1));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->width, 2u);
    EXPECT_EQ(h->orientation, 1);
    d = decode(make_gif(true, 1), {});
    ASSERT_TRUE(d) << d.error().text();
    ASSERT_TRUE(d->icc);
    EXPECT_EQ(d->space.named, NamedSpace::DisplayP3);
    const auto none = decode(make_gif(false, 0), {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, Error::Kind::Malformed);
    EXPECT_EQ(none.error().format, Format::Gif);
}

TEST(Heif, Samples) {
    const auto stone = test::sample("heic/exiv2_Stonehenge.heic");
    const auto canon = test::sample("heic/exiv2_Canon.HIF");
    const auto phone = test::sample("heic/immich_IMG_2682_iphone.heic");
    if (!stone || !canon || !phone) GTEST_SKIP() << "heic samples are not installed";
    auto d = decode(*stone, {});
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->width, 300u);
    EXPECT_TRUE(d->exif);
    EXPECT_TRUE(d->xmp);
    EXPECT_EQ(d->exif->at(0), d->exif->at(1));  // "II" or "MM": the TIFF stream itself
    EXPECT_EQ(d->orientation, 1);
    // 10-bit HEVC: 16-bit samples.
    DecodeOptions o;
    o.fit = std::pair<std::uint32_t, std::uint32_t>{300, 300};
    d = decode(*canon, o);
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->bit_depth, 16);
    EXPECT_EQ(d->source_width, 2400u);
    d = decode(*phone, o);
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->source_width * d->source_height, 4032u * 3024u);
    EXPECT_TRUE(d->icc);
    // A size over the limit is refused on the probe's size.
    DecodeOptions tight;
    tight.max_pixels = 1000;
    EXPECT_EQ(decode(*stone, tight).error().text(), "image too large: 300\u00d7200");
}

// HEIF and JPEG XL headers come from the containers and code-stream headers: the size the decoder
// renders (upright) and orientation 1, without decoding, so a gate that refuses every decode does not
// stop them. The sizes are exiftool's and jxlinfo's.
TEST(Header, HeifAndJxlWithoutDecoding) {
    struct Case {
        const char* name;
        std::uint32_t width, height;
        Format format;
    };
    const Case cases[] = {
        {"heic/exiv2_Stonehenge.heic", 300, 200, Format::Heif},
        {"heic/exiv2_Canon.HIF", 2400, 1600, Format::Heif},
        {"heic/immich_IMG_2682_iphone.heic", 4032, 3024, Format::Heif},
        {"jxl/exiv2_Reagan.jxl", 200, 130, Format::Jxl},
        {"jxl/immich_16bit-HDR-P3.jxl", 5667, 3685, Format::Jxl},
        {"jxl/immich_8bit-sRGB.jxl", 1440, 1080, Format::Jxl},
    };
    int seen = 0;
    for (const Case& c : cases) {
        const auto file = test::sample(c.name);
        if (!file) continue;
        ++seen;
        const auto old = set_memory_gate([](std::uint64_t) { return false; });
        const auto h = read_header(*file);
        set_memory_gate(old);
        ASSERT_TRUE(h) << c.name << ": " << h.error().text();
        EXPECT_EQ((std::array{h->width, h->height}), (std::array{c.width, c.height})) << c.name;
        EXPECT_EQ(h->orientation, 1) << c.name;
        EXPECT_EQ(h->format, c.format) << c.name;
        // The small ones decode quickly: the header is the decoded picture's full size.
        if (c.width * c.height <= 300 * 200) {
            DecodeOptions fit;
            fit.fit = std::pair<std::uint32_t, std::uint32_t>{64, 64};
            const auto d = decode(*file, fit);
            ASSERT_TRUE(d) << c.name << ": " << d.error().text();
            EXPECT_EQ((std::array{d->source_width, d->source_height}), (std::array{c.width, c.height}));
        }
        // A box file (HEIF, a JPEG XL container) cut short before its boxes is an error, not a size.
        if (file->at(0) == 0) {
            EXPECT_FALSE(read_header(std::span(*file).first(40))) << c.name;
        }
    }
    if (seen == 0) GTEST_SKIP() << "heic and jxl samples are not installed";
}

TEST(Heif, SequenceWithoutMetaIsRefused) {
    B f;
    test::put_be32(f, 24);
    test::put_str(f, "ftypmsf1");
    test::put_be32(f, 0);
    test::put_str(f, "msf1heic");
    test::put_be32(f, 16);
    test::put_str(f, "moov");
    test::put_be32(f, 8);
    test::put_str(f, "free");
    const auto d = decode(f, {});
    ASSERT_FALSE(d);
    EXPECT_EQ(
        d.error().text(),
        "Heif decoding is not supported: the image is not a decodable HEVC still (image sequence, overlay, "
        "alpha-less grid or AVIF-coded item)");
    EXPECT_EQ(d.error().detail.size(), 101u);
}

TEST(Jxl, Samples) {
    const auto reagan = test::sample("jxl/exiv2_Reagan.jxl");
    const auto hdr = test::sample("jxl/immich_16bit-HDR-P3.jxl");
    if (!reagan || !hdr) GTEST_SKIP() << "jxl samples are not installed";
    auto d = decode(*reagan, {});
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_TRUE(d->exif);
    EXPECT_TRUE(d->xmp);
    EXPECT_EQ(d->orientation, 1);
    d = decode(*hdr, {});
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->bit_depth, 16);
    EXPECT_FALSE(d->float_samples);
    if (!d->icc) {
        // Rendered by the decoder into linear Rec.2020: no curve afterwards, HDR values above 1 survive.
        EXPECT_EQ(d->space.named, NamedSpace::Rec2020);
        EXPECT_EQ(d->space.origin, SpaceOrigin::Declared);
        EXPECT_EQ((*d->space.trc)[0], Trc::linear());
        float mx = 0;
        for (const auto& p : d->pixels.pixels) mx = std::max({mx, p.r, p.g, p.b});
        EXPECT_GT(mx, 1.0f);
    }
}

TEST(Limits, AvifBombAndGate) {
    const auto bomb = test::sample("avif/libvips_17000x17000_bomb.avif");
    if (bomb) {
        EXPECT_EQ(sniff(*bomb), Format::Avif);
        EXPECT_EQ(decode(*bomb, {}).error().kind, Error::Kind::Unsupported);
    }
    // A gate that refuses everything turns every decode of a declared size into TooLarge.
    const auto old = set_memory_gate([](std::uint64_t) { return false; });
    const B px24{0, 0, 255, 0};
    EXPECT_EQ(decode(bmp(1, 1, 24, 0, {}, px24), {}).error().text(), "image too large: 1\u00d71");
    set_memory_gate(old);
    EXPECT_TRUE(decode(bmp(1, 1, 24, 0, {}, px24), {}));
}

// A 146-byte TIFF whose samples per pixel make one row gigabytes wide: the gate is asked for the bytes
// the rows need, not only for the pixel count, so the decode fails before allocating them.
TEST(Limits, TiffRowsWiderThanTheGate) {
    const std::vector<std::uint8_t> tiff{
        0x49, 0x49, 0x2a, 0x00, 0x08, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00,
        0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xff, 0xff, 0xfd,
        0x02, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0xf2, 0xfe, 0xff, 0xff, 0xfc, 0xfe, 0xfc, 0xff, 0x01,
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x49, 0x49, 0x52, 0x53, 0x00, 0x00, 0x00, 0x02, 0x00,
        0x00, 0x00, 0x11, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x7a, 0x00, 0x00, 0x00, 0x15, 0x01, 0x03,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x16, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
        0x02, 0x00, 0x00, 0x00, 0x17, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d,
        0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    const auto old = set_memory_gate([](std::uint64_t bytes) { return bytes <= (std::uint64_t{512} << 20); });
    const auto d = decode(tiff, {});
    set_memory_gate(old);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().text(),
              "malformed Tiff data: the image needs more memory than the decoding limit allows");
}

TEST(Guard, FaultBecomesMalformed) {
    // The memory gate runs inside the decoder: a fault there reaches the guard of the entry point.
    const auto old = set_memory_gate([](std::uint64_t) -> bool { throw std::logic_error("injected fault"); });
    const B px24{0, 0, 255, 0};
    EXPECT_EQ(decode(bmp(1, 1, 24, 0, {}, px24), {}).error().text(), "malformed Bmp data: decoder panicked");
    // The header reader allocates nothing for the pixels, so it never asks the gate.
    EXPECT_TRUE(read_header(bmp(1, 1, 24, 0, {}, px24)));
    set_memory_gate(old);
}

}  // namespace
}  // namespace vm::codecs

/*
 * Builds small PNG files in memory and checks what decode and read_header make of them. A test
 * describes an image as raw rows plus ready-made chunks, make_png wraps these into a full file,
 * and ok decodes it and reports a failure with its error text. Decoding tests look at pixels,
 * alpha, bit depth, colour space and metadata; the header tests cut or misdeclare a file and
 * compare the exact error text. The last test also swaps the process's memory gate, which has to
 * be put back before it ends.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <codecs/codecs.hpp>
#include <codecs/memory_gate.hpp>

#include "test_support.hpp"

namespace vm::codecs {
namespace {

using B = std::vector<std::uint8_t>;

// Frames data as one chunk: big-endian length, four-character type, data, CRC. The length counts
// the data alone, so a chunk takes 12 bytes more than its data; the cuts in HeaderWalkErrors rely
// on that. The type must have four characters, because the checksum reads exactly four.
B chunk(const std::string& type, const B& data) {
    B c;
    test::put_be32(c, static_cast<std::uint32_t>(data.size()));
    test::put_str(c, type);
    c.insert(c.end(), data.begin(), data.end());
    const uLong crc = crc32(crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4), data.data(),
                            static_cast<uInt>(data.size()));
    test::put_be32(c, static_cast<std::uint32_t>(crc));
    return c;
}

// A PNG of the given rows (each with its filter byte 0 added here) and extra chunks before and after IDAT.
B make_png(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t type,
           const std::vector<B>& rows, const std::vector<B>& before = {}, const std::vector<B>& after = {}) {
    // Nothing compares the rows with w and h. Tests use this to declare 40000 by 40000 pixels
    // while supplying a single one-byte row.
    B out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    B ihdr;
    test::put_be32(ihdr, w);
    test::put_be32(ihdr, h);
    // After depth and colour type come compression method 0, filter method 0 and no interlacing,
    // which brings IHDR to its fixed 13 bytes.
    ihdr.insert(ihdr.end(), {depth, type, 0, 0, 0});
    const B ih = chunk("IHDR", ihdr);
    out.insert(out.end(), ih.begin(), ih.end());
    for (const auto& c : before) out.insert(out.end(), c.begin(), c.end());
    B raw;
    for (const auto& r : rows) {
        raw.push_back(0);
        raw.insert(raw.end(), r.begin(), r.end());
    }
    // n goes in as the capacity of z and comes back from compress as the size used. Without the
    // resize below, IDAT would carry unused bytes after the zlib stream.
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    B z(n);
    compress(z.data(), &n, raw.data(), static_cast<uLong>(raw.size()));
    z.resize(n);
    const B idat = chunk("IDAT", z);
    out.insert(out.end(), idat.begin(), idat.end());
    for (const auto& c : after) out.insert(out.end(), c.begin(), c.end());
    const B end = chunk("IEND", {});
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

B be32s(std::initializer_list<std::uint32_t> v) {
    B b;
    for (auto x : v) test::put_be32(b, x);
    return b;
}

// A failed decode is recorded without ending the test, and the caller goes on with a default
// Decoded.
Decoded ok(const B& png) {
    auto d = decode(png, {});
    EXPECT_TRUE(d) << d.error().text();
    return d ? std::move(*d) : Decoded{};
}

TEST(Png, SampleLayouts) {
    // 1-bit grey: 0 or 255 after expansion, bit depth 1.
    Decoded d = ok(make_png(8, 1, 1, 0, {B{0b10100000}}));
    EXPECT_TRUE(d.gray);
    EXPECT_EQ(d.bit_depth, 1);
    // Bits are read from the top: 0b10100000 starts 1, 0, 1, so pixel 0 is white and pixel 1
    // black.
    EXPECT_EQ(d.pixels.pixels[0].r, 1.0f);
    EXPECT_EQ(d.pixels.pixels[1].r, 0.0f);
    // Palette with tRNS: RGBA.
    d = ok(make_png(2, 1, 8, 3, {B{0, 1}}, {chunk("PLTE", B{255, 0, 0, 0, 0, 255}), chunk("tRNS", B{128})}));
    EXPECT_TRUE(d.has_alpha);
    EXPECT_EQ(d.bit_depth, 8);
    // tRNS has one entry for a palette of two. Index 0 takes 128/255 from it, and index 1, which
    // has no entry, stays fully opaque.
    EXPECT_NEAR(d.alpha->pixels[0], 128.0f / 255.0f, 1e-6f);
    EXPECT_EQ(d.alpha->pixels[1], 1.0f);
    EXPECT_EQ(d.pixels.pixels[1].b, 1.0f);
    // 16-bit RGBA: big-endian pairs.
    d = ok(make_png(1, 1, 16, 6, {B{0x80, 0x00, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
                    {chunk("gAMA", be32s({100000}))}));
    EXPECT_EQ(d.bit_depth, 16);
    // The bytes 0x80 0x00 read as 32768. A gAMA of 100000 stands for an exponent of 1, so the
    // sample reaches the pixel without a curve.
    EXPECT_FLOAT_EQ(d.pixels.pixels[0].r, 32768.0f / 65535.0f);  // linear gamma
}

TEST(Png, DeclaredSpaces) {
    const B row{10, 20, 30};
    // Each call encodes one 8-bit RGB pixel with the given chunks placed before IDAT and returns
    // the space the decoder chose.
    const auto space = [&](std::vector<B> chunks) { return ok(make_png(1, 1, 8, 2, {row}, chunks)).space; };
    // sRGB wins over gAMA; cICP with PQ is unusable.
    EXPECT_EQ(space({chunk("sRGB", B{0}), chunk("gAMA", be32s({45455}))}).origin, SpaceOrigin::Declared);
    auto s = space({chunk("cICP", B{9, 16, 0, 1}), chunk("sRGB", B{0})});
    // The cICP chunk names transfer 16 (PQ), so it is passed over as a whole and the sRGB chunk
    // decides. With transfer 8 (linear), as in the next case, cICP is used and its primaries 9
    // give Rec.2020.
    EXPECT_EQ(s.named, NamedSpace::Srgb);
    EXPECT_EQ((*s.trc)[0], Trc::srgb());
    s = space({chunk("cICP", B{9, 8, 0, 1})});
    EXPECT_EQ(s.named, NamedSpace::Rec2020);
    EXPECT_EQ((*s.trc)[0], Trc::linear());
    s = space({chunk("gAMA", be32s({45455}))});
    // gAMA stores the encoding exponent times 100000, so the decoding exponent is its inverse: 1 /
    // 0.45455 is about 2.19998. The expected value is computed in float because the curves are
    // compared for equality.
    EXPECT_EQ((*s.trc)[0], Trc::gamma_of(1.0f / (45455.0f / 100000.0f)));
    EXPECT_NEAR((*s.trc)[0].gamma, 2.1999781f, 1e-6f);
    s = space({chunk("gAMA", be32s({100000}))});
    EXPECT_EQ((*s.trc)[0], Trc::linear());
    // cHRM with Rec.2020 primaries and D65 white.
    s = space({chunk("gAMA", be32s({100000})),
               chunk("cHRM", be32s({31270, 32900, 70800, 29200, 17000, 79700, 13100, 4600}))});
    // cHRM lists x and y for white, red, green and blue, each times 100000, so 31270 is 0.3127.
    // The primaries are matched to a named space even though no chunk names it.
    EXPECT_EQ(s.named, NamedSpace::Rec2020);
    // A blue y of 0 is rejected: sRGB matrix with the gAMA curve.
    s = space({chunk("gAMA", be32s({45455})),
               chunk("cHRM", be32s({31270, 32900, 64000, 33000, 30000, 60000, 15000, 0}))});
    EXPECT_EQ(s.named, NamedSpace::Srgb);
    // The origin stays Declared because the gAMA curve still comes from the file; a file without
    // colour chunks, as below, is Assumed.
    EXPECT_EQ(s.origin, SpaceOrigin::Declared);
    s = space({});
    EXPECT_EQ(s.origin, SpaceOrigin::Assumed);
}

TEST(Png, MetadataChunks) {
    B itxt;
    test::put_str(itxt, "XML:com.adobe.xmp");
    // These five zeros end the keyword, mark the text as uncompressed (flag and method), and leave
    // the language tag and translated keyword empty.
    itxt.insert(itxt.end(), {0, 0, 0, 0, 0});
    test::put_str(itxt, "<x:xmpmeta/>");
    B exif;
    test::put_str(exif, "Exif");
    // This prefix comes before the TIFF data. The check that the first byte of d.exif is 'I' shows
    // that the decoder removes it.
    exif.insert(exif.end(), {0, 0});
    const B tiff = test::tiff_le({{274, 3, 1, 8}});
    exif.insert(exif.end(), tiff.begin(), tiff.end());
    // One metadata chunk sits before IDAT and the other after it, so the decoder has to look on
    // both sides of the image data.
    const B png = make_png(1, 1, 8, 0, {B{7}}, {chunk("eXIf", exif)}, {chunk("iTXt", itxt)});
    const Decoded d = ok(png);
    ASSERT_TRUE(d.xmp);
    EXPECT_EQ(std::string(d.xmp->begin(), d.xmp->end()), "<x:xmpmeta/>");
    ASSERT_TRUE(d.exif);
    EXPECT_EQ(d.exif->at(0), 'I');
    EXPECT_EQ(d.orientation, 8);
    EXPECT_EQ(read_header(png)->orientation, 8);
}

TEST(Png, HeaderWalkErrors) {
    const B good = make_png(2, 2, 8, 0, {B{1, 2}, B{3, 4}});
    EXPECT_EQ(read_header(good)->width, 2u);
    const auto text = [](const B& b) { return read_header(b).error().text(); };
    EXPECT_EQ(text(make_png(1, 1, 4, 2, {B{1}})), "malformed Png data: invalid IHDR");
    EXPECT_EQ(text(make_png(40000, 40000, 8, 0, {B{1}})), "image too large: 40000\u00d740000");
    EXPECT_EQ(text(make_png(0, 1, 8, 0, {B{1}})), "malformed Png data: zero dimension");
    EXPECT_EQ(text(make_png(1, 1, 8, 3, {B{0}})), "malformed Png data: indexed image without a palette");
    // Cut inside the IDAT data.
    const std::size_t idat_end = good.size() - 12 - 4;
    EXPECT_EQ(text(B(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(idat_end - 3))),
              "malformed Png data: truncated");
    // IEND missing but a complete chunk header follows the IDAT run.
    const B no_iend(good.begin(), good.end() - 4);
    EXPECT_TRUE(read_header(no_iend));
    // IDAT not followed by anything: the run never ended.
    EXPECT_EQ(text(B(good.begin(), good.end() - 12)), "malformed Png data: truncated image data");
    B no_data = make_png(1, 1, 8, 0, {B{1}});
    // 33 bytes are the 8-byte signature plus the 25-byte IHDR chunk, so the file ends cleanly
    // before IDAT.
    EXPECT_EQ(text(B(no_data.begin(), no_data.begin() + 33)), "malformed Png data: no image data");
    // The 40,000² file is refused by decode before anything is allocated.
    EXPECT_EQ(decode(make_png(40000, 40000, 8, 0, {B{1}}), {}).error().text(),
              "image too large: 40000\u00d740000");
}

// Header readers allocate nothing for the image, so the memory gate does not apply to them; decoding
// is refused before anything is allocated.
TEST(Png, GateRefusesDecodeNotHeader) {
    // 900 million pixels are few enough for the header reader, so the refusal further down comes
    // from the gate set on the next line.
    const B png = make_png(30000, 30000, 8, 0, {B{1}});
    const auto old = set_memory_gate([](std::uint64_t bytes) { return bytes < (1ull << 30); });
    const auto h = read_header(png);
    const auto d = decode(png, {});
    // The gate is restored before the checks because a failing ASSERT returns at once and would
    // leave it in force for later tests.
    set_memory_gate(old);
    ASSERT_TRUE(h) << h.error().text();
    EXPECT_EQ(h->width, 30000u);
    EXPECT_EQ(d.error().text(), "image too large: 30000\u00d730000");
}

}  // namespace
}  // namespace vm::codecs

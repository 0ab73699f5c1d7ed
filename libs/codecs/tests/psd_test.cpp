/*
 * Assembles Photoshop files in memory from a plain description and checks how they are decoded or
 * refused. A test fills in a Psd, build serialises it, and decode or read_header takes the bytes;
 * resource makes the blocks that carry a profile or Exif. The cases cover raw and run-length coded
 * data, several colour modes, both file versions and exact refusal texts. PackBits expansion is
 * also called directly, and a few real files are decoded when they are installed.
 */
#include "../src/psd.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <codecs/codecs.hpp>
#include <codecs/convert.hpp>
#include <codecs/icc.hpp>

#include "test_support.hpp"

namespace vm::codecs {
namespace {

using B = std::vector<std::uint8_t>;

// The defaults describe an uncompressed 8-bit RGB image of 2 by 1 pixels, so image needs 2 x 1 x 3
// = 6 bytes. build writes the fields as they stand and does not check them against each other,
// which lets a test break one field at a time.
struct Psd {
    std::uint16_t version = 1, channels = 3, depth = 8, mode = 3, compression = 0;
    std::uint32_t w = 2, h = 1;
    B mode_data, resources;
    // Writes the layer count as 0xFFFF, which is -1 in 16 bits. The sign marks the first extra
    // channel as the transparency of the merged image.
    bool negative_layer_count = false;
    B image;  // everything after the compression field
};

// The section order is fixed by the format: header, mode data, resources, layers, then the merged
// image. Height comes before width.
B build(const Psd& p) {
    B b;
    test::put_str(b, "8BPS");
    test::put_be16(b, p.version);
    b.insert(b.end(), 6, 0);
    test::put_be16(b, p.channels);
    test::put_be32(b, p.h);
    test::put_be32(b, p.w);
    test::put_be16(b, p.depth);
    test::put_be16(b, p.mode);
    test::put_be32(b, static_cast<std::uint32_t>(p.mode_data.size()));
    b.insert(b.end(), p.mode_data.begin(), p.mode_data.end());
    test::put_be32(b, static_cast<std::uint32_t>(p.resources.size()));
    b.insert(b.end(), p.resources.begin(), p.resources.end());
    B layers;
    // Version 2 (PSB) widens the layer lengths to 8 bytes. Four zero bytes form the upper half
    // here, and again before the outer length below; version 1 has just the lower half.
    if (p.version == 2) layers.insert(layers.end(), 4, 0);
    // The layer info holds nothing but the 2-byte count, so the section is 6 bytes long in version
    // 1 and 10 in version 2.
    test::put_be32(layers, 2);
    test::put_be16(layers, p.negative_layer_count ? 0xFFFF : 1);
    if (p.version == 2) test::put_be32(b, 0);
    test::put_be32(b, static_cast<std::uint32_t>(layers.size()));
    b.insert(b.end(), layers.begin(), layers.end());
    test::put_be16(b, p.compression);
    b.insert(b.end(), p.image.begin(), p.image.end());
    return b;
}

B resource(std::uint16_t id, const B& data) {
    B r;
    test::put_str(r, "8BIM");
    test::put_be16(r, id);
    // An empty name: a zero length byte and one byte of padding to keep the size even.
    r.insert(r.end(), {0, 0});
    test::put_be32(r, static_cast<std::uint32_t>(data.size()));
    r.insert(r.end(), data.begin(), data.end());
    // Odd data is padded to an even size, but the length field above keeps the unpadded size.
    // Without the pad byte, the next resource would start one byte early.
    if (data.size() % 2) r.push_back(0);
    return r;
}

// Success gives "ok", so a file that should have been refused shows up as a text mismatch.
std::string text(const B& b) {
    const auto d = decode(b, {});
    return d ? "ok" : d.error().text();
}

TEST(Psd, RawRgbAlphaAndResources) {
    Psd p;
    p.channels = 4;
    // Samples are stored channel by channel: red 10, 20; green 30, 40; blue 50, 60; then 128, 255
    // in the fourth channel.
    p.image = {10, 20, 30, 40, 50, 60, 128, 255};
    const B icc = icc::write_named(NamedSpace::AdobeRgb);
    B exif;
    test::put_str(exif, "Exif");
    exif.insert(exif.end(), {0, 0});
    const B tiff = test::tiff_le({{274, 3, 1, 6}});
    exif.insert(exif.end(), tiff.begin(), tiff.end());
    p.resources = resource(1039, icc);
    const B e = resource(1058, exif);
    p.resources.insert(p.resources.end(), e.begin(), e.end());
    auto d = decode(build(p), {});
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_FALSE(d->has_alpha);  // positive layer count: no merged transparency
    EXPECT_EQ(d->space.named, NamedSpace::AdobeRgb);
    EXPECT_EQ(d->orientation, 6);
    EXPECT_EQ(read_header(build(p))->orientation, 6);
    EXPECT_EQ(d->exif->at(0), 'I');
    // The same bytes are decoded again with just the sign of the layer count changed, and the
    // fourth channel now counts as alpha.
    p.negative_layer_count = true;
    d = decode(build(p), {});
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->has_alpha);
    EXPECT_NEAR(d->alpha->pixels[0], 128.0f / 255.0f, 1e-6f);
}

TEST(Psd, CmykIndexedGreyAndPsb) {
    Psd c;
    c.mode = 4;
    c.channels = 5;
    c.w = 1;
    c.negative_layer_count = true;
    // One byte per channel: cyan 0, the other inks 255, alpha 100. Ink is stored inverted, so this
    // is full cyan with no magenta, yellow or black.
    c.image = {0, 255, 255, 255, 100};
    auto d = decode(build(c), {});
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_TRUE(d->cmyk);
    EXPECT_EQ(d->pixels.pixels[0], (raster::RgbF{0, 1, 1}));   // stored 0 is full cyan after inversion
    EXPECT_NEAR(d->alpha->pixels[0], 100.0f / 255.0f, 1e-6f);  // alpha is not inverted
    c.depth = 32;
    c.channels = 4;
    c.negative_layer_count = false;
    c.image.clear();
    // 32-bit samples are big-endian floats and are inverted too: a stored 0.25 means 0.75 cyan.
    for (float v : {0.25f, 1.0f, 1.0f, 1.0f}) test::put_be32(c.image, std::bit_cast<std::uint32_t>(v));
    d = decode(build(c), {});
    ASSERT_TRUE(d);
    EXPECT_NEAR(d->pixels.pixels[0].r, convert::cmyk(0.75f, 0, 0, 0).r, 1e-6f);

    Psd ix;
    ix.mode = 2;
    ix.channels = 1;
    ix.w = 1;
    ix.mode_data.assign(768, 0);
    // The palette holds 256 reds, then 256 greens, then 256 blues. Entry 5 is therefore at 5, 256
    // + 5 = 261 and 512 + 5 = 517, and gives magenta.
    ix.mode_data[5] = 255;
    ix.mode_data[261] = 0;
    ix.mode_data[517] = 255;
    ix.image = {5};
    d = decode(build(ix), {});
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->pixels.pixels[0], (raster::RgbF{1, 0, 1}));
    ix.mode_data.resize(767);
    EXPECT_EQ(text(build(ix)), "malformed Psd data: bad indexed palette");

    Psd g;
    g.mode = 1;
    g.channels = 1;
    g.depth = 16;
    g.w = 1;
    g.version = 2;
    g.compression = 1;
    test::put_be32(g.image, 3);  // PSB row table: 4-byte entries
    // The row's 3 bytes are a control byte of 1, meaning two literal bytes, and then 0x80 0x00,
    // the 16-bit sample 32768.
    g.image.insert(g.image.end(), {1, 0x80, 0x00});
    d = decode(build(g), {});
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_TRUE(d->gray);
    EXPECT_EQ(d->bit_depth, 16);
    EXPECT_NEAR(d->pixels.pixels[0].g, Trc::to_linear(Trc::srgb(), 32768.0f / 65535.0f), 1e-6f);
}

TEST(Psd, Refusals) {
    // Each case starts from a fresh, valid file and changes it through f, so the expected text
    // belongs to that change.
    const auto with = [](auto f) {
        Psd p;
        p.image = {1, 2, 3, 4, 5, 6};
        f(p);
        return text(build(p));
    };
    // The format allows at most 56 channels.
    EXPECT_EQ(with([](Psd& p) { p.channels = 57; }), "malformed Psd data: bad channel count");
    EXPECT_EQ(with([](Psd& p) { p.mode = 9; }), "Psd decoding is not supported: Lab PSD");
    EXPECT_EQ(with([](Psd& p) { p.mode = 5; }), "malformed Psd data: unknown colour mode");
    EXPECT_EQ(with([](Psd& p) { p.depth = 1; }), "Psd decoding is not supported: 1-bit bitmap PSD");
    EXPECT_EQ(with([](Psd& p) { p.depth = 4; }), "malformed Psd data: bad depth");
    EXPECT_EQ(with([](Psd& p) { p.compression = 2; }),
              "Psd decoding is not supported: ZIP-compressed merged image data");
    EXPECT_EQ(with([](Psd& p) { p.image.resize(5); }), "malformed Psd data: truncated");
    EXPECT_EQ(with([](Psd& p) { p.w = 0; }), "malformed Psd data: zero dimension");
    EXPECT_EQ(with([](Psd& p) { p.version = 3; }), "unrecognised image format");  // not sniffed as PSD
    // A row of 300 bytes needs at least 6 compressed bytes.
    EXPECT_EQ(with([](Psd& p) {
                  p.w = 300;
                  p.compression = 1;
                  p.image.clear();
                  // Version 1 has 2-byte row table entries, one per row and channel, here three.
                  // One packet yields at most 128 bytes, so 300 bytes need three packets of two
                  // bytes, but each entry states 4. The 12 bytes that follow match the table, so
                  // the data is not simply cut short.
                  for (int k = 0; k < 3; ++k) test::put_be16(p.image, 4);
                  p.image.insert(p.image.end(), 12, 0);
              }),
              "malformed Psd data: RLE row too short for its width");
    // header finds a cut merged image from the stated sizes.
    Psd cut;
    cut.image = {1, 2, 3};
    EXPECT_EQ(read_header(build(cut)).error().text(), "malformed Psd data: truncated");
}

TEST(Psd, PackBits) {
    B row(10, 0);
    // 2 copies the next three bytes, 0xFE (-2) repeats 9 three times, and 0x80 does nothing. That
    // fills 6 of 10 bytes; a row that ends early is accepted and its rest is zero.
    ASSERT_TRUE(psd::unpackbits(B{2, 1, 2, 3, 0xFE, 9, 0x80}, row));
    EXPECT_EQ(row, (B{1, 2, 3, 9, 9, 9, 0, 0, 0, 0}));
    // A run of 10 starting 5 bytes before the end overruns.
    B five(10, 0);
    // 4 copies five bytes, then 0xF7 (-9) asks for ten copies of 7, which makes 15 bytes for a row
    // of 10.
    EXPECT_EQ(psd::unpackbits(B{4, 1, 1, 1, 1, 1, 0xF7, 7}, five).error().text(),
              "malformed Psd data: RLE row overruns its width");
}

TEST(Psd, Samples) {
    for (const char* f :
         {"psd/exiftool_Photoshop.psd", "psd/mei_10x12x16bit-CMYK.psd", "psd/mei_8x4x8bit-Grayscale.psd"}) {
        const auto b = test::sample(f);
        // The skip leaves the whole test, so the code after the loop is reached only when all
        // three files were found.
        if (!b) GTEST_SKIP() << f << " is not installed";
        const auto d = decode(*b, {});
        ASSERT_TRUE(d) << f << ": " << d.error().text();
    }
    const auto cmyk = decode(*test::sample("psd/mei_10x12x16bit-CMYK.psd"), {});
    EXPECT_TRUE(cmyk->cmyk);
    EXPECT_EQ(cmyk->bit_depth, 16);
    EXPECT_EQ(cmyk->width, 10u);
    EXPECT_TRUE(decode(*test::sample("psd/mei_8x4x8bit-Grayscale.psd"), {})->gray);
}

}  // namespace
}  // namespace vm::codecs

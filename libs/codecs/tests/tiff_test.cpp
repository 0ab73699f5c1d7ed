#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <codecs/codecs.hpp>
#include <codecs/icc.hpp>
#include <cstring>
#include <functional>

#include "test_support.hpp"

namespace vm::codecs {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace tiff_test {
namespace {

using B = std::vector<std::uint8_t>;

struct Shape {
    std::uint32_t w = 2, h = 1;
    std::uint16_t spp = 3, bits = 8, photometric = PHOTOMETRIC_RGB, format = SAMPLEFORMAT_UINT;
    std::uint16_t planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
    std::function<void(TIFF*)> tags;
};

// A one-strip TIFF written by libtiff; `data` is the strip as stored.
B write_tiff(const Shape& s, const B& data) {
    char path[] = "/tmp/vm_codecs_tiff_XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    TIFF* t = TIFFOpen(path, "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, s.format);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.h);
    if (s.tags) s.tags(t);
    if (s.planar == PLANARCONFIG_SEPARATE) {
        const std::size_t plane = data.size() / s.spp;
        for (std::uint16_t p = 0; p < s.spp; ++p)
            TIFFWriteEncodedStrip(t, p, const_cast<std::uint8_t*>(data.data()) + p * plane,
                                  static_cast<tmsize_t>(plane));
    } else {
        TIFFWriteEncodedStrip(t, 0, const_cast<std::uint8_t*>(data.data()),
                              static_cast<tmsize_t>(data.size()));
    }
    TIFFClose(t);
    auto bytes = test::read_file(path);
    unlink(path);
    return bytes.value_or(B{});
}

Decoded ok(const B& b) {
    auto d = decode(b, {});
    EXPECT_TRUE(d) << d.error().text();
    return d ? std::move(*d) : Decoded{};
}

TEST(Tiff, RgbWithProfileAndXmp) {
    const B icc = icc::write_named(NamedSpace::DisplayP3);
    Shape s;
    s.tags = [&](TIFF* t) {
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
        TIFFSetField(t, TIFFTAG_XMLPACKET, 4u, "<x/>");
        TIFFSetField(t, TIFFTAG_ORIENTATION, 6);
    };
    const B f = write_tiff(s, B{255, 0, 0, 0, 255, 0});
    const Decoded d = ok(f);
    EXPECT_EQ(d.space.named, NamedSpace::DisplayP3);
    EXPECT_EQ(d.space.origin, SpaceOrigin::Profile);
    ASSERT_TRUE(d.xmp);
    EXPECT_EQ(std::string(d.xmp->begin(), d.xmp->end()), "<x/>");
    EXPECT_EQ(d.orientation, 6);
    EXPECT_EQ(read_header(f)->orientation, 6);
}

TEST(Tiff, PlanarEqualsChunky) {
    Shape s;
    const Decoded chunky = ok(write_tiff(s, B{1, 2, 3, 4, 5, 6}));
    s.planar = PLANARCONFIG_SEPARATE;
    const Decoded planar = ok(write_tiff(s, B{1, 4, 2, 5, 3, 6}));
    EXPECT_EQ(chunky.pixels, planar.pixels);
    s.bits = 4;
    EXPECT_EQ(decode(write_tiff(s, B{0x12, 0x34, 0x56}), {}).error().text(),
              "Tiff decoding is not supported: planar TIFF with samples narrower than a byte");
}

TEST(Tiff, SampleTypes) {
    Shape s;
    s.spp = 1;
    s.photometric = PHOTOMETRIC_MINISBLACK;
    // 1-bit grey of width 10: two bytes per row.
    s.w = 10;
    s.bits = 1;
    Decoded d = ok(write_tiff(s, B{0b10000000, 0b01000000}));
    EXPECT_EQ(d.pixels.pixels[0].g, 1.0f);
    EXPECT_EQ(d.pixels.pixels[1].g, 0.0f);
    EXPECT_EQ(d.pixels.pixels[9].g, 1.0f);
    // 4-bit grey: 1 becomes 17.
    s.w = 2;
    s.bits = 4;
    d = ok(write_tiff(s, B{0x1F}));
    EXPECT_NEAR(d.pixels.pixels[0].g, Trc::to_linear(Trc::srgb(), 17.0f / 255.0f), 1e-6f);
    // 3-bit samples are refused.
    s.bits = 3;
    EXPECT_EQ(decode(write_tiff(s, B{0xFF}), {}).error().text(),
              "Tiff decoding is not supported: TIFF samples of 3, 5, 6 or 7 bits");
    // 32-bit unsigned 305,419,896 becomes 4,660; signed 16-bit -5 becomes 0 and 1000 becomes 2000.
    s.w = 1;
    s.bits = 32;
    const std::uint32_t big = 305419896;
    B b4(4);
    std::memcpy(b4.data(), &big, 4);
    d = ok(write_tiff(s, b4));
    EXPECT_NEAR(d.pixels.pixels[0].g, Trc::to_linear(Trc::srgb(), 4660.0f / 65535.0f), 1e-6f);
    s.w = 2;
    s.bits = 16;
    s.format = SAMPLEFORMAT_INT;
    const std::int16_t v[2] = {-5, 1000};
    B b2(4);
    std::memcpy(b2.data(), v, 4);
    d = ok(write_tiff(s, b2));
    EXPECT_EQ(d.pixels.pixels[0].g, 0.0f);
    EXPECT_NEAR(d.pixels.pixels[1].g, Trc::to_linear(Trc::srgb(), 2000.0f / 65535.0f), 1e-6f);
    // Float data without a profile is linear; NaN becomes 0.
    s.format = SAMPLEFORMAT_IEEEFP;
    s.bits = 32;
    const float fv[2] = {2.5f, NAN};
    B bf(8);
    std::memcpy(bf.data(), fv, 8);
    d = ok(write_tiff(s, bf));
    EXPECT_EQ(d.pixels.pixels[0].g, 2.5f);
    EXPECT_EQ(d.pixels.pixels[1].g, 0.0f);
    EXPECT_TRUE(d.float_samples);
}

TEST(Tiff, AlphaPaletteAndRefusals) {
    Shape s;
    s.spp = 4;
    s.bits = 16;
    const std::uint16_t px[4] = {16384, 16384, 16384, 32768};
    B b(8);
    std::memcpy(b.data(), px, 8);
    s.w = 1;
    for (std::uint16_t kind : {EXTRASAMPLE_ASSOCALPHA, EXTRASAMPLE_UNASSALPHA}) {
        s.tags = [&](TIFF* t) { TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind); };
        const Decoded d = ok(write_tiff(s, b));
        ASSERT_TRUE(d.has_alpha);
        const float c = Trc::to_linear(Trc::srgb(), 16384.0f / 65535.0f);
        const float a = 32768.0f / 65535.0f;
        EXPECT_NEAR(d.pixels.pixels[0].r, kind == EXTRASAMPLE_ASSOCALPHA ? c / a : c, 1e-5f);
    }
    // 4-bit palette: index 1 selects entry 1 of 16.
    Shape p;
    p.spp = 1;
    p.bits = 4;
    p.photometric = PHOTOMETRIC_PALETTE;
    std::vector<std::uint16_t> r(16, 0), g(16, 0), bl(16, 0);
    r[1] = 65535;
    p.tags = [&](TIFF* t) { TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), bl.data()); };
    const Decoded d = ok(write_tiff(p, B{0x10}));
    EXPECT_EQ(d.pixels.pixels[0].r, 1.0f);
    EXPECT_EQ(d.pixels.pixels[1].r, 0.0f);
    EXPECT_EQ(d.bit_depth, 4);
    // YCbCr with LZW: refused.
    Shape y;
    y.photometric = PHOTOMETRIC_YCBCR;
    y.compression = COMPRESSION_LZW;
    y.w = 2;
    y.h = 2;
    y.tags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1); };
    EXPECT_EQ(decode(write_tiff(y, B(12, 128)), {}).error().text(),
              "Tiff decoding is not supported: uncompressed YCbCr TIFF");
}

// The value of an IFD0 entry of a little-endian file, replaced in place.
void patch_entry(B& f, std::uint16_t tag, std::uint32_t value) {
    const std::uint32_t ifd = f[4] | (f[5] << 8) | (f[6] << 16) | (static_cast<std::uint32_t>(f[7]) << 24);
    const unsigned n = f[ifd] | (f[ifd + 1] << 8);
    for (unsigned i = 0; i < n; ++i) {
        const std::size_t at = ifd + 2 + 12 * i;
        if ((f[at] | (f[at + 1] << 8)) != tag) continue;
        const unsigned type = f[at + 2] | (f[at + 3] << 8);
        if (type == 3) {
            f[at + 8] = static_cast<std::uint8_t>(value);
            f[at + 9] = static_cast<std::uint8_t>(value >> 8);
        } else {
            for (int k = 0; k < 4; ++k) f[at + 8 + k] = static_cast<std::uint8_t>(value >> (8 * k));
        }
    }
}

TEST(Tiff, HeaderChecks) {
    Shape s;
    B f = write_tiff(s, B{1, 2, 3, 4, 5, 6});
    EXPECT_TRUE(read_header(f));
    B jp2 = f;
    patch_entry(jp2, 259, 34712);
    EXPECT_EQ(read_header(jp2).error().text(), "Tiff decoding is not supported: compression method");
    EXPECT_EQ(decode(jp2, {}).error().kind, Error::Kind::Malformed);  // libtiff's own refusal
    B past = f;
    patch_entry(past, 273, static_cast<std::uint32_t>(past.size()));
    EXPECT_EQ(read_header(past).error().text(),
              "malformed Tiff data: truncated: image data past the end of the file");
    B huge = write_tiff(s, B{1, 2, 3, 4, 5, 6});
    patch_entry(huge, 256, 40000);
    patch_entry(huge, 257, 40000);
    EXPECT_EQ(decode(huge, {}).error().text(), "image too large: 40000\u00d740000");
    EXPECT_EQ(read_header(huge).error().text(), "image too large: 40000\u00d740000");
    const auto sample = test::sample("tiff/tif-with-iptc-icc-xmp.tif");
    if (!sample) GTEST_SKIP() << "tiff sample is not installed";
    const auto d = decode(*sample, {});
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_TRUE(d->icc);
    EXPECT_TRUE(d->xmp);
}

}  // namespace
}  // namespace tiff_test
}  // namespace vm::codecs

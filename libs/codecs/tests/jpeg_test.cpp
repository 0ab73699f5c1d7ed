#include <gtest/gtest.h>

#include <codecs/codecs.hpp>

#include "libjpeg_writer.hpp"
#include "test_support.hpp"

namespace vm::codecs {
namespace {

using B = std::vector<std::uint8_t>;

// The sample with segments inserted right after SOI.
B with_segments(const B& jpeg, const std::vector<B>& segments) {
    B out(jpeg.begin(), jpeg.begin() + 2);
    for (const auto& s : segments) out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}
B segment(std::uint8_t marker, const B& payload) {
    B s{0xFF, marker};
    test::put_be16(s, static_cast<std::uint16_t>(payload.size() + 2));
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}
B icc_chunk(std::uint8_t seq, const std::string& data) {
    B p;
    test::put_str(p, "ICC_PROFILE");
    p.push_back(0);
    p.push_back(seq);
    p.push_back(3);
    test::put_str(p, data);
    return segment(0xE2, p);
}

// The smallest sample without EXIF or ICC of its own is made by stripping segments from a fixture.
B strip_app(const B& jpeg) {
    B out{0xFF, 0xD8};
    std::size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
        const std::size_t len = (std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
        if (jpeg[i + 1] < 0xE0 || jpeg[i + 1] > 0xEF)
            out.insert(out.end(), jpeg.begin() + i, jpeg.begin() + i + 2 + len);
        i += 2 + len;
    }
    out.insert(out.end(), jpeg.begin() + i, jpeg.end());
    return out;
}

class Jpeg : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto b = test::sample("jpeg/orientation/f6t.jpg");
        if (!b) GTEST_SKIP() << "jpeg samples are not installed";
        file = *b;
    }
    B file;
};

TEST_F(Jpeg, HeaderErrors) {
    EXPECT_EQ(read_header(B{0xFF, 0xD8, 0xFF, 0xE0, 0, 1, 0, 0}).error().text(),
              "malformed Jpeg data: missing SOI");
    EXPECT_EQ(decode(B{0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0}, {}).error().text(),
              "malformed Jpeg data: missing SOI");
    EXPECT_EQ(read_header(B{0xFF, 0xD8, 0xFF, 0xD9}).error().text(), "malformed Jpeg data: no frame header");
    const B cut(file.begin(), file.end() - 40);
    EXPECT_EQ(read_header(cut).error().text(),
              "malformed Jpeg data: truncated: the image data doesn't end with an end-of-image marker");
    const auto h = read_header(file);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->orientation, 6);
    // A frame header declaring 2 components.
    B two = file;
    for (std::size_t i = 2; i + 9 < two.size(); ++i)
        if (two[i] == 0xFF && two[i + 1] == 0xC0) {
            two[i + 9] = 2;
            break;
        }
    EXPECT_EQ(read_header(two).error().text(), "malformed Jpeg data: 2 colour components");
    EXPECT_FALSE(decode(two, {}));
}

TEST_F(Jpeg, IccChunksInSequenceOrder) {
    const B f = with_segments(
        strip_app(file), {icc_chunk(2, "BB"), icc_chunk(1, "A1"), icc_chunk(3, "C"), icc_chunk(1, "A2"),
                          segment(0xE2, B{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1})});
    const auto d = decode(f, {});
    ASSERT_TRUE(d) << d.error().text();
    ASSERT_TRUE(d->icc);
    EXPECT_EQ(std::string(d->icc->begin(), d->icc->end()), "A1A2BBC");
    EXPECT_EQ(d->space.origin, SpaceOrigin::ProfileUnusable);  // not a profile
}

TEST_F(Jpeg, XmpTrailingZerosAndFallback) {
    B xmp;
    test::put_str(xmp, "http://ns.adobe.com/xap/1.0/");
    xmp.push_back(0);
    test::put_str(xmp, "<x/>");
    xmp.insert(xmp.end(), 3, 0);
    const B bare = with_segments(strip_app(file), {segment(0xE1, xmp)});
    // Two EXIF segments: the first counts; XMP after the second is still found.
    B exif1, exif2;
    for (B* e : {&exif1, &exif2}) {
        test::put_str(*e, "Exif");
        e->insert(e->end(), {0, 0});
    }
    const B t1 = test::tiff_le({{274, 3, 1, 2}}), t2 = test::tiff_le({{274, 3, 1, 7}});
    exif1.insert(exif1.end(), t1.begin(), t1.end());
    exif2.insert(exif2.end(), t2.begin(), t2.end());
    const auto two = decode(
        with_segments(strip_app(file), {segment(0xE1, exif1), segment(0xE1, exif2), segment(0xE1, xmp)}), {});
    ASSERT_TRUE(two) << two.error().text();
    EXPECT_EQ(two->orientation, 2);
    ASSERT_TRUE(two->xmp);
    auto d = decode_jpeg_with_fallback(bare, {}, NamedSpace::AdobeRgb);
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(std::string(d->xmp->begin(), d->xmp->end()), "<x/>");
    EXPECT_EQ(d->space.named, NamedSpace::AdobeRgb);
    EXPECT_EQ(d->space.origin, SpaceOrigin::Declared);
    // With an EXIF block the fallback is not used.
    d = decode_jpeg_with_fallback(file, {}, NamedSpace::AdobeRgb);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->space.origin, SpaceOrigin::Assumed);
}

TEST(JpegFit, ScaledDecodeKeepsSourceSize) {
    const auto b = test::sample("jpeg/IMG_5910.jpg");
    if (!b) GTEST_SKIP() << "jpeg/IMG_5910.jpg is not installed";
    const auto full = read_header(*b);
    ASSERT_TRUE(full);
    DecodeOptions o;
    o.fit = std::pair<std::uint32_t, std::uint32_t>{full->width / 4, full->height / 4};
    const auto d = decode(*b, o);
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->source_width, full->width);
    EXPECT_EQ(d->source_height, full->height);
    EXPECT_LE(d->width, full->width / 4);
    EXPECT_GE(d->width, full->width / 4 - 1);
    // The scaled decode agrees with a full decode shrunk the same way.
    DecodeOptions o2 = o;
    o2.fit.reset();
    const auto f = decode(*b, o2);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width, full->width);
    double a = 0, c = 0;
    for (const auto& p : d->pixels.pixels) a += p.g;
    for (const auto& p : f->pixels.pixels) c += p.g;
    EXPECT_NEAR(a / d->pixels.pixels.size(), c / f->pixels.pixels.size(), 0.01);
}

// A baseline JPEG written by libjpeg: components 1 (grey), 3 (RGB) or 4 (CMYK, stored as given).
B encode(int w, int h, int components, const B& samples) {
    return test::libjpeg_write({.width = w, .height = h, .components = components, .quality = 100}, samples);
}

TEST(JpegEncoded, CmykIsInvertedAndUncalibrated) {
    // Stored 255 is no ink (white); stored 0 in the first channel is full cyan.
    B px;
    for (int i = 0; i < 8 * 8; ++i) px.insert(px.end(), {255, 255, 255, 255});
    for (int i = 0; i < 8 * 8; ++i) px.insert(px.end(), {0, 255, 255, 255});
    const auto d = decode(encode(8, 16, 4, px), {});
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_TRUE(d->cmyk);
    EXPECT_EQ(d->space.origin, SpaceOrigin::UncalibratedCmyk);
    EXPECT_NEAR(d->pixels.pixels[0].r, 1.0f, 0.02f);
    EXPECT_NEAR(d->pixels.pixels[8 * 12].r, 0.0f, 0.02f);
    EXPECT_NEAR(d->pixels.pixels[8 * 12].g, 1.0f, 0.02f);
}

TEST(JpegEncoded, DctScaledDecode) {
    // 400 × 300 into 100 × 100: requested 100 × 75, decoded at 2/8 straight to that size.
    B px(400 * 300, 0);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i % 400) * 255 / 399);
    const B f = encode(400, 300, 1, px);
    DecodeOptions o;
    o.fit = std::pair<std::uint32_t, std::uint32_t>{100, 100};
    const auto d = decode(f, o);
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->width, 100u);
    EXPECT_EQ(d->height, 75u);
    EXPECT_EQ(d->source_width, 400u);
    EXPECT_EQ(d->source_height, 300u);
    EXPECT_TRUE(d->gray);
    // A fit under twice the size gives no scaled decode: the full image is shrunk by the resampler.
    o.fit = std::pair<std::uint32_t, std::uint32_t>{300, 300};
    const auto e = decode(f, o);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->width, 300u);
    EXPECT_EQ(e->height, 225u);
    const auto h = read_header(f);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->width, 400u);
    EXPECT_EQ(h->orientation, 1);
}

}  // namespace
// Picture data lost in the middle of the file (4 KiB zeroed): libjpeg decodes on and warns of the bytes
// it skipped before the end-of-image marker; the picture decodes, marked damaged with that warning. The
// whole file is not.
TEST(JpegDamage, LostPictureDataDecodesMarkedDamaged) {
    auto photo = test::sample("jpeg/IMG_5910.jpg");
    if (!photo) GTEST_SKIP() << "sample jpeg/IMG_5910.jpg not found";
    const auto whole = decode(*photo, DecodeOptions{});
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_FALSE(whole->damaged) << *whole->damaged;
    std::vector<std::uint8_t> zeroed = *photo;
    std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(zeroed.size() / 2), 4096, std::uint8_t{0});
    const auto damaged = decode(zeroed, DecodeOptions{});
    ASSERT_TRUE(damaged) << damaged.error().text();
    EXPECT_EQ(damaged->width, whole->width);
    ASSERT_TRUE(damaged->damaged);
    EXPECT_EQ(*damaged->damaged, "Corrupt JPEG data: 645 extraneous bytes before marker 0xd9");
}

}  // namespace vm::codecs

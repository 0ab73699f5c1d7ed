#include <gtest/gtest.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <codecs/codecs.hpp>
#include <codecs/icc.hpp>

#include "test_support.hpp"

namespace vm::codecs {
namespace {

TEST(WebP, Samples) {
    const auto lossless = test::sample("webp/mei_alpha_lossless.webp");
    const auto lossy = test::sample("webp/immich_denali.webp");
    const auto anim = test::sample("webp/mei_animation_lossy.webp");
    const auto exif = test::sample("webp/mei_vp8x_exif.webp");
    if (!lossless || !lossy || !anim || !exif) GTEST_SKIP() << "webp samples are not installed";
    auto d = decode(*lossless, {});
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_TRUE(d->has_alpha);
    EXPECT_EQ(d->bit_depth, 8);
    d = decode(*anim, {});
    ASSERT_TRUE(d) << d.error().text();
    const auto h = read_header(*anim);
    ASSERT_TRUE(h);
    EXPECT_EQ(d->source_width, h->width);
    d = decode(*exif, {});
    ASSERT_TRUE(d) << d.error().text();
    ASSERT_TRUE(d->exif);
    EXPECT_TRUE(d->exif->at(0) == 'I' || d->exif->at(0) == 'M');  // the "Exif\0\0" prefix is gone
}

TEST(WebP, HeaderWalk) {
    std::vector<std::uint8_t> b;
    test::put_str(b, "RIFF");
    test::put_le32(b, 11);
    test::put_str(b, "WEBP");
    test::put_str(b, "VP8 ");
    test::put_le32(b, 1000);
    b.resize(19);
    EXPECT_EQ(read_header(b).error().text(), "malformed WebP data: no image data");
    b.resize(40, 0);
    EXPECT_EQ(read_header(b).error().text(), "malformed WebP data: truncated image data");
}

// A lossless 2 × 1 WebP written by libwebp, with the given chunks added by its muxer.
std::vector<std::uint8_t> make_webp(
    bool alpha, const std::vector<std::pair<const char*, std::vector<std::uint8_t>>>& chunks) {
    const std::uint8_t px[8] = {255, 0, 0, 255, 0, 0, 255, static_cast<std::uint8_t>(alpha ? 128 : 255)};
    std::uint8_t* out = nullptr;
    const std::size_t n = WebPEncodeLosslessRGBA(px, 2, 1, 8, &out);
    WebPData image{out, n};
    WebPMux* mux = WebPMuxCreate(&image, 1);
    for (const auto& [fourcc, data] : chunks) {
        WebPData d{data.data(), data.size()};
        WebPMuxSetChunk(mux, fourcc, &d, 1);
    }
    WebPData assembled{};
    WebPMuxAssemble(mux, &assembled);
    std::vector<std::uint8_t> b(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    WebPFree(out);
    return b;
}

TEST(WebP, MetadataChunks) {
    std::vector<std::uint8_t> exif;
    test::put_str(exif, "Exif");
    exif.insert(exif.end(), {0, 0});
    const auto tiff = test::tiff_le({{274, 3, 1, 3}});
    exif.insert(exif.end(), tiff.begin(), tiff.end());
    std::vector<std::uint8_t> xmp;
    test::put_str(xmp, "<x/>");
    xmp.insert(xmp.end(), {0, 0});
    const auto f =
        make_webp(false, {{"EXIF", exif}, {"XMP ", xmp}, {"ICCP", icc::write_named(NamedSpace::DisplayP3)}});
    const auto d = decode(f, {});
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_FALSE(d->has_alpha);
    EXPECT_EQ(d->orientation, 3);
    EXPECT_EQ(read_header(f)->orientation, 3);
    EXPECT_EQ(d->exif->at(0), 'I');
    EXPECT_EQ(std::string(d->xmp->begin(), d->xmp->end()), "<x/>");
    EXPECT_EQ(d->space.named, NamedSpace::DisplayP3);
    // An ICCP chunk that is no profile: decoded as sRGB, the bytes kept.
    const auto g = decode(make_webp(true, {{"ICCP", std::vector<std::uint8_t>(40, 7)}}), {});
    ASSERT_TRUE(g) << g.error().text();
    EXPECT_TRUE(g->has_alpha);
    EXPECT_NEAR(g->alpha->pixels[1], 128.0f / 255.0f, 1e-6f);
    EXPECT_EQ(g->space.origin, SpaceOrigin::ProfileUnusable);
}

}  // namespace
}  // namespace vm::codecs

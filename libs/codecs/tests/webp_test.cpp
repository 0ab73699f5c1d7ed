#include <gtest/gtest.h>

#include <codecs/codecs.hpp>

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

}  // namespace
}  // namespace vm::codecs

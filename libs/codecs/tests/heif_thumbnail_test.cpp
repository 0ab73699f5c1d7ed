// HEIF thumbnail items stand in for the primary image when a decode fits the picture into a box they
// cover: files written by libheif with a 640-pixel thumbnail of other content than the primary image, and
// the phone and camera samples with their 320-pixel thumbnails.
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <cmath>
#include <codecs/codecs.hpp>
#include <heif/heif.hpp>
#include <memory>
#include <raster/resample.hpp>

#include "test_support.hpp"

namespace vm::codecs {
namespace {

using B = std::vector<std::uint8_t>;
using Rgb8 = std::array<std::uint8_t, 3>;

struct ImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
using HeifPicture = std::unique_ptr<heif_image, ImageFree>;

// A flat 8-bit RGB picture for libheif's encoder.
HeifPicture flat_picture(int w, int h, Rgb8 c) {
    heif_image* raw = nullptr;
    if (heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &raw).code != heif_error_Ok)
        return nullptr;
    HeifPicture img(raw);
    heif_image_add_plane(raw, heif_channel_interleaved, w, h, 8);
    int stride = 0;
    std::uint8_t* p = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) p[y * stride + 3 * x + k] = c[static_cast<std::size_t>(k)];
    return img;
}

// A HEIC whose primary image is w × h of `primary`, with a thumbnail item made by libheif from a
// tw_src × th_src picture of `thumb` scaled into a `box`-pixel square; none without an HEVC encoder.
std::optional<B> heic_with_thumbnail(int w, int h, Rgb8 primary, int tw_src, int th_src, Rgb8 thumb,
                                     int box) {
    std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
    heif_encoder* enc = nullptr;
    if (heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &enc).code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(enc, heif_encoder_release);
    heif_encoder_set_lossy_quality(enc, 90);
    const auto main_picture = flat_picture(w, h, primary),
               thumb_picture = flat_picture(tw_src, th_src, thumb);
    if (!main_picture || !thumb_picture) return std::nullopt;
    heif_image_handle* handle = nullptr;
    if (heif_context_encode_image(ctx.get(), main_picture.get(), enc, nullptr, &handle).code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> main_handle(
        handle, heif_image_handle_release);
    heif_image_handle* thumb_handle = nullptr;
    if (heif_context_encode_thumbnail(ctx.get(), thumb_picture.get(), main_handle.get(), enc, nullptr, box,
                                      &thumb_handle)
            .code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle_release(thumb_handle);
    B out;
    heif_writer writer{1, [](heif_context*, const void* data, std::size_t size, void* user) {
                           auto* o = static_cast<B*>(user);
                           o->insert(o->end(), static_cast<const std::uint8_t*>(data),
                                     static_cast<const std::uint8_t*>(data) + size);
                           return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                       }};
    if (heif_context_write(ctx.get(), &writer, &out).code != heif_error_Ok) return std::nullopt;
    return out;
}

TEST(HeifThumbnail, CoverRule) {
    struct Row {
        std::uint32_t w, h, tw, th, fw, fh;
        bool covers;
    };
    const Row rows[] = {
        {1024, 768, 640, 480, 512, 512, true},     // the width limits the fit: 640 ≥ 512
        {1024, 768, 640, 480, 640, 640, true},     // exactly the fitted width
        {1024, 768, 640, 480, 700, 700, false},    // the fit wants 700 columns
        {1024, 768, 640, 480, 2000, 2000, false},  // no fit: the primary image at its own size
        {768, 1024, 480, 640, 512, 512, true},     // portrait: the height limits the fit
        {1024, 768, 640, 640, 512, 512, false},    // another aspect ratio
        {4032, 3024, 320, 240, 512, 512, false},   // the phone sample at tier 0
        {4032, 3024, 320, 240, 256, 256, true},    // and at a smaller fit
        {4032, 3024, 321, 240, 256, 256, true},    // a pixel of rounding in the aspect ratio
        {4032, 3024, 323, 240, 256, 256, false},   // more is another aspect ratio
        {1024, 768, 1024, 768, 512, 512, false},   // not smaller than the primary image
        {1024, 768, 640, 480, 0, 512, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(heif::thumbnail_covers(r.w, r.h, r.tw, r.th, r.fw, r.fh), r.covers)
            << r.w << "×" << r.h << ", thumbnail " << r.tw << "×" << r.th << ", fit " << r.fw << "×" << r.fh;
}

// The primary image is red and the thumbnail blue: the colour of the result shows which item was decoded.
TEST(HeifThumbnail, ThumbnailItemCoveringTheFitIsDecoded) {
    const Rgb8 red{200, 40, 40}, blue{40, 40, 200};
    const auto file = heic_with_thumbnail(1024, 768, red, 1024, 768, blue, 640);
    if (!file) GTEST_SKIP() << "this libheif has no HEVC encoder";
    const auto square = heic_with_thumbnail(1024, 768, red, 768, 768, blue, 640);
    ASSERT_TRUE(square);
    struct Row {
        const char* name;
        const B* file;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> fit;
        bool thumbnail;
        std::uint32_t width, height;
    };
    const Row rows[] = {
        {"tier-0 fit", &*file, std::pair{512u, 512u}, true, 512, 384},
        {"fit of the thumbnail's size", &*file, std::pair{640u, 640u}, true, 640, 480},
        {"fit larger than the thumbnail", &*file, std::pair{700u, 700u}, false, 700, 525},
        {"no fit", &*file, std::nullopt, false, 1024, 768},
        {"square thumbnail", &*square, std::pair{512u, 512u}, false, 512, 384},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        DecodeOptions o;
        o.fit = r.fit;
        auto d = decode(*r.file, o);
        ASSERT_TRUE(d) << d.error().text();
        EXPECT_EQ(d->width, r.width);
        EXPECT_EQ(d->height, r.height);
        EXPECT_EQ(d->source_width, 1024u);
        EXPECT_EQ(d->source_height, 768u);
        const auto px = d->pixels.get(d->width / 2, d->height / 2);
        EXPECT_EQ(px.b > px.r, r.thumbnail) << "r " << px.r << ", b " << px.b;
        auto img = heif::decode(*r.file, heif::HeifOptions{kDefaultMaxPixels, true, r.fit});
        ASSERT_TRUE(img);
        EXPECT_EQ(img->thumbnail, r.thumbnail);
    }
}

// The samples' thumbnail items are 320 pixels wide: a 256-pixel fit takes them, tier 0's 512 does not; the
// thumbnail's picture is the primary image's at that size. The camera's 320 × 214 item codes a 320 × 320
// picture, so its primary image is decoded instead.
TEST(HeifThumbnail, SamplesThumbnailItems) {
    const struct {
        const char* name;
        bool thumbnail;
    } rows[] = {{"heic/immich_IMG_2682_iphone.heic", true}, {"heic/exiv2_Canon.HIF", false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto file = test::sample(r.name);
        if (!file) GTEST_SKIP() << r.name << " not found under " << test::samples_dir();
        const auto info = heif::probe(*file);
        ASSERT_TRUE(info);
        auto small = heif::decode(*file, heif::HeifOptions{kDefaultMaxPixels, true, std::pair{256u, 256u}});
        ASSERT_TRUE(small);
        EXPECT_EQ(small->thumbnail, r.thumbnail);
        EXPECT_EQ(small->width, r.thumbnail ? 320u : info->width);
        auto tier0 = heif::decode(*file, heif::HeifOptions{kDefaultMaxPixels, true, std::pair{512u, 512u}});
        ASSERT_TRUE(tier0);
        EXPECT_FALSE(tier0->thumbnail);
        EXPECT_EQ(tier0->width, info->width);
        EXPECT_EQ(tier0->height, info->height);

        DecodeOptions o;
        o.fit = std::pair{256u, 256u};
        auto from_thumb = decode(*file, o);
        ASSERT_TRUE(from_thumb);
        ASSERT_EQ(from_thumb->width, 256u);
        // The primary image fitted to the same size, through a box the thumbnail does not cover.
        DecodeOptions full;
        full.fit = std::pair{info->width - 1, info->height - 1};
        auto primary = decode(*file, full);
        ASSERT_TRUE(primary);
        const auto reference =
            raster::resample::fit(primary->pixels, 256, 256, raster::resample::ResampleFilter::Box);
        ASSERT_EQ(reference.width, from_thumb->pixels.width);
        ASSERT_EQ(reference.height, from_thumb->pixels.height);
        // Alike in the whole (channel means within 5 %) and pixel for pixel (a mean difference under a
        // fifth of the mean level: the thumbnail is resampled and coded on its own).
        std::array<double, 3> mean_a{}, mean_b{};
        double diff = 0;
        for (std::size_t y = 0; y < reference.height; ++y)
            for (std::size_t x = 0; x < reference.width; ++x) {
                const auto a = reference.get(x, y), b = from_thumb->pixels.get(x, y);
                mean_a[0] += a.r;
                mean_a[1] += a.g;
                mean_a[2] += a.b;
                mean_b[0] += b.r;
                mean_b[1] += b.g;
                mean_b[2] += b.b;
                diff += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
            }
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(mean_b[k], mean_a[k], 0.05 * mean_a[k]) << "channel " << k;
        EXPECT_LT(diff, 0.2 * (mean_a[0] + mean_a[1] + mean_a[2]));
    }
}

}  // namespace
}  // namespace vm::codecs

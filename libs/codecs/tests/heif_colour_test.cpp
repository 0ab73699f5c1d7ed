// HEIF files whose colour is stated by an nclx property and no ICC profile: the stated primaries and
// transfer curve decide the decoded values, for files written by libheif's encoder and for a camera's
// PQ-encoded BT.2020 file.
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <cmath>
#include <codecs/codecs.hpp>
#include <memory>

#include "test_support.hpp"

namespace vm::codecs {
namespace {

using B = std::vector<std::uint8_t>;

constexpr int kSide = 64;

// A flat grey HEIF written losslessly by libheif's HEVC encoder with the given nclx code points, or
// nullopt when this libheif has no HEVC encoder.
std::optional<B> grey_heif(int bits, std::uint16_t value, std::uint16_t primaries, std::uint16_t transfer) {
    std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
    heif_encoder* enc = nullptr;
    if (heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &enc).code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(enc, heif_encoder_release);
    heif_encoder_set_lossless(enc, 1);
    heif_image* raw = nullptr;
    const bool high = bits > 8;
    if (heif_image_create(kSide, kSide, heif_colorspace_RGB,
                          high ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB, &raw)
            .code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image, void (*)(const heif_image*)> img(raw, heif_image_release);
    heif_image_add_plane(raw, heif_channel_interleaved, kSide, kSide, bits);
    int stride = 0;
    std::uint8_t* p = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
    for (int y = 0; y < kSide; ++y)
        for (int i = 0; i < kSide * 3; ++i) {
            if (high) {
                p[y * stride + 2 * i] = static_cast<std::uint8_t>(value);
                p[y * stride + 2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
            } else {
                p[y * stride + i] = static_cast<std::uint8_t>(value);
            }
        }
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    heif_nclx_color_profile_set_color_primaries(nclx, primaries);
    heif_nclx_color_profile_set_transfer_characteristics(nclx, transfer);
    heif_nclx_color_profile_set_matrix_coefficients(nclx, 6);
    nclx->full_range_flag = 1;
    heif_image_set_nclx_color_profile(raw, nclx);
    heif_nclx_color_profile_free(nclx);
    // By default libheif leaves the nclx property out of files for the sake of macOS.
    std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(
        heif_encoding_options_alloc(), heif_encoding_options_free);
    options->macOS_compatibility_workaround_no_nclx_profile = 0;
    if (heif_context_encode_image(ctx.get(), raw, enc, options.get(), nullptr).code != heif_error_Ok)
        return std::nullopt;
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

// Every curve and primaries set worth telling apart, on a flat grey whose linear value follows from the
// standards: sRGB 128/255 is 0.2158605; the BT.709 curve's 128/255 is 0.2614815; PQ 594/1023 is 203 cd/m²
// and HLG 767/1023 (75 %) is 203 cd/m² on the 1000 cd/m² reference display (ITU-R BT.2408), both 1.0;
// PQ 1023/1023 is 10,000 cd/m², 10000 / 203 = 49.26.
TEST(HeifColour, NclxCurvesAndPrimaries) {
    const struct {
        int bits;
        std::uint16_t value, primaries, transfer;
        std::optional<NamedSpace> named;
        SpaceOrigin origin;
        float linear, tolerance;
    } rows[] = {
        {8, 128, 1, 13, NamedSpace::Srgb, SpaceOrigin::Declared, 0.2158605f, 0.002f},
        {8, 128, 12, 13, NamedSpace::DisplayP3, SpaceOrigin::Declared, 0.2158605f, 0.002f},
        {8, 128, 1, 8, NamedSpace::Srgb, SpaceOrigin::Declared, 128.0f / 255, 0.002f},
        {8, 128, 9, 1, NamedSpace::Rec2020, SpaceOrigin::Declared, 0.2614815f, 0.002f},
        {10, 594, 9, 16, NamedSpace::Rec2020, SpaceOrigin::Declared, 1.0f, 0.01f},
        {10, 1023, 9, 16, NamedSpace::Rec2020, SpaceOrigin::Declared, 49.26f, 0.05f},
        {10, 767, 9, 18, NamedSpace::Rec2020, SpaceOrigin::Declared, 1.0f, 0.01f},
        {10, 767, 12, 18, NamedSpace::DisplayP3, SpaceOrigin::Declared, 1.0f, 0.01f},
        // Nothing stated: sRGB assumed, as for a file without colour information.
        {8, 128, 2, 2, NamedSpace::Srgb, SpaceOrigin::Assumed, 0.2158605f, 0.002f},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << "primaries " << r.primaries << " transfer " << r.transfer << " value " << r.value);
        const auto file = grey_heif(r.bits, r.value, r.primaries, r.transfer);
        if (!file) GTEST_SKIP() << "libheif has no HEVC encoder here";
        const auto d = decode(*file, {});
        ASSERT_TRUE(d) << d.error().text();
        EXPECT_FALSE(d->icc);
        EXPECT_EQ(d->space.named, r.named);
        EXPECT_EQ(d->space.origin, r.origin);
        EXPECT_FALSE(d->float_samples);
        const raster::RgbF p = d->pixels.pixels[static_cast<std::size_t>(kSide * kSide / 2 + kSide / 2)];
        EXPECT_NEAR(p.r, r.linear, r.linear * r.tolerance);
        EXPECT_NEAR(p.g, r.linear, r.linear * r.tolerance);
        EXPECT_NEAR(p.b, r.linear, r.linear * r.tolerance);
    }
}

// SMPTE ST 2084 encoding of linear light in cd/m².
double pq_signal(double nits) {
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
                 c3 = 2392.0 / 4096 * 32;
    const double y = std::pow(std::max(nits, 0.0) / 10000.0, m1);
    return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}

// The Canon file states BT.2020 primaries, the PQ curve and the BT.2020 non-constant-luminance matrix,
// full range. Its luma plane holds Y' = 0.2627 R' + 0.6780 G' + 0.0593 B' of the PQ signals, for every
// pixel whatever its chroma: our linear values, encoded again with PQ at 203 cd/m² per 1.0, must give
// the file's own luma (libheif's output in the coded YCbCr 4:2:2 form).
TEST(HeifColour, CanonPqSampleMatchesItsLumaPlane) {
    const auto canon = test::sample("heic/exiv2_Canon.HIF");
    if (!canon) GTEST_SKIP() << "heic/exiv2_Canon.HIF is not installed";
    const auto d = decode(*canon, {});
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_FALSE(d->icc);
    EXPECT_EQ(d->space.named, NamedSpace::Rec2020);
    EXPECT_EQ(d->space.origin, SpaceOrigin::Declared);

    std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
    ASSERT_EQ(
        heif_context_read_from_memory_without_copy(ctx.get(), canon->data(), canon->size(), nullptr).code,
        heif_error_Ok);
    heif_image_handle* h = nullptr;
    ASSERT_EQ(heif_context_get_primary_image_handle(ctx.get(), &h).code, heif_error_Ok);
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(h,
                                                                                  heif_image_handle_release);
    heif_image* raw = nullptr;
    ASSERT_EQ(heif_decode_image(h, &raw, heif_colorspace_YCbCr, heif_chroma_422, nullptr).code,
              heif_error_Ok);
    std::unique_ptr<heif_image, void (*)(const heif_image*)> luma(raw, heif_image_release);
    ASSERT_EQ(heif_image_get_width(raw, heif_channel_Y), static_cast<int>(d->width));
    ASSERT_EQ(heif_image_get_height(raw, heif_channel_Y), static_cast<int>(d->height));
    ASSERT_EQ(heif_image_get_bits_per_pixel_range(raw, heif_channel_Y), 10);
    int stride = 0;
    const std::uint8_t* y_plane = heif_image_get_plane_readonly(raw, heif_channel_Y, &stride);

    // The photograph is very dark (its brightest luma code is 32 of 1023, about 0.1 cd/m²): only pixels
    // above black are compared, where the PQ and sRGB readings differ by far more than 2 codes.
    std::size_t lit = 0, agree = 0;
    for (std::uint32_t y = 3; y < d->height; y += 13)
        for (std::uint32_t x = 5; x < d->width; x += 11) {
            std::uint16_t code = 0;
            std::memcpy(&code, y_plane + static_cast<std::ptrdiff_t>(y) * stride + 2 * x, 2);
            if (code <= 4) continue;
            const raster::RgbF p = d->pixels.pixels[std::size_t{y} * d->width + x];
            const double ours = 0.2627 * pq_signal(p.r * 203.0) + 0.6780 * pq_signal(p.g * 203.0) +
                                0.0593 * pq_signal(p.b * 203.0);
            ++lit;
            agree += std::fabs(ours - code / 1023.0) <= 2.0 / 1023.0;
        }
    ASSERT_GT(lit, 1000u);
    // Saturated colours clipped by the conversion to RGB could break the identity for a few pixels.
    EXPECT_GE(agree, lit * 95 / 100) << agree << " of " << lit;
}

}  // namespace
}  // namespace vm::codecs

// A synthetic maker raw whose embedded preview is its own data through a known matrix and tone: the look
// fitted from the file recovers the matrix and reproduces the preview.
#include <gtest/gtest.h>

#include <cmath>
#include <codecs/encode.hpp>
#include <color/space.hpp>
#include <tiff/tags.hpp>
#include <tiff/writer.hpp>

#include "preview/camera_look.hpp"
#include "preview/proxies.hpp"

namespace vm::preview::look {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace fit_preview_test {
namespace {

constexpr std::size_t kW = 768, kH = 512;

// Normalised camera RGB of the scene at (x, y): constant over 32 × 32 blocks, several proxy pixels wide,
// and inside the sRGB gamut of the preview after the look.
std::array<double, 3> scene(std::size_t x, std::size_t y) {
    const std::size_t bx = x / 32, by = y / 32;
    const double l = std::exp2(-5.0 + 4.5 * static_cast<double>((bx * 7 + by * 13) % 29) / 28.0);
    const double r = 0.55 + 0.45 * static_cast<double>((bx * 5 + by * 3) % 11) / 10.0;
    const double b = 0.55 + 0.45 * static_cast<double>((bx * 3 + by * 7) % 13) / 12.0;
    return {l * r, l, l * b};
}

color::Mat3 true_matrix() {
    const Rgb luma{0.2627, 0.678, 0.0593};
    color::Mat3 m;
    m.m[0] = {1.2, -0.15, -0.05};
    m.m[2] = {0.0, -0.2, 1.2};
    for (int c = 0; c < 3; ++c) m.m[1][c] = (luma[c] - luma[0] * m.m[0][c] - luma[2] * m.m[2][c]) / luma[1];
    return m;
}

pipeline::CameraTone true_tone() {
    pipeline::CameraTone::Knots k{};
    for (std::size_t j = 0; j < 32; ++j) {
        const float x = std::exp2(12.0f * static_cast<float>(j) / 31.0f - 12.0f);
        k[j] = {x, 0.96f * x / (x + 0.15f)};
    }
    return *pipeline::CameraTone::make(k);
}

TEST(FitPreview, SyntheticMakerRawRecoversItsLook) {
    raw::RawImage r;
    r.format = raw::RawFormat::Nef;
    r.width = kW;
    r.height = kH;
    r.channels = 1;
    r.bits_per_sample = 14;
    r.cfa = raw::Cfa::bayer_static("RGGB");
    r.active_area = {0, 0, kW, kH};
    r.default_crop = {0, 0, kW, kH};
    r.white_levels = {16383};
    r.metadata.model = "Velmora Synthetic";
    raster::PixelBuffer<std::uint16_t> data(kW * kH);
    for (std::size_t y = 0; y < kH; ++y)
        for (std::size_t x = 0; x < kW; ++x)
            data[y * kW + x] =
                static_cast<std::uint16_t>(std::lround(scene(x, y)[r.cfa->color(y, x)] * 16383.0));
    r.data = std::move(data);
    const auto xy = raw::color::as_shot_white_xy(r);
    const raw::color::CameraTransform T = raw::color::camera_transform(r, xy[0], xy[1]);
    ASSERT_TRUE(T.generic);

    // The camera's preview: camera data through T, the true matrix and tone, in 8-bit sRGB.
    const pipeline::ToneMap tm = pipeline::ToneMap::camera(true_tone(), 0, 0, 0);
    const color::Mat3 to_srgb = color::RgbSpace::to_space(color::spaces::rec2020, color::spaces::srgb);
    const float e = std::exp2(static_cast<float>(T.baseline_exposure));
    raster::Image<raster::Rgba8> jpeg_pixels(kW, kH);
    for (std::size_t y = 0; y < kH; ++y)
        for (std::size_t x = 0; x < kW; ++x) {
            const auto s = scene(x, y);
            const Rgb cam = T.matrix.apply(
                {s[0] * T.multipliers[0] * e, s[1] * T.multipliers[1] * e, s[2] * T.multipliers[2] * e});
            const Rgb d = to_srgb.apply(displayed(true_matrix().apply(cam), tm));
            auto enc = [](double v) {
                v = std::clamp(v, 0.0, 1.0);
                v = v > 0.0031308 ? 1.055 * std::pow(v, 1 / 2.4) - 0.055 : 12.92 * v;
                return static_cast<std::uint8_t>(std::lround(v * 255));
            };
            jpeg_pixels.pixels[y * kW + x] = {enc(d[0]), enc(d[1]), enc(d[2]), 255};
        }
    const auto jpeg =
        codecs::encode_jpeg(codecs::EncodeImage::rgba8(jpeg_pixels), 97, codecs::Subsampling::S444, {});
    ASSERT_TRUE(jpeg.has_value());
    // The file: a TIFF whose first directory carries the preview in a private tag, as makers do.
    tiff::IfdBuilder ifd0;
    ifd0.set(tiff::tag::kImageWidth, tiff::Value::make_long({1}));
    constexpr std::uint16_t kPrivatePreviewTag = 0xC6F0;
    ifd0.set(kPrivatePreviewTag, tiff::Value::make_undefined(*jpeg));
    const auto file = tiff::TiffWriter{}.write({ifd0});
    ASSERT_TRUE(file.has_value());

    const auto pair = proxies(r, *file, T, 96);
    ASSERT_TRUE(pair.has_value()) << "no proxies";
    EXPECT_EQ(pair->first.width, 96u);
    EXPECT_EQ(pair->second.width, 96u);

    const auto look = fit_preview(r, *file, T);
    ASSERT_TRUE(look.has_value()) << "the fit must beat the plain rendering";
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(look->matrix.m[i][j], true_matrix().m[i][j], 0.08) << i << "," << j;
    const pipeline::ToneMap fitted = pipeline::ToneMap::camera(look->tone, 0, 0, 0);
    EXPECT_NEAR(fitted.lookup(0.18f), tm.lookup(0.18f), 0.04);
}

}  // namespace
}  // namespace fit_preview_test
}  // namespace vm::preview::look

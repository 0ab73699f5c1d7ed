/*
 * Runs output sharpening on tiny synthetic images where the result can be checked pixel by pixel.
 * A single bright dot on black shows the gain at the centre and the undershoot beside it, and flat
 * images show that nothing changes without an edge. The same dot is used for 8-bit, 16-bit and
 * float samples, because each clips differently.
 */
#include <gtest/gtest.h>

#include <formats/export/sharpen.hpp>
#include <pipeline/output.hpp>
#include <raster/image.hpp>

namespace vm::formats::exports {
namespace {

constexpr std::uint64_t kSide = 7;
// Row 3, column 3 of the 7 by 7 image, index 24: three pixels from each border.
constexpr std::uint64_t kCentre = 3 * kSide + 3;

raster::Image<raster::Rgba8> dot_on_black(std::uint8_t value) {
    raster::Image<raster::Rgba8> im(kSide, kSide);
    // Alpha is 77, neither 0 nor 255, so a change to it by the sharpener would show.
    for (auto& p : im.pixels) p = {0, 0, 0, 77};
    im.pixels[kCentre] = {value, value, value, 77};
    return im;
}

TEST(ExportSharpen, DotOnBlack) {
    struct Row {
        SharpenFor sharpen;
        SharpenAmount amount;
        std::uint8_t centre;
    };
    // The None row uses the High amount to prove that the amount has no effect without a
    // sharpening target.
    const Row rows[] = {
        {SharpenFor::Screen, SharpenAmount::Standard, 168},
        {SharpenFor::Matte, SharpenAmount::Standard, 202},
        {SharpenFor::None, SharpenAmount::High, 128},
    };
    for (const Row& row : rows) {
        auto im = dot_on_black(128);
        output_sharpen(im, row.sharpen, row.amount);
        EXPECT_EQ(im.pixels[kCentre].r, row.centre) << static_cast<int>(row.sharpen);
        EXPECT_EQ(im.pixels[kCentre].b, row.centre);
        EXPECT_EQ(im.pixels[kCentre - 1].g, 0);  // the neighbour's negative result is clipped
        for (const auto& p : im.pixels) EXPECT_EQ(p.a, 77);
    }
}

TEST(ExportSharpen, UniformAndSmallImagesUnchanged) {
    for (SharpenFor s : {SharpenFor::Screen, SharpenFor::Matte, SharpenFor::Glossy}) {
        for (SharpenAmount a : {SharpenAmount::Low, SharpenAmount::Standard, SharpenAmount::High}) {
            raster::Image<raster::Rgba8> uniform(9, 5);
            for (auto& p : uniform.pixels) p = {40, 120, 250, 255};
            output_sharpen(uniform, s, a);
            for (const auto& p : uniform.pixels) EXPECT_EQ(p, (raster::Rgba8{40, 120, 250, 255}));
        }
    }
    // The first call has exactly the 600 samples that 2 by 100 by 3 needs, so its refusal comes
    // from the narrow side. The second would need 30,000.
    const std::vector<float> strip(2 * 100 * 3, 1.0f);
    EXPECT_FALSE(unsharp(2, 100, strip, SharpenFor::Matte, SharpenAmount::High));
    EXPECT_FALSE(unsharp(100, 100, strip, SharpenFor::Matte, SharpenAmount::High));  // too few samples
}

TEST(ExportSharpen, DeepSamples) {
    pipeline::DeepImage f;
    f.format = pipeline::DeepImage::Format::F32;
    f.width = f.height = kSide;
    f.f32.assign(kSide * kSide * 3, 0.0f);
    // Deep images hold three samples per pixel and no alpha, hence the factor 3 in the index.
    for (std::size_t c = 0; c < 3; ++c) f.f32[kCentre * 3 + c] = 0.9f;
    output_sharpen_deep(f, SharpenFor::Glossy, SharpenAmount::High);
    EXPECT_GT(f.f32[kCentre * 3], 1.0f);  // floats have no upper bound
    EXPECT_EQ(f.f32[(kCentre - 1) * 3], 0.0f);

    pipeline::DeepImage u;
    u.format = pipeline::DeepImage::Format::U16;
    u.width = u.height = kSide;
    u.u16.assign(kSide * kSide * 3, 0);
    for (std::size_t c = 0; c < 3; ++c) u.u16[kCentre * 3 + c] = 60000;
    output_sharpen_deep(u, SharpenFor::Matte, SharpenAmount::High);
    // The sharpened 60000 passes the 16-bit limit and must stop at 65535; wrapping round would
    // turn the brightest point dark.
    EXPECT_EQ(u.u16[kCentre * 3], 65535);
    EXPECT_EQ(u.u16[(kCentre - 1) * 3], 0);
}

}  // namespace
}  // namespace vm::formats::exports

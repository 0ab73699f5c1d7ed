// Renders of a real photo decoded with libjpeg (test only; the codecs library does this for the program).
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <filesystem>
#include <pipeline/render.hpp>

#include "test_util.hpp"

namespace vm::pipeline {
namespace {

// Rows are packed with no padding, so pixel (x, y) starts at byte (y * width + x) * 3.
struct Rgb8Picture {
    std::uint64_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

std::optional<Rgb8Picture> decode(const std::filesystem::path& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    // The error manager has to be in place before the decompressor is created, since libjpeg
    // reports creation errors through it too.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    // Reading the header picks a default output space, so the request for RGB must come after it
    // and before decompression starts.
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    Rgb8Picture p;
    p.width = d.output_width;
    p.height = d.output_height;
    p.rgb.resize(p.width * p.height * 3);
    // libjpeg advances output_scanline by the rows it delivers, so it serves both as loop counter
    // and as index of the row to fill.
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = p.rgb.data() + std::size_t(d.output_scanline) * p.width * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return p;
}

// A default render of an sRGB JPEG gives back its 8-bit values within one step wherever linear luminance
// stays at or below 0.95.
TEST(RealInput, DefaultRenderOfJpegRoundTrips) {
    const auto path = std::filesystem::path(VM_SAMPLES_DIR) / "jpeg" / "IMG_5910.jpg";
    const auto pic = decode(path);
    if (!pic) GTEST_SKIP() << "sample missing: " << path;
    // Linear value of each 8-bit code, shared by the source conversion and the luminance test
    // below.
    std::array<float, 256> lin{};
    for (int i = 0; i < 256; ++i) lin[i] = testing::srgb_dec(i / 255.0f);
    const auto src =
        raster::Image<raster::RgbF>::from_fn(pic->width, pic->height, [&](std::uint64_t x, std::uint64_t y) {
            const std::uint8_t* p = pic->rgb.data() + (y * pic->width + x) * 3;
            return testing::srgb_to_2020(lin[p[0]], lin[p[1]], lin[p[2]]);
        });
    // A box of the picture's own size rules out scaling, so source and render pixels can be
    // compared index by index.
    RenderOptions o;
    o.max_width = pic->width;
    o.max_height = pic->height;
    const Rendered r = render(src, SourceInfo{}, develop::DevelopSettings{}, o);
    ASSERT_EQ(r.image.width, pic->width);
    ASSERT_EQ(r.image.height, pic->height);
    std::uint64_t checked = 0, off = 0;
    int worst = 0;
    for (std::uint64_t i = 0; i < pic->width * pic->height; ++i) {
        const std::uint8_t* p = pic->rgb.data() + i * 3;
        // Luminance is taken on linear values: a grey of 249 gives about 0.947 and is checked, 250
        // gives about 0.956 and is skipped.
        if (0.2126f * lin[p[0]] + 0.7152f * lin[p[1]] + 0.0722f * lin[p[2]] > 0.95f) continue;
        const auto q = r.image.pixels[i];
        const int d = std::max({std::abs(q.r - p[0]), std::abs(q.g - p[1]), std::abs(q.b - p[2])});
        worst = std::max(worst, d);
        off += d > 1;
        ++checked;
    }
    // Without this floor the test could pass with nearly every pixel skipped as too bright.
    EXPECT_GT(checked, pic->width * pic->height / 2);
    EXPECT_EQ(off, 0u);
    EXPECT_LE(worst, 1);
}

}  // namespace
}  // namespace vm::pipeline

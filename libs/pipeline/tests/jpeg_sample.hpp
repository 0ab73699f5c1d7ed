/*
 * Reads a JPEG from disk through libjpeg into 8-bit RGBA and, on top of that, turns the pixels
 * into linear light with Rec.2020 primaries. The float loader calls the 8-bit one, so it shares
 * its size and its empty result when the file cannot be opened.
 */
#pragma once
// A sample JPEG decoded with libjpeg into a scene-linear Rec.2020 working image (tests only).

#include <jpeglib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <raster/image.hpp>
#include <vector>

#include "test_util.hpp"

namespace vm::pipeline::testing {

// The 8-bit RGB pixels of a JPEG, alpha 255.
inline std::optional<raster::Image<raster::Rgba8>> load_jpeg8(const std::filesystem::path& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    // The error manager goes in before jpeg_create_decompress, since creating the object can
    // already report errors through it.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    const std::uint64_t w = d.output_width, h = d.output_height;
    std::vector<std::uint8_t> rgb(w * h * 3);
    while (d.output_scanline < d.output_height) {
        // libjpeg advances output_scanline as it delivers rows, so the target is derived from it
        // on each pass: at width 480, row 2 starts at byte 2880.
        JSAMPROW row = rgb.data() + std::size_t(d.output_scanline) * w * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return raster::Image<raster::Rgba8>::from_fn(w, h, [&](std::uint64_t x, std::uint64_t y) {
        const std::uint8_t* p = rgb.data() + (y * w + x) * 3;
        return raster::Rgba8{p[0], p[1], p[2], 255};
    });
}

// The same JPEG as a scene-linear Rec.2020 working image.
inline std::optional<raster::Image<raster::RgbF>> load_jpeg(const std::filesystem::path& path) {
    const auto im8 = load_jpeg8(path);
    if (!im8) return std::nullopt;
    // Eight-bit input has 256 possible codes, so the curve is evaluated once per code and looked
    // up per pixel.
    std::array<float, 256> lin{};
    for (int i = 0; i < 256; ++i) lin[i] = srgb_dec(i / 255.0f);
    return raster::Image<raster::RgbF>::from_fn(im8->width, im8->height,
                                                [&](std::uint64_t x, std::uint64_t y) {
                                                    const raster::Rgba8 p = im8->pixels[y * im8->width + x];
                                                    // The change of primaries mixes the channels, so it
                                                    // has to come after the decoding to linear values.
                                                    return srgb_to_2020(lin[p.r], lin[p.g], lin[p.b]);
                                                });
}

inline std::filesystem::path sample_jpeg() {
    return std::filesystem::path(VM_SAMPLES_DIR) / "jpeg" / "IMG_5910.jpg";
}

}  // namespace vm::pipeline::testing

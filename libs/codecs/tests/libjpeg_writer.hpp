// JPEG files written by libjpeg, for the tests that read what the reference encoder makes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace vm::codecs::test {

struct LibjpegEncoding {
    int width = 0, height = 0;
    int components = 3;  // 1 grey, 3 RGB, 4 CMYK (stored as given)
    bool progressive = false;
    std::vector<std::uint8_t> icc{};
    std::vector<std::uint8_t> exif{};  // a TIFF stream, written as an APP1 "Exif" segment
    int quality = 90;
};

// `samples` holds width x height x components bytes, rows top to bottom.
inline std::vector<std::uint8_t> libjpeg_write(const LibjpegEncoding& e,
                                               const std::vector<std::uint8_t>& samples) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(e.width);
    c.image_height = static_cast<JDIMENSION>(e.height);
    c.input_components = e.components;
    c.in_color_space = e.components == 1 ? JCS_GRAYSCALE : e.components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, e.quality, TRUE);
    if (e.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    if (!e.exif.empty()) {
        std::vector<std::uint8_t> app1{'E', 'x', 'i', 'f', 0, 0};
        app1.insert(app1.end(), e.exif.begin(), e.exif.end());
        jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
    }
    if (!e.icc.empty()) jpeg_write_icc_profile(&c, e.icc.data(), static_cast<unsigned>(e.icc.size()));
    const std::size_t row_bytes = static_cast<std::size_t>(e.width) * static_cast<std::size_t>(e.components);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<std::uint8_t*>(samples.data()) + c.next_scanline * row_bytes;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<std::uint8_t> b(out, out + size);
    std::free(out);
    return b;
}

}  // namespace vm::codecs::test

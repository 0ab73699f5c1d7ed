// The disk tier's JPEG reader: libjpeg-turbo straight into the 8-bit RGBA picture (its RGBA output fills
// alpha with 255). The libjpeg calls run in small functions that call setjmp themselves and hold no C++
// object needing destruction across a jump.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <preview/disk_cache.hpp>
#include <preview/memory.hpp>

namespace vm::preview {

namespace {

struct ErrorJump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void on_error(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorJump*>(cinfo->err);
    std::longjmp(e->jump, 1);
}
void on_message(j_common_ptr) {}

struct Header {
    JDIMENSION width = 0;
    JDIMENSION height = 0;
};

// Reads the header and checks its size; 0 on failure. The caller destroys `cinfo`.
int read_header(jpeg_decompress_struct* cinfo, ErrorJump* err, std::span<const std::uint8_t> bytes,
                Header* h) {
    if (setjmp(err->jump)) return 0;
    jpeg_mem_src(cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return 0;
    if (cinfo->image_width == 0 || cinfo->image_height == 0 || cinfo->image_width > disk::kMaxReadSide ||
        cinfo->image_height > disk::kMaxReadSide)
        return 0;
    cinfo->out_color_space = JCS_EXT_RGBA;
    h->width = cinfo->image_width;
    h->height = cinfo->image_height;
    return 1;
}

// Decodes into `rgba` (width × height × 4 bytes); the number of rows written, or -1 on a decoder error.
long read_pixels(jpeg_decompress_struct* cinfo, ErrorJump* err, std::uint8_t* rgba, std::size_t stride,
                 JDIMENSION height) {
    if (setjmp(err->jump)) return -1;
    if (!jpeg_start_decompress(cinfo)) return -1;
    if (cinfo->output_components != 4) return -1;
    long rows = 0;
    while (cinfo->output_scanline < cinfo->output_height && cinfo->output_scanline < height) {
        JSAMPROW row = rgba + static_cast<std::size_t>(cinfo->output_scanline) * stride;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return -1;
        ++rows;
    }
    jpeg_finish_decompress(cinfo);
    return rows;
}

}  // namespace

std::optional<raster::Image<raster::Rgba8>> disk::decode_jpeg(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    jpeg_decompress_struct cinfo{};
    ErrorJump err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_error;
    err.mgr.output_message = on_message;
    jpeg_create_decompress(&cinfo);
    Header h;
    if (!read_header(&cinfo, &err, bytes, &h)) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    const std::size_t w = h.width, hh = h.height;
    // At most 16384 × 16384 × 4 bytes; never more than the whole memory budget.
    if (w * hh * sizeof(raster::Rgba8) > memory::budget()) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    auto out = raster::Image<raster::Rgba8>::uninitialized(w, hh);
    const long rows = read_pixels(&cinfo, &err, reinterpret_cast<std::uint8_t*>(out.pixels.data()),
                                  w * sizeof(raster::Rgba8), h.height);
    // A truncated stream makes libjpeg warn and pad the rows with grey; the warning count tells.
    const bool damaged = err.mgr.num_warnings != 0;
    jpeg_destroy_decompress(&cinfo);
    if (rows != static_cast<long>(hh) || damaged) return std::nullopt;
    return out;
}

}  // namespace vm::preview

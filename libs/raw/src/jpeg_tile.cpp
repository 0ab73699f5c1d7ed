// Lossy JPEG tiles through libjpeg. libjpeg reports errors by longjmp: the calls run in one function
// with no C++ object alive across setjmp, and every message is copied out before returning.
#include "jpeg_tile.hpp"

#include <fmt/format.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <csetjmp>
#include <cstring>

namespace vm::raw::detail {

namespace {

// pub has to stay the first member: libjpeg only knows the jpeg_error_mgr, and on_error casts that
// pointer back to the whole struct.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The text is formatted before the jump because
// destroying the decoder would lose its details.
void on_error(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}
// Replaces the default handler, which prints warnings to stderr.
void on_message(j_common_ptr) {}

// Short covers output that ends early as well as a frame that is empty or larger than the buffer.
enum class Outcome { Ok, Failed, NoHeader, Short };

// Decodes into `out` (resized by the caller's limits); plain C data only across setjmp.
Outcome run(const unsigned char* data, unsigned long size, bool grey, unsigned char* out,
            std::size_t out_size, unsigned* width, unsigned* height, unsigned* comps, char* message) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    // The overrides come after jpeg_std_error, which fills in every handler and would undo them.
    err.pub.error_exit = on_error;
    err.pub.output_message = on_message;
    err.message[0] = 0;
    // Must be armed before jpeg_create_decompress, since any libjpeg call from there on may report
    // an error by jumping here.
    if (setjmp(err.jump)) {
        std::memcpy(message, err.message, JMSG_LENGTH_MAX);
        jpeg_destroy_decompress(&cinfo);
        return Outcome::Failed;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, size);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return Outcome::NoHeader;
    }
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    *width = cinfo.output_width;
    *height = cinfo.output_height;
    *comps = static_cast<unsigned>(cinfo.output_components);
    const std::size_t stride = static_cast<std::size_t>(*width) * *comps;
    // Checked before the first scanline, as libjpeg writes whole rows and knows nothing of the
    // size of out.
    if (*width == 0 || *height == 0 || stride * *height > out_size) {
        jpeg_abort_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        return Outcome::Short;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out + static_cast<std::size_t>(cinfo.output_scanline) * stride;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    }
    // jpeg_finish_decompress raises an error while scanlines are still unread, so an incomplete
    // image is aborted instead.
    const bool complete = cinfo.output_scanline == cinfo.output_height;
    if (complete)
        jpeg_finish_decompress(&cinfo);
    else
        jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return complete ? Outcome::Ok : Outcome::Short;
}

}  // namespace

Result<std::vector<std::uint16_t>> decode_lossy_tile(std::span<const std::uint8_t> bytes, std::uint32_t cw,
                                                     std::uint32_t ch, std::uint32_t samples) {
    const bool grey = samples == 1;
    const unsigned cj = grey ? 1 : 3;
    // A tile decodes to at most its own size (JPEG pads to whole MCUs: allow up to 16 more per side).
    const std::size_t cap = (static_cast<std::size_t>(cw) + 16) * (static_cast<std::size_t>(ch) + 16) * cj;
    std::vector<unsigned char> decoded(cap);
    unsigned jw = 0, jh = 0, comps = 0;
    char message[JMSG_LENGTH_MAX] = {};
    const Outcome o = run(bytes.data(), static_cast<unsigned long>(bytes.size()), grey, decoded.data(),
                          decoded.size(), &jw, &jh, &comps, message);
    if (o == Outcome::Failed) return fail(RawError::corrupt(fmt::format("lossy JPEG tile: {}", message)));
    if (o == Outcome::NoHeader) return fail(RawError::corrupt("lossy JPEG tile without a header"));
    if (o == Outcome::Short || comps != cj) return fail(RawError::corrupt("lossy JPEG tile: short output"));
    std::vector<std::uint16_t> out(static_cast<std::size_t>(cw) * ch * samples, 0);
    // Copies the area common to the JPEG and the tile: padding is cut off, and what a smaller JPEG
    // lacks stays 0. Rows have different strides; for a 100-wide tile decoded at 112, row 1 is
    // read from 112 × cj. Samples beyond the third repeat the last decoded component.
    for (std::uint32_t r = 0; r < std::min(jh, ch); ++r)
        for (std::uint32_t c = 0; c < std::min(jw, cw); ++c)
            for (std::uint32_t k = 0; k < samples; ++k)
                out[(static_cast<std::size_t>(r) * cw + c) * samples + k] =
                    decoded[(static_cast<std::size_t>(r) * jw + c) * cj + std::min(k, cj - 1)];
    return out;
}

}  // namespace vm::raw::detail

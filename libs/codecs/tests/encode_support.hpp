// Helpers of the encoder tests: a libjpeg decoder that keeps the markers and tables, PSNR, real
// sample pixels, and running outside tools on a written file.
#pragma once

#include <jpeglib.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace vm::codecs::test {

struct JpegMarker {
    int marker;
    std::vector<std::uint8_t> data;
};

struct DecodedJpeg {
    int width = 0, height = 0, components = 0;
    std::vector<std::uint8_t> pixels;                      // RGB or grey
    std::vector<JpegMarker> markers;                       // APPn segments in file order
    std::array<std::array<std::uint16_t, 64>, 2> quant{};  // natural order
    std::array<std::uint8_t, 17> dc_bits[2]{}, ac_bits[2]{};
    std::vector<std::uint8_t> dc_vals[2], ac_vals[2];
    int h_samp = 0, v_samp = 0;
};

namespace detail {
struct JpegErr {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};
inline void on_jpeg_error(j_common_ptr c) {
    std::longjmp(reinterpret_cast<JpegErr*>(c->err)->jump, 1);
}
}  // namespace detail

// libjpeg-turbo's reading of a JPEG file, or nullopt when it reports an error. `scale_denom` 1, 2, 4 or 8.
inline std::optional<DecodedJpeg> libjpeg_decode(const std::vector<std::uint8_t>& bytes,
                                                 unsigned scale_denom = 1) {
    DecodedJpeg d;
    jpeg_decompress_struct c{};
    detail::JpegErr err{};
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = detail::on_jpeg_error;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&c);
        return std::nullopt;
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, bytes.data(), bytes.size());
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&c, JPEG_APP0 + m, 0xFFFF);
    jpeg_read_header(&c, TRUE);
    for (auto* m = c.marker_list; m != nullptr; m = m->next)
        d.markers.push_back({m->marker, std::vector<std::uint8_t>(m->data, m->data + m->data_length)});
    for (int t = 0; t < 2; ++t) {
        if (c.quant_tbl_ptrs[t] != nullptr)
            for (int i = 0; i < 64; ++i) d.quant[t][i] = c.quant_tbl_ptrs[t]->quantval[i];
        if (c.dc_huff_tbl_ptrs[t] != nullptr) {
            std::copy(std::begin(c.dc_huff_tbl_ptrs[t]->bits), std::end(c.dc_huff_tbl_ptrs[t]->bits),
                      d.dc_bits[t].begin());
            int n = 0;
            for (int i = 1; i <= 16; ++i) n += c.dc_huff_tbl_ptrs[t]->bits[i];
            d.dc_vals[t].assign(c.dc_huff_tbl_ptrs[t]->huffval, c.dc_huff_tbl_ptrs[t]->huffval + n);
        }
        if (c.ac_huff_tbl_ptrs[t] != nullptr) {
            std::copy(std::begin(c.ac_huff_tbl_ptrs[t]->bits), std::end(c.ac_huff_tbl_ptrs[t]->bits),
                      d.ac_bits[t].begin());
            int n = 0;
            for (int i = 1; i <= 16; ++i) n += c.ac_huff_tbl_ptrs[t]->bits[i];
            d.ac_vals[t].assign(c.ac_huff_tbl_ptrs[t]->huffval, c.ac_huff_tbl_ptrs[t]->huffval + n);
        }
    }
    d.h_samp = c.comp_info[0].h_samp_factor;
    d.v_samp = c.comp_info[0].v_samp_factor;
    c.scale_num = 1;
    c.scale_denom = scale_denom;
    c.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&c);
    d.width = static_cast<int>(c.output_width);
    d.height = static_cast<int>(c.output_height);
    d.components = c.output_components;
    d.pixels.resize(static_cast<std::size_t>(d.width) * d.height * d.components);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = d.pixels.data() + static_cast<std::size_t>(c.output_scanline) * d.width * d.components;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    // A corrupt-data warning (bad Huffman code, missing restart marker) is a failure here.
    const bool warned = err.mgr.num_warnings != 0;
    jpeg_destroy_decompress(&c);
    if (warned) return std::nullopt;
    return d;
}

// libjpeg-turbo's own encoding (integer DCT, standard tables) of 8-bit RGB or grey pixels, for reference.
inline std::vector<std::uint8_t> libjpeg_encode(const std::vector<std::uint8_t>& px, int w, int h, int ch,
                                                int quality, bool sub420) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = ch;
    c.in_color_space = ch == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (ch == 3) {
        c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = sub420 ? 2 : 1;
    }
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<std::uint8_t*>(px.data()) + std::size_t(c.next_scanline) * w * ch;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<std::uint8_t> out(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

// PSNR in dB of two equally long 8-bit sample arrays (infinity when equal).
inline double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double se = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double e = double(a[i]) - double(b[i]);
        se += e * e;
    }
    if (se == 0) return INFINITY;
    return 10.0 * std::log10(255.0 * 255.0 / (se / double(a.size())));
}

// The RGB pixels of a real photograph (a sample JPEG decoded by libjpeg at 1/scale), or nullopt.
inline std::optional<DecodedJpeg> sample_photo(unsigned scale_denom) {
    auto bytes = sample("jpeg/IMG_5910.jpg");
    if (!bytes) return std::nullopt;
    return libjpeg_decode(*bytes, scale_denom);
}

// Writes `bytes` to a fresh file in the temporary folder and returns its path.
inline std::filesystem::path temp_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto p =
        std::filesystem::temp_directory_path() / ("vm_encode_" + std::to_string(::getpid()) + "_" + name);
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p;
}

inline bool have_tool(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a fixed command line (built by the test from constant parts and a temporary path) and returns
// its exit status and standard output.
inline std::pair<int, std::string> run_tool(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) return {-1, out};
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = ::pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

}  // namespace vm::codecs::test

// Decodes one JPEG file to 8-bit sRGB and writes it as a binary PPM, as djpeg does by default: the
// process the JPEG benchmark runs beside djpeg, so that both sides are whole processes with the same
// output.
//
//   bench_codecs_jpeg_to8 [-scale 1/N] -outfile <ppm> <jpeg>
#include <algorithm>
#include <codecs/codecs.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <raster/buffer.hpp>
#include <raster/par_for.hpp>
#include <string>
#include <vector>

namespace {

constexpr int kUsage = 2;
// Output rows packed and written together.
constexpr std::size_t kBandRows = 256;

}  // namespace

int main(int argc, char** argv) {
    unsigned scale = 1;
    const char* out_path = nullptr;
    const char* in_path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-scale") == 0 && i + 1 < argc && std::strncmp(argv[i + 1], "1/", 2) == 0)
            scale = static_cast<unsigned>(std::atoi(argv[++i] + 2));
        else if (std::strcmp(argv[i], "-outfile") == 0 && i + 1 < argc)
            out_path = argv[++i];
        else
            in_path = argv[i];
    }
    if (in_path == nullptr || out_path == nullptr || scale == 0) {
        std::fprintf(stderr, "usage: %s [-scale 1/N] -outfile <ppm> <jpeg>\n", argv[0]);
        return kUsage;
    }
    // The whole file in one read into an array of its size, marked for huge pages as the program's own
    // file reads mark theirs.
    std::error_code size_error;
    const auto size = std::filesystem::file_size(in_path, size_error);
    if (size_error) {
        std::fprintf(stderr, "cannot read %s\n", in_path);
        return 1;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size);
    vm::raster::advise_huge_pages(bytes.data(), size);
    bytes.resize(size);
    std::ifstream in(in_path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        std::fprintf(stderr, "cannot read %s\n", in_path);
        return 1;
    }
    vm::codecs::DecodeOptions options;
    if (scale > 1) {
        const auto h = vm::codecs::read_header(bytes);
        if (!h) return 1;
        options.fit = std::pair<std::uint32_t, std::uint32_t>{h->width / scale, h->height / scale};
    }
    const auto decoded = vm::codecs::decode_srgb8(bytes, options);
    if (!decoded) {
        std::fprintf(stderr, "cannot decode %s\n", in_path);
        return 1;
    }
    const auto& image = *decoded;
    std::FILE* out = std::fopen(out_path, "wb");
    if (out == nullptr) return 1;
    std::fprintf(out, "P6\n%llu %llu\n255\n", static_cast<unsigned long long>(image.width),
                 static_cast<unsigned long long>(image.height));
    // Bands of rows packed to RGB on the data-parallel pool, as the program spreads per-pixel work, then
    // written. Each pixel's four bytes are copied whole, three bytes apart, so that the next pixel
    // overwrites the alpha byte; the last pixel of a row gives its three bytes alone.
    const std::size_t width = image.width, height = image.height, row_bytes = width * 3;
    std::vector<std::uint8_t> rgb(kBandRows * row_bytes);
    for (std::size_t y0 = 0; y0 < height; y0 += kBandRows) {
        const std::size_t rows = std::min(kBandRows, height - y0);
        vm::raster::par_for(rows, [&](std::size_t r) {
            std::uint8_t* to = rgb.data() + r * row_bytes;
            const auto row = image.row(y0 + r);
            for (std::size_t x = 0; x + 1 < width; ++x, to += 3) std::memcpy(to, &row[x], sizeof row[x]);
            std::memcpy(to, &row[width - 1], 3);
        });
        if (std::fwrite(rgb.data(), 1, rows * row_bytes, out) != rows * row_bytes) return 1;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

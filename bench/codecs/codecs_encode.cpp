// Encoding a 24-megapixel photograph to JPEG: the program's parallel baseline encoder against
// libjpeg-turbo (its SIMD library, in process, at its defaults: integer DCT, standard Huffman tables)
// at the same quality and chroma sampling, in one run. The 6000 × 4000 image is made in memory from a
// sample photograph by mirrored tiling, so its content stays photographic; nothing is written to disk.
// The load average is printed with the figures: the machine may be shared.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>  // needs size_t and FILE declared first
// clang-format on
#include <tbb/global_control.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <codecs/encode.hpp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRuns = 7;
constexpr std::uint32_t kWidth = 6000, kHeight = 4000;

struct Timing {
    double median, best;
    double cores;  // process CPU time over wall time: the cores the runs actually got
};

double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

Timing time_ms(const std::function<void()>& f) {
    std::vector<double> t;
    const double cpu0 = cpu_ms();
    for (int i = 0; i < kRuns; ++i) {
        const auto a = std::chrono::steady_clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    }
    const double cpu = cpu_ms() - cpu0;
    double wall = 0;
    for (double x : t) wall += x;
    std::sort(t.begin(), t.end());
    return {t[t.size() / 2], t.front(), cpu / wall};
}

std::string loadavg() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

bool decode_rgb(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& px, std::uint32_t& w,
                std::uint32_t& h) {
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, bytes.data(), bytes.size());
    if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK) return false;
    c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    w = c.output_width;
    h = c.output_height;
    px.resize(std::size_t{w} * h * 3);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = px.data() + std::size_t{c.output_scanline} * w * 3;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return true;
}

std::vector<std::uint8_t> libjpeg_encode(const std::vector<std::uint8_t>& px, int quality, bool sub420) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = sub420 ? 2 : 1;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<std::uint8_t*>(px.data()) + std::size_t{c.next_scanline} * kWidth * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<std::uint8_t> out(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

}  // namespace

int main() {
    const char* env = std::getenv("VM_SAMPLES_DIR");
    const std::filesystem::path source =
        std::filesystem::path(env != nullptr ? env : VM_SAMPLES_DIR) / "jpeg/IMG_5910.jpg";
    std::ifstream f(source, std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(f), {});
    std::vector<std::uint8_t> small;
    std::uint32_t sw = 0, sh = 0;
    if (bytes.empty() || !decode_rgb(bytes, small, sw, sh)) {
        std::fprintf(stderr, "cannot read the sample %s\n", source.c_str());
        return 1;
    }
    // Mirrored tiling: every other tile is flipped, so no hard seams.
    std::vector<std::uint8_t> px(std::size_t{kWidth} * kHeight * 3);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        const std::uint32_t ty = y / sh, sy = ty % 2 == 0 ? y % sh : sh - 1 - y % sh;
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            const std::uint32_t tx = x / sw, sx = tx % 2 == 0 ? x % sw : sw - 1 - x % sw;
            std::copy_n(small.data() + (std::size_t{sy} * sw + sx) * 3, 3,
                        px.data() + (std::size_t{y} * kWidth + x) * 3);
        }
    }
    const vm::codecs::EncodeImage image{std::span<const std::uint8_t>(px), kWidth, kHeight, 3};

    std::printf("JPEG encoding of %u x %u RGB (24 MP) from %s; %u hardware threads\n", kWidth, kHeight,
                source.filename().c_str(), std::thread::hardware_concurrency());
    std::printf("load average before: %s\n", loadavg().c_str());
    std::printf("times in ms, median (best) of 7 runs; 8T = the whole pool, 1T = one thread\n");
    std::printf("%-10s %16s %6s %16s %16s %16s %11s %11s %7s\n", "", "ours 8T", "cores", "ours 1T",
                "libjpeg-turbo", "speed-up 8T", "ours B", "libjpeg-t B", "size");
    struct Case {
        int quality;
        vm::codecs::Subsampling sub;
        const char* name;
    };
    for (const Case c : {Case{90, vm::codecs::Subsampling::S444, "q90 4:4:4"},
                         Case{90, vm::codecs::Subsampling::S420, "q90 4:2:0"},
                         Case{75, vm::codecs::Subsampling::S420, "q75 4:2:0"},
                         Case{50, vm::codecs::Subsampling::S444, "q50 4:4:4"}}) {
        std::size_t ours_size = 0, ref_size = 0;
        const Timing ours = time_ms(
            [&] { ours_size = vm::codecs::encode_jpeg(image, std::uint8_t(c.quality), c.sub, {})->size(); });
        Timing ours1{};
        {
            tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
            ours1 =
                time_ms([&] { (void)vm::codecs::encode_jpeg(image, std::uint8_t(c.quality), c.sub, {}); });
        }
        const Timing ref = time_ms(
            [&] { ref_size = libjpeg_encode(px, c.quality, c.sub == vm::codecs::Subsampling::S420).size(); });
        std::printf(
            "%-10s %7.1f (%6.1f) %6.1f %7.1f (%6.1f) %7.1f (%6.1f) %6.2fx (%5.2fx) %11zu %11zu %6.3fx\n",
            c.name, ours.median, ours.best, ours.cores, ours1.median, ours1.best, ref.median, ref.best,
            ref.median / ours.median, ref.best / ours.best, ours_size, ref_size,
            double(ours_size) / double(ref_size));
    }
    std::printf("load average after:  %s\n", loadavg().c_str());
    std::printf(
        "speed-up = libjpeg-turbo time / our time; size = our bytes / libjpeg-turbo bytes;\n"
        "cores = CPU time / wall time of our 8T runs (below 8 when the machine is shared)\n");
    return 0;
}

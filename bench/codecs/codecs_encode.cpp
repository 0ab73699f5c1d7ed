// Encoding a 24-megapixel photograph to JPEG: the program's parallel baseline encoder against
// libjpeg-turbo (its SIMD library, in process, at its defaults: integer DCT, standard Huffman tables)
// at the same quality and chroma sampling, in one run. The 6000 × 4000 image is made in memory from a
// sample photograph by mirrored tiling, so its content stays photographic; nothing is written to disk.
// Both sides get the same buffer treatment: every run writes into a fresh output buffer reserved at the
// same estimate (ours reserves it inside the encoder, libjpeg-turbo gets a new block of that size for
// its memory destination, which it grows if it must) and frees it inside the timing. Our 8-thread, our
// 1-thread and libjpeg-turbo's runs take turns run by run, the side that starts changing each round;
// the first run of each side is reported apart from the repeats. The load average is printed with the
// figures: the machine may be shared.
//
//   bench_codecs_encode [--repeats N] [--one-thread]
//
// --repeats sets the repeats per side (7 unless given); --one-thread leaves out our 8-thread side, for
// runs pinned to one core (taskset -c N), where it would only share that core.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>  // needs size_t and FILE declared first
// clang-format on
#include <tbb/global_control.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <codecs/encode.hpp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kDefaultRuns = 7;  // repeats per side, after the first run
constexpr std::uint32_t kWidth = 6000, kHeight = 4000;
// The output reserved up front on both sides: half a byte per pixel and room for the headers.
constexpr std::size_t kOutputReserve = std::size_t{kWidth} * kHeight / 2 + 4096;

struct Timing {
    double first, median, best;
    double cores;       // process CPU time over wall time: the cores the runs actually got
    double cpu_median;  // process CPU time of a run: for one thread, the time without waiting for a core
};

double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// One side of the comparison: what it runs and at how many threads, and the times it took.
struct Side {
    std::function<void()> run;
    int threads;  // 0: the whole pool
    double first = 0;
    std::vector<double> repeats{}, cpu_repeats{};
    double cpu = 0, wall = 0;  // over the repeats

    Timing timing() const {
        std::vector<double> t = repeats, c = cpu_repeats;
        std::sort(t.begin(), t.end());
        std::sort(c.begin(), c.end());
        return {first, t[t.size() / 2], t.front(), cpu / wall, c[c.size() / 2]};
    }
};

// Runs every side once per round, runs + 1 rounds, the side that starts moving by one each round.
void alternate(std::vector<Side*> sides, int runs) {
    for (int round = 0; round <= runs; ++round) {
        for (std::size_t k = 0; k < sides.size(); ++k) {
            Side& s = *sides[(k + std::size_t(round)) % sides.size()];
            std::optional<tbb::global_control> limit;
            if (s.threads > 0) limit.emplace(tbb::global_control::max_allowed_parallelism, s.threads);
            const double cpu0 = cpu_ms();
            const auto a = std::chrono::steady_clock::now();
            s.run();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
            if (round == 0) {
                s.first = ms;
                continue;
            }
            s.repeats.push_back(ms);
            s.cpu_repeats.push_back(cpu_ms() - cpu0);
            s.cpu += s.cpu_repeats.back();
            s.wall += ms;
        }
    }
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

// Encodes into a fresh block of kOutputReserve bytes (libjpeg-turbo grows it if it must) and returns
// the size of the file; the block is freed before returning, as our encoder's result is.
std::size_t libjpeg_encode(const std::vector<std::uint8_t>& px, int quality, bool sub420) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned long size = kOutputReserve;
    auto* mem = static_cast<unsigned char*>(std::malloc(size));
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
    jpeg_destroy_compress(&c);
    std::free(mem);
    return size;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = kDefaultRuns;
    bool pool = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeats") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--one-thread") == 0) {
            pool = false;
        } else {
            std::fprintf(stderr, "usage: %s [--repeats N] [--one-thread]\n", argv[0]);
            return 2;
        }
    }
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
    std::printf(
        "times in ms, median (best) of %d repeats, first run apart; 8T = the whole pool, 1T = one thread\n",
        runs);
    std::printf("%-10s %16s %6s %16s %16s %16s %15s %11s %11s %7s %20s\n", "", "ours 8T", "cores", "ours 1T",
                "libjpeg-turbo", "speed-up 8T", "first 8T/1T/lj", "ours B", "libjpeg-t B", "size",
                "CPU 1T/lj (ratio)");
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
        const auto q = std::uint8_t(c.quality);
        Side ours8{[&] { ours_size = vm::codecs::encode_jpeg(image, q, c.sub, {})->size(); }, 0};
        Side ours1{[&] { ours_size = vm::codecs::encode_jpeg(image, q, c.sub, {})->size(); }, 1};
        Side ref{[&] { ref_size = libjpeg_encode(px, c.quality, c.sub == vm::codecs::Subsampling::S420); },
                 0};
        if (pool)
            alternate({&ours8, &ours1, &ref}, runs);
        else
            alternate({&ours1, &ref}, runs);
        const double none = std::nan("");  // the 8-thread columns of a run without that side
        const Timing o = pool ? ours8.timing() : Timing{none, none, none, none, none}, o1 = ours1.timing(),
                     r = ref.timing();
        std::printf(
            "%-10s %7.1f (%6.1f) %6.1f %7.1f (%6.1f) %7.1f (%6.1f) %6.2fx (%5.2fx) %4.0f/%4.0f/%4.0f %11zu "
            "%11zu %6.3fx %6.1f/%6.1f (%4.2fx)\n",
            c.name, o.median, o.best, o.cores, o1.median, o1.best, r.median, r.best, r.median / o.median,
            r.best / o.best, o.first, o1.first, r.first, ours_size, ref_size,
            double(ours_size) / double(ref_size), o1.cpu_median, r.cpu_median, r.cpu_median / o1.cpu_median);
    }
    std::printf("load average after:  %s\n", loadavg().c_str());
    std::printf(
        "speed-up = libjpeg-turbo time / our time; size = our bytes / libjpeg-turbo bytes;\n"
        "cores = CPU time / wall time of our 8T runs (below 8 when the machine is shared);\n"
        "CPU 1T/lj = median process CPU time of a run of ours on one thread and of libjpeg-turbo, and their\n"
        "ratio (lj / ours): both run on one thread, so on a shared machine this leaves out waiting for a "
        "core\n");
    return 0;
}

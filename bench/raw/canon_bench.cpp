// Decoding synthetic 24-megapixel Canon files (CR2 lossless JPEG with slices, CR3 lossless CRX in
// four tiles, CR3 wavelet CRX) against LibRaw's unpack (dcraw_emu -timing, a new process each time) in
// one run. Our figures are the best of the repetitions, whose large arrays come from the memory the ones
// before freed, and the first decode, whose pages are all fresh.
//
//   bench_raw_canon [repetitions]
#include <fcntl.h>
#include <oneapi/tbb/global_control.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <raster/buffer.hpp>
#include <raw/probe.hpp>
#include <string>
#include <thread>
#include <vector>

#include "makers/canon_encode.hpp"
#include "makers/cr3_encode.hpp"
#include "peer_process.hpp"

namespace {

using namespace vm::raw;
using vm::bench::Clock;
using vm::bench::ms_since;
// What a peer wrote, or none when it failed.
std::optional<std::string> run(const std::vector<std::string>& argv) {
    auto r = vm::bench::run_peer(argv);
    if (!r) return std::nullopt;
    return std::move(r->second);
}

std::optional<double> libraw_unpack(const std::string& path, int reps) {
    std::optional<double> best;
    for (int i = 0; i < reps; ++i) {
        auto r = run({"dcraw_emu", "-timing", "-d", "-4", path});
        if (!r) return std::nullopt;
        const auto at = r->find("LibRaw::unpack()");
        if (at == std::string::npos) return std::nullopt;
        const double ms = std::strtod(r->c_str() + r->find(':', at + 16) + 1, nullptr);
        best = std::min(best.value_or(ms), ms);
    }
    return best;
}

std::vector<std::uint16_t> mosaic(std::size_t w, std::size_t h, unsigned bits) {
    std::mt19937 g(5);
    std::normal_distribution<double> noise(0.0, 12.0);
    std::vector<std::uint16_t> v(w * h);
    const double maximum = (1 << bits) - 1;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const double base = 600 + 0.5 * maximum * (0.5 + 0.4 * std::sin(x * 0.003) * std::cos(y * 0.002));
            v[y * w + x] = static_cast<std::uint16_t>(std::clamp(base + noise(g), 0.0, maximum));
        }
    return v;
}

void bench(const char* name, const std::vector<std::uint8_t>& file, const char* ext, int reps) {
    const std::string path =
        (std::filesystem::temp_directory_path() / (std::string("vm_bench_canon.") + ext)).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // Per thread count: the first decode after the kept memory is given back (every page fresh, as in a
    // new process), then the best of `reps` decodes (the large arrays those leave are reused).
    double first[2] = {0, 0}, ours[2] = {0, 0};
    int i = 0;
    for (unsigned threads : {1u, 8u}) {
        oneapi::tbb::global_control g(oneapi::tbb::global_control::max_allowed_parallelism, threads);
        // The decode alone: the image is freed after the clock stops, as LibRaw's unpack time leaves
        // out freeing its buffers.
        vm::raster::release_kept_memory();
        double best = 1e300;
        for (int r = 0; r <= reps; ++r) {
            const auto t = Clock::now();
            auto img = decode(file);
            const double ms = ms_since(t);
            if (r == 0)
                first[i] = ms;
            else
                best = std::min(best, ms);
            if (!img) std::fprintf(stderr, "decode failed\n");
        }
        ours[i++] = best;
    }
    const auto lr = libraw_unpack(path, reps);
    ::setenv("OMP_NUM_THREADS", "1", 1);
    const auto lr1 = libraw_unpack(path, reps);
    ::unsetenv("OMP_NUM_THREADS");
    std::printf(
        "%-28s %9zu bytes  ours 1 thread %7.1f ms, 8 threads %7.1f ms (first decode %.1f and %.1f ms)", name,
        file.size(), ours[0], ours[1], first[0], first[1]);
    if (lr && lr1)
        std::printf(
            "\n    LibRaw unpack %7.1f ms (OMP_NUM_THREADS=1) and %7.1f ms (default threads) -> ours %.2fx "
            "faster on 1 thread, %.2fx on 8 threads (first decode %.2fx and %.2fx)\n",
            *lr1, *lr, *lr1 / ours[0], *lr / ours[1], *lr1 / first[0], *lr / first[1]);
    else
        std::printf("  LibRaw: dcraw_emu not available or refused the file\n");
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".ppm");
    std::filesystem::remove(path + ".tiff");
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::size_t W = 6000, H = 4000;
    test::Cr2Spec cr2;
    cr2.width = W;
    cr2.height = H;
    cr2.precision = 14;
    cr2.samples = mosaic(W, H, 14);
    cr2.slices = std::array<std::uint32_t, 3>{2, 1920, 2160};
    bench("CR2 (lossless JPEG, slices)", test::write_cr2(cr2), "cr2", reps);

    test::Cr3Spec cr3;
    cr3.width = W;
    cr3.height = H;
    cr3.tile_width = W / 2;
    cr3.tile_height = H / 2;
    cr3.samples = cr2.samples;
    bench("CR3 lossless CRX, 4 tiles", test::write_cr3(cr3), "cr3", reps);
    cr3.tile_width = W;
    cr3.tile_height = H;
    cr3.levels = 3;
    cr3.q = 10;
    bench("CR3 wavelet CRX, 1 tile", test::write_cr3(cr3), "cr3", reps);
    std::printf("(machine: %u hardware threads)\n", std::thread::hardware_concurrency());
    return 0;
}

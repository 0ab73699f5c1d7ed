// Decoding synthetic 24-megapixel Canon files (CR2 lossless JPEG with slices, CR3 lossless CRX in
// four tiles, CR3 wavelet CRX) against LibRaw's unpack (dcraw_emu -timing, a new process each time) in
// one run. LibRaw unpacks in a fresh process, so the headline ratio sets it against our first decode:
// one after the kept memory is given back, whose pages are all fresh. Our warm decode (its large arrays
// from the memory the decode before freed) is shown beside it. Ours and LibRaw alternate run by run;
// each figure is the best of the repetitions. A ratio LibRaw / ours above 1: ours is faster.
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

#include "laps.hpp"
#include "makers/canon_encode.hpp"
#include "makers/cr3_encode.hpp"
#include "peer_process.hpp"

namespace {

using namespace vm::raw;
using vm::bench::Clock;
using vm::bench::ms_since;
constexpr unsigned kThreadCounts[] = {1, 8};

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
    // Per thread count and repetition: our decode after the kept memory is given back (every page
    // fresh, as in a new process), our decode again (the large arrays the first left are reused), then
    // LibRaw's unpack in a new process (OMP_NUM_THREADS=1 for one thread). The image is freed after the
    // clock stops, as LibRaw's unpack time leaves out freeing its buffers.
    double fresh[2] = {1e300, 1e300}, warm[2] = {1e300, 1e300}, peer[2] = {1e300, 1e300};
    bool have_peer = true;
    for (int i = 0; i < 2; ++i) {
        const unsigned threads = kThreadCounts[i];
        oneapi::tbb::global_control g(oneapi::tbb::global_control::max_allowed_parallelism, threads);
        if (threads == 1) ::setenv("OMP_NUM_THREADS", "1", 1);
        for (int r = 0; r < reps; ++r) {
            for (double* best : {&fresh[i], &warm[i]}) {
                if (best == &fresh[i]) vm::raster::release_kept_memory();
                const auto t = Clock::now();
                auto img = decode(file);
                const double ms = ms_since(t);
                if (!img) std::fprintf(stderr, "decode failed\n");
                *best = std::min(*best, ms);
            }
            if (const auto lr = vm::bench::libraw_unpack_ms(path))
                peer[i] = std::min(peer[i], *lr);
            else
                have_peer = false;
        }
        ::unsetenv("OMP_NUM_THREADS");
    }
    std::printf("%-28s %9zu bytes, best of %d\n", name, file.size(), reps);
    for (int i = 0; i < 2; ++i) {
        std::printf("    %u thread(s): ours first decode %7.1f ms, warm %7.1f ms", kThreadCounts[i], fresh[i],
                    warm[i]);
        if (have_peer)
            std::printf("; LibRaw unpack %7.1f ms -> LibRaw / ours: first decode %.2f (warm %.2f)\n", peer[i],
                        peer[i] / fresh[i], peer[i] / warm[i]);
        else
            std::printf("; LibRaw: dcraw_emu not available or refused the file\n");
    }
    std::filesystem::remove(path);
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
    std::printf("(machine: %u hardware threads; load average %s)\n", std::thread::hardware_concurrency(),
                vm::bench::load_average().c_str());
    return 0;
}

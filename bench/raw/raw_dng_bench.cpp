// Decoding and developing a 24-megapixel lossless-JPEG DNG, against LibRaw (dcraw_emu) and dcraw in
// one run. The DNG is written by our writer from the real sensor data of the colour-chart sample,
// tiled to 6000 × 4000. At each thread count, the first decode and the first development run after
// the kept memory is given back (every page fresh, as in a new process, which is how the peers run);
// the others are the best of the repetitions, whose large arrays come from the memory the ones before
// freed.
//
//   bench_raw_dng [repetitions]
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
#include <iterator>
#include <optional>
#include <raster/buffer.hpp>
#include <raw/develop.hpp>
#include <raw/dngwrite.hpp>
#include <raw/probe.hpp>
#include <raw/testing/tiled.hpp>
#include <string>
#include <thread>
#include <vector>

#include "laps.hpp"
#include "peer_process.hpp"

namespace {

using namespace vm::raw;
using vm::bench::best_of;
using vm::bench::Clock;
using vm::bench::ms_since;
constexpr auto run = [](const std::vector<std::string>& argv, bool quiet) {
    return vm::bench::run_peer(argv, quiet);
};
using vm::bench::libraw_step;

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const char* dir = std::getenv("VM_SAMPLES_DIR");
    const std::string chart = std::string(dir ? dir : VM_SAMPLES_DIR) +
                              "/raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
    std::ifstream in(chart, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto src = decode(bytes);
    if (!src) {
        std::fprintf(stderr, "cannot read %s\n", chart.c_str());
        return 1;
    }
    // 6000 × 4000 from the chart's active area, repeated with even offsets so the pattern stays RGGB.
    const RawImage big = testing::tiled(*src, 6000, 4000);
    dngwrite::DngOptions opt;
    opt.compression = 1;
    opt.tile_size = 256;
    std::vector<std::uint8_t> dng;
    const double write_ms = best_of(1, [&] { dng = dngwrite::write_dng(big, opt).value(); });
    const std::string path = (std::filesystem::temp_directory_path() / "vm_bench_24mp_ljpeg.dng").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(dng.data()), static_cast<std::streamsize>(dng.size()));
    std::printf("24 MP lossless-JPEG DNG: %zu bytes, written in %.1f ms (8 threads)\n", dng.size(), write_ms);

    const unsigned cores = std::thread::hardware_concurrency();
    for (unsigned threads : {8u, 1u}) {
        oneapi::tbb::global_control g(oneapi::tbb::global_control::max_allowed_parallelism, threads);
        vm::raster::release_kept_memory();
        const double first_dec = best_of(1, [&] { (void)decode(dng).value(); });
        const double dec = best_of(reps, [&] { (void)decode(dng).value(); });
        vm::raster::release_kept_memory();
        const double first_dev = best_of(1, [&] { (void)develop(decode(dng).value(), 2).value(); });
        const double dev = best_of(reps, [&] { (void)develop(decode(dng).value(), 2).value(); });
        std::printf(
            "ours, %u thread(s): decode %.1f ms (first %.1f ms), decode + AHD development %.1f ms (first "
            "%.1f ms)\n",
            threads, dec, first_dec, dev, first_dev);
        if (threads != 8) continue;
        double lr_unpack = 1e300, lr_total = 1e300, dc_decode = 1e300, dc_dev = 1e300;
        bool have_libraw = false, have_dcraw = false;
        for (int i = 0; i < reps; ++i) {
            if (auto r = run({"dcraw_emu", "-timing", "-q", "3", "-4", "-o", "0", path}, false)) {
                const auto u = libraw_step(r->second, "unpack()"),
                           p = libraw_step(r->second, "dcraw_process()");
                if (!u || !p) std::fprintf(stderr, "unexpected dcraw_emu report: %s\n", r->second.c_str());
                if (u && p) {
                    have_libraw = true;
                    lr_unpack = std::min(lr_unpack, *u);
                    lr_total = std::min(lr_total, *u + *p);
                }
            }
            if (auto r = run({"dcraw", "-D", "-4", "-c", path}, true)) {
                have_dcraw = true;
                dc_decode = std::min(dc_decode, r->first);
            }
            if (auto r = run({"dcraw", "-q", "3", "-4", "-o", "0", "-c", path}, true))
                dc_dev = std::min(dc_dev, r->first);
        }
        if (have_libraw)
            std::printf(
                "LibRaw (dcraw_emu -timing): unpack %.1f ms, unpack + dcraw_process (AHD) %.1f ms -> "
                "first decode %.2fx faster, first development %.2fx faster (warm: %.2fx and %.2fx)\n",
                lr_unpack, lr_total, lr_unpack / first_dec, lr_total / first_dev, lr_unpack / dec,
                lr_total / dev);
        else
            std::printf("LibRaw's dcraw_emu not available or failed (libraw-bin)\n");
        if (have_dcraw)
            std::printf(
                "dcraw (whole process, writing to a pipe): -D -4 %.1f ms, -q 3 -4 %.1f ms -> first decode "
                "%.2fx faster, first development %.2fx faster (warm: %.2fx and %.2fx)\n",
                dc_decode, dc_dev, dc_decode / first_dec, dc_dev / first_dev, dc_decode / dec, dc_dev / dev);
        else
            std::printf("dcraw not available\n");
    }
    std::printf("(machine: %u hardware threads; load average %s)\n", cores,
                vm::bench::load_average().c_str());
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".ppm");  // dcraw_emu's output
    return 0;
}

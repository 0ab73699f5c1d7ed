// The development steps one at a time on the colour-chart sample's sensor data tiled to a chosen size:
// scaling to 0..1, AHD demosaicing and highlight reconstruction, then the whole development as the raw
// path runs it (AHD reading the scaled rows itself), on a chosen number of threads. Small
// sizes on one thread suit instruction counting (valgrind --tool=callgrind).
//
//   bench_raw_develop_steps [width height [threads [repetitions]]]
//   bench_raw_develop_steps --write <dng> [width height]   the tiled data as an uncompressed DNG (the
//                                                          whole-process benchmark's input), kept
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <raw/demosaic.hpp>
#include <raw/develop.hpp>
#include <raw/dngwrite.hpp>
#include <raw/highlight.hpp>
#include <raw/probe.hpp>
#include <raw/testing/tiled.hpp>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    const char* write_to = nullptr;
    if (argc >= 3 && std::string(argv[1]) == "--write") {
        write_to = argv[2];
        argv += 2;
        argc -= 2;
    }
    const std::size_t width = argc > 2 ? std::strtoul(argv[1], nullptr, 10) : 6000;
    const std::size_t height = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 4000;
    const std::size_t threads = argc > 3 ? std::max(1ul, std::strtoul(argv[3], nullptr, 10)) : 8;
    const int reps = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    const char* dir = std::getenv("VM_SAMPLES_DIR");
    const std::string chart = std::string(dir ? dir : VM_SAMPLES_DIR) +
                              "/raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
    std::ifstream in(chart, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto src = vm::raw::decode(bytes);
    if (!src || width < 4 || height < 4) {
        std::fprintf(stderr, "cannot read %s, or the size is below 4 × 4\n", chart.c_str());
        return 1;
    }
    const vm::raw::RawImage big = vm::raw::testing::tiled(*src, width, height);
    if (write_to) {
        vm::raw::dngwrite::DngOptions opt;
        opt.compression = 1;
        const auto dng = vm::raw::dngwrite::write_dng(big, opt);
        if (!dng) return 1;
        std::ofstream(write_to, std::ios::binary)
            .write(reinterpret_cast<const char*>(dng->data()), static_cast<std::streamsize>(dng->size()));
        std::printf("%s: %zu×%zu uncompressed DNG, %zu bytes\n", write_to, width, height, dng->size());
        return 0;
    }

    oneapi::tbb::global_control g(oneapi::tbb::global_control::max_allowed_parallelism, threads);
    double scale = 1e300, ahd = 1e300, hl = 1e300, dev = 1e300;
    for (int r = 0; r < reps; ++r) {
        auto t = Clock::now();
        auto n = vm::raw::normalized(big);
        if (!n) return 1;
        scale = std::min(scale, ms_since(t));
        t = Clock::now();
        auto img = vm::raw::demosaic::demosaic(*n, 2);
        ahd = std::min(ahd, ms_since(t));
        t = Clock::now();
        vm::raw::highlight::reconstruct(img, {2.0f, 1.0f, 1.5f}, 0.5f);
        hl = std::min(hl, ms_since(t));
        t = Clock::now();
        if (!vm::raw::develop(big, 2)) return 1;
        dev = std::min(dev, ms_since(t));
    }
    std::printf(
        "%zu×%zu on %zu thread(s), best of %d: scaling %.1f ms, AHD %.1f ms, highlights %.1f ms; "
        "develop (AHD reading scaled rows) %.1f ms\n",
        width, height, threads, reps, scale, ahd, hl, dev);
    return 0;
}

// Source decodes of a 24-megapixel lossless-JPEG DNG at the three tiers (no limit, 2560, 512) against
// LibRaw's dcraw_emu (-q 3: AHD, and -h: half size) in one run, with the decode's stage line and the
// peak memory. The DNG is written by the raw writer from the colour-chart sample's sensor data, tiled to
// 6000 × 4000.
//
//   [VELMORA_PROFILE=1] bench_preview_decode [repetitions]
#include <oneapi/tbb/global_control.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <codecs/encode.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <peer_process.hpp>
#include <preview/decode.hpp>
#include <preview/embedded.hpp>
#include <raw/probe.hpp>
#include <string>
#include <thread>
#include <tiff/tags.hpp>
#include <tiff/writer.hpp>
#include <vector>

#include "chart_dng.hpp"

namespace {

using vm::bench::best_of;
using vm::bench::Clock;
using vm::bench::make_dng;
using vm::bench::ms_since;

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::vector<std::uint8_t> chart_bytes = vm::bench::read_chart_sample();
    if (chart_bytes.empty()) return 1;
    const std::vector<std::uint8_t> dng = make_dng(chart_bytes);
    // One file per process: runs side by side must not remove each other's file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("vm_bench_preview_24mp_" + std::to_string(::getpid()) + ".dng"))
                                 .string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(dng.data()), static_cast<std::streamsize>(dng.size()));
    std::printf("24 MP lossless-JPEG DNG: %zu bytes\n", dng.size());

    struct Tier {
        const char* name;
        std::uint64_t max;
    };
    const Tier tiers[] = {{"tier 2 (no limit, AHD)", vm::preview::files::kNoLimit},
                          {"tier 1 (2560, binned)", 2560},
                          {"tier 0 (512, binned)", 512}};
    double tier_ms[3] = {};
    for (unsigned threads : {8u, 1u}) {
        oneapi::tbb::global_control g(oneapi::tbb::global_control::max_allowed_parallelism, threads);
        for (int t = 0; t < 3; ++t) {
            std::size_t w = 0, h = 0;
            const double ms = best_of(reps, [&] {
                auto r = vm::preview::files::load_bytes(dng, tiers[t].max);
                if (!r) {
                    std::fprintf(stderr, "decode failed: %s\n", r.error().c_str());
                    std::exit(1);
                }
                w = r->picture.width;
                h = r->picture.height;
            });
            if (threads == 8) tier_ms[t] = ms;
            std::printf("ours, %u thread(s), %s: %.1f ms -> %zu×%zu\n", threads, tiers[t].name, ms, w, h);
        }
    }
    // Run with VELMORA_PROFILE=1 for each decode's stage line on standard error.

    double q3 = 1e300, half = 1e300;
    bool have = false;
    for (int i = 0; i < reps; ++i) {
        if (auto r = vm::bench::run_peer({"dcraw_emu", "-q", "3", "-4", "-o", "0", "-Z", "-", path}, true)) {
            have = true;
            q3 = std::min(q3, r->first);
        }
        if (auto r = vm::bench::run_peer({"dcraw_emu", "-h", "-4", "-o", "0", "-Z", "-", path}, true))
            half = std::min(half, r->first);
    }
    if (have) {
        std::printf("LibRaw dcraw_emu (whole process): -q 3 %.1f ms, -h %.1f ms\n", q3, half);
        std::printf(
            "ratios: tier 2 vs -q 3 %.2fx, tier 0 vs -h %.2fx, tier 1 vs -h %.2fx (above 1: ours faster)\n",
            q3 / tier_ms[0], half / tier_ms[2], half / tier_ms[1]);
    } else {
        std::printf("LibRaw's dcraw_emu not available (libraw-bin)\n");
    }
    // 8-bit quick previews (256 long edge) from a 24 MP JPEG held in a raw-like TIFF, as embedded previews
    // are: one call alone, then eight threads calling at once.
    {
        vm::raster::Image<vm::raster::Rgba8> img(6000, 4000);
        for (std::size_t y = 0; y < 4000; ++y)
            for (std::size_t x = 0; x < 6000; ++x)
                img.pixels[y * 6000 + x] = {static_cast<std::uint8_t>(x / 24),
                                            static_cast<std::uint8_t>(y / 16),
                                            static_cast<std::uint8_t>((x ^ y) & 255), 255};
        const auto jpeg = vm::codecs::encode_jpeg(vm::codecs::EncodeImage::rgba8(img), 90,
                                                  vm::codecs::Subsampling::S420, {})
                              .value();
        vm::tiff::IfdBuilder ifd0;
        ifd0.set(vm::tiff::tag::kImageWidth, vm::tiff::Value::make_long({1}));
        ifd0.set(0xC6F0, vm::tiff::Value::make_undefined(jpeg));
        const auto file = vm::tiff::TiffWriter{}.write({ifd0}).value();
        const double one = best_of(reps, [&] {
            if (!vm::preview::files::embedded_preview_srgb(file, 256)) std::exit(1);
        });
        constexpr int kPerThread = 6;
        const auto t = Clock::now();
        std::vector<std::thread> workers;
        for (int i = 0; i < 8; ++i)
            workers.emplace_back([&] {
                for (int k = 0; k < kPerThread; ++k)
                    (void)vm::preview::files::embedded_preview_srgb(file, 256);
            });
        for (auto& w : workers) w.join();
        const double all = ms_since(t);
        std::printf(
            "8-bit previews of a 24 MP embedded JPEG (%zu bytes): %.1f ms alone, %.0f per second with 8 "
            "threads\n",
            jpeg.size(), one, 8.0 * kPerThread * 1000.0 / all);
    }
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    std::printf("peak memory of this process: %.0f MiB (machine: %u hardware threads)\n",
                ru.ru_maxrss / 1024.0, std::thread::hardware_concurrency());
    std::filesystem::remove(path);
    return 0;
}

// Decoding synthetic 24-megapixel Fujifilm RAF (compressed X-Trans and Bayer, lossless) and
// Panasonic RW2 (raw format 5, 14-bit) files with 8 threads and with one, against LibRaw's unpack()
// (dcraw_emu -timing -h), alternating runs of both sides. The RW2 file carries the stripped DMC-LX3 sample's
// IFD0 (sizes rewritten) so that LibRaw reads it as that camera; it is skipped when the sample is missing.
//
//   bench_raw_fuji [repetitions]
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <raster/buffer.hpp>
#include <raw/probe.hpp>
#include <string>
#include <vector>

#include "makers/raf_encoder.hpp"
#include "makers/rw2_encoder.hpp"
#include "peer_process.hpp"

namespace {

using namespace vm::raw;
using vm::bench::Clock;
using vm::bench::ms_since;
// LibRaw's unpack() milliseconds from a dcraw_emu -timing report (it writes a half-size image next to
// the file, discarded).
std::optional<double> libraw_unpack_ms(const std::string& path) {
    auto r = vm::bench::run_peer({"dcraw_emu", "-timing", "-h", path});
    if (!r) return std::nullopt;
    const auto at = r->second.find("unpack():");
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(r->second.c_str() + at + 9, nullptr);
}

// Milliseconds of one whole decode of `file`.
double decode_ms(const std::vector<std::uint8_t>& file) {
    const auto s = Clock::now();
    auto img = decode(file);
    const double ms = ms_since(s);
    if (!img) {
        std::fprintf(stderr, "decode failed: %s\n", img.error().message().c_str());
        std::exit(1);
    }
    return ms;
}

struct Spread {
    double median, best;
};
Spread spread(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    return {t[t.size() / 2], t.front()};
}

std::vector<std::uint16_t> texture(std::size_t w, std::size_t h, unsigned bits) {
    std::vector<std::uint16_t> v(w * h);
    std::uint32_t x = 12345;
    const std::uint32_t max = (1u << bits) - 1;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t c = 0; c < w; ++c) {
            x = x * 1664525u + 1013904223u;
            const std::uint32_t base = static_cast<std::uint32_t>((c * 3 + y * 2) % (max / 2));
            v[y * w + c] = static_cast<std::uint16_t>(std::min(max, base + (x >> 26)));
        }
    return v;
}

// Our decode on 8 threads and LibRaw's unpack (which runs its stripes in parallel too) alternate,
// `reps` runs each after one untimed run of both, so that both sides meet the same machine load; then
// our decode on one thread. Ratios are LibRaw's time over ours, median against median and best
// against best. The untimed run of ours is timed on its own: the first decode, whose pages are all fresh
// (the runs after it reuse the large arrays it freed).
void report(const char* name, const std::vector<std::uint8_t>& file, const std::string& path, int reps) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    std::vector<double> ours, peer, single;
    double first = 0;
    bool have_peer = false;
    {
        // One limit for all runs: setting it anew before each decode costs the pool's threads.
        oneapi::tbb::global_control c(oneapi::tbb::global_control::max_allowed_parallelism, 8);
        // The first decode after the kept memory is given back, every page fresh as in a new process.
        vm::raster::release_kept_memory();
        first = decode_ms(file);
        have_peer = libraw_unpack_ms(path).has_value();
        for (int i = 0; i < reps; ++i) {
            ours.push_back(decode_ms(file));
            if (!have_peer) continue;
            if (auto lr = libraw_unpack_ms(path))
                peer.push_back(*lr);
            else
                have_peer = false;
        }
    }
    oneapi::tbb::global_control c(oneapi::tbb::global_control::max_allowed_parallelism, 1);
    for (int i = 0; i < reps; ++i) single.push_back(decode_ms(file));
    const Spread o = spread(ours), s = spread(single);
    std::printf(
        "%s (%zu bytes), %d runs:\n  ours   8 threads: median %6.1f ms, best %6.1f ms (1 thread: median "
        "%.1f ms, best %.1f ms; first decode on 8 threads %.1f ms)\n",
        name, file.size(), reps, o.median, o.best, s.median, s.best, first);
    if (have_peer) {
        const Spread p = spread(peer);
        std::printf(
            "  LibRaw unpack:    median %6.1f ms, best %6.1f ms -> %.2fx (median), %.2fx (best), %.2fx "
            "(LibRaw's median over our first decode)\n",
            p.median, p.best, p.median / o.median, p.best / o.best, p.median / first);
    } else {
        std::printf("  LibRaw's dcraw_emu not available or failed\n");
    }
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".ppm");
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    // Files in memory where there is a tmpfs, so that writing back LibRaw's output image to disk does
    // not run during our next decode.
    const std::string dir = std::filesystem::is_directory("/dev/shm")
                                ? std::string("/dev/shm")
                                : std::filesystem::temp_directory_path().string();

    const std::uint32_t w = 6144, h = 4002;  // eight full stripes, 24.6 MP
    for (bool xtrans : {true, false}) {
        test::RafSpec s;
        s.width = w;
        s.height = h;
        s.bits = 14;
        s.mode = 2;
        s.xtrans = xtrans;
        s.make = "FUJIFILM";
        s.model = "X-T2";
        if (xtrans) {
            const Cfa x = Cfa::xtrans();
            s.records.push_back({0x0131, {x.pattern.rbegin(), x.pattern.rend()}});
        }
        s.samples = texture(w, h, 14);
        report(xtrans ? "RAF X-Trans lossless 14-bit 6144x4002" : "RAF Bayer lossless 14-bit 6144x4002",
               test::encode_raf(s), dir + "/vm_bench_fuji.raf", reps);
    }

    const std::string lx3 = std::string(VM_SAMPLES_DIR) + "/raw/rw2/exiftool_Panasonic_LX3_stripped.rw2";
    std::ifstream in(lx3, std::ios::binary);
    if (!in) {
        std::printf("RW2: sample %s not found, skipped\n", lx3.c_str());
        return 0;
    }
    std::vector<std::uint8_t> head((std::istreambuf_iterator<char>(in)), {});
    head.resize(12322);
    const std::uint32_t rw = 6003, rh = 4000;  // whole 9-sample blocks per row
    const std::size_t ifd = head[4] | (head[5] << 8), n = head[ifd] | (head[ifd + 1] << 8);
    for (std::size_t e = ifd + 2; e < ifd + 2 + 12 * n; e += 12) {
        const unsigned tag = head[e] | (head[e + 1] << 8);
        const auto set = [&](unsigned v) {
            head[e + 8] = static_cast<std::uint8_t>(v);
            head[e + 9] = static_cast<std::uint8_t>(v >> 8);
        };
        if (tag == 2) set(rw);
        if (tag == 3) set(rh);
        if (tag == 10) set(14);
        if (tag == 45) set(5);
    }
    test::Rw2Spec s;
    s.width = rw;
    s.height = rh;
    s.bits = 14;
    s.raw_format = 5;
    s.samples = texture(rw, rh, 14);
    auto ours = test::encode_rw2(s);
    const std::size_t data = (std::size_t{rw} * rh + 8) / 9 * 16;
    head.insert(head.end(), ours->end() - static_cast<std::ptrdiff_t>(data), ours->end());
    report("RW2 raw format 5 14-bit 6003x4000", head, dir + "/vm_bench_fuji.rw2", reps);
    return 0;
}

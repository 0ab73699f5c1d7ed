// A 24-megapixel maker raw copied as a lossless DNG, beside LibRaw reading the same raw.
//
// The raw: the colour-chart DNG's sensor data tiled to 6000 × 4000 and written as a CR2 and as a NEF
// by the raw decoders' test encoders. Per container and repetition, alternating:
//   - ours: the conversion "photo.convertToDng" runs (read, decode, DNG encode, decode again and
//     compare every sample, write beside the raw), in this process; wall and processor time of the
//     whole process, the DNG's size;
//   - dcraw_emu -disinterp -4 -T: LibRaw reading the raw and writing its sensor data, not
//     interpolated, as a linear 16-bit RGB TIFF (this dcraw_emu has no -D), as a whole process;
//   - unprocessed_raw -T: LibRaw's tool writing the unprocessed sensor data as a one-channel 16-bit
//     TIFF, the closest like-for-like of reading the raw, as a whole process;
//   - raw-identify: LibRaw opening the raw and reporting it, as a whole process.
// Peer times are wall and processor time from wait4.
// The first run of each side is reported apart from the median of the others. Run it under
// `taskset` to choose the cores.
//
//   bench_engine_dng_convert [repetitions]     (7 by default)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <engine/commands/files/dng_write.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <raw/probe.hpp>
#include <raw/testing/tiled.hpp>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "canon_encode.hpp"
#include "laps.hpp"
#include "makers/nps_encode.hpp"
#include "timing.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vm::bench::Times;

constexpr std::size_t kWidth = 6000;
constexpr std::size_t kHeight = 4000;
constexpr unsigned kBits = 14;
constexpr int kDefaultRepetitions = 7;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kMicrosPerSecond = 1e6;
constexpr double kMsPerSecond = 1e3;

std::vector<std::uint8_t> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

double seconds_ms(const timeval& t) {
    return (static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / kMicrosPerSecond) * kMsPerSecond;
}

// Runs argv with its standard output to `out` (or discarded) and standard error discarded; wall and
// processor time of it and the children it waited for, or none when it failed.
std::optional<std::pair<double, double>> timed(const std::vector<std::string>& argv, const char* out) {
    posix_spawn_file_actions_t a;
    posix_spawn_file_actions_init(&a);
    posix_spawn_file_actions_addopen(&a, 1, out != nullptr ? out : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&a, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    const auto t = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &a, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&a);
    if (rc != 0) return std::nullopt;
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return std::pair{wall, seconds_ms(ru.ru_utime) + seconds_ms(ru.ru_stime)};
}

struct Side {
    std::string name;
    Times times;
    bool failed = false;
};

double median_of_repeats(const std::vector<double>& v) {
    if (v.size() < 2) return v.empty() ? 0.0 : v.front();
    return vm::bench::spread(std::vector<double>(v.begin() + 1, v.end())).median;
}

void print_sides(const std::vector<Side>& sides) {
    std::printf(
        "  ours/this: median wall of our repeats over this side's (first: first runs); below 1, ours is "
        "faster\n");
    std::printf("  %-30s %10s %10s %12s %12s %9s %9s\n", "side", "first ms", "first cpu", "repeats ms",
                "repeats cpu", "ours/this", "(first)");
    const Side& ours = sides.front();
    for (const Side& s : sides) {
        if (s.failed || s.times.wall.empty()) {
            std::printf("  %-30s failed\n", s.name.c_str());
            continue;
        }
        const double rep = median_of_repeats(s.times.wall);
        const double rep_cpu = median_of_repeats(s.times.cpu);
        std::printf("  %-30s %10.1f %10.1f %12.1f %12.1f %9.2f %9.2f\n", s.name.c_str(), s.times.wall.front(),
                    s.times.cpu.front(), rep, rep_cpu, median_of_repeats(ours.times.wall) / rep,
                    ours.times.wall.front() / s.times.wall.front());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRepetitions;
    const char* env = std::getenv("VM_SAMPLES_DIR");
    const fs::path samples = env ? env : VM_SAMPLES_DIR;
    const fs::path work = fs::temp_directory_path() / ("vm_bench_dng_convert_" + std::to_string(::getpid()));
    fs::create_directories(work);
    std::printf("%u hardware threads available, load %s\n", std::thread::hardware_concurrency(),
                vm::bench::load_average().c_str());

    const auto chart_bytes = slurp(samples / "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng");
    auto chart = vm::raw::decode(std::span<const std::uint8_t>(chart_bytes));
    if (!chart) {
        std::fprintf(stderr, "the colour-chart sample does not decode\n");
        return 1;
    }
    const vm::raw::RawImage big = vm::raw::testing::tiled(*chart, kWidth, kHeight);
    const auto& buffer = std::get<vm::raster::PixelBuffer<std::uint16_t>>(big.data);
    const std::vector<std::uint16_t> mosaic(buffer.data(), buffer.data() + buffer.size());

    vm::raw::test::Cr2Spec cr2;
    cr2.samples = mosaic;
    cr2.width = kWidth;
    cr2.height = kHeight;
    cr2.precision = kBits;
    vm::raw::test::nps::RawSpec nef;
    nef.width = static_cast<std::uint32_t>(kWidth);
    nef.height = static_cast<std::uint32_t>(kHeight);
    nef.bits = kBits;
    nef.strip = vm::raw::test::nps::pack_words16(mosaic, false);
    nef.make = "NIKON CORPORATION";
    nef.model = "NIKON D750";
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> raws = {
        {"cr2", vm::raw::test::write_cr2(cr2)}, {"nef", vm::raw::test::nps::write_nef(nef)}};

    int status = 0;
    for (const auto& [ext, bytes] : raws) {
        const fs::path raw = work / ("IMG_1." + ext);
        spit(raw, bytes);
        const fs::path tiff = raw.string() + ".tiff";
        std::printf("\n%s, %zu × %zu, %u bits, %.1f MiB, %d runs per side\n", ext.c_str(), kWidth, kHeight,
                    kBits, static_cast<double>(bytes.size()) / kMiB, reps);
        // What LibRaw makes of the file, untimed.
        const fs::path info = work / "identify.txt";
        for (const bool verbose : {false, true}) {
            std::vector<std::string> args = {"raw-identify", raw.string()};
            if (verbose) args.insert(args.begin() + 1, "-v");
            if (!timed(args, info.c_str())) {
                std::printf("  raw-identify%s fails on the file\n", verbose ? " -v" : "");
                continue;
            }
            std::ifstream in(info);
            for (std::string line; std::getline(in, line);)
                if (!verbose || line.rfind("Full size:", 0) == 0 || line.rfind("Output size:", 0) == 0)
                    std::printf("  raw-identify%s: %s\n", verbose ? " -v" : "", line.c_str());
        }

        std::vector<Side> sides = {{"ours: raw to DNG (in process)", {}},
                                   {"dcraw_emu -disinterp -4 -T", {}},
                                   {"unprocessed_raw -T", {}},
                                   {"raw-identify", {}}};
        std::uintmax_t dng_size = 0, rgb_size = 0, mosaic_size = 0;
        for (int i = 0; i < reps; ++i) {
            {
                const vm::bench::Stopwatch watch;
                auto written = vm::engine::cmd::convert::write_dng_with(nullptr, raw.string(), {});
                if (written) {
                    watch.add_to(sides[0].times);
                    dng_size = fs::file_size(*written);
                    fs::remove(*written);
                } else {
                    std::printf("  ours failed: %s\n", written.error().c_str());
                    sides[0].failed = true;
                }
            }
            const std::vector<std::vector<std::string>> writers = {
                {"dcraw_emu", "-disinterp", "-4", "-T", raw.string()},
                {"unprocessed_raw", "-T", raw.string()}};
            for (std::size_t k = 0; k < writers.size(); ++k) {
                Side& side = sides[1 + k];
                if (auto t = timed(writers[k], nullptr); t && fs::exists(tiff)) {
                    side.times.add(t->first, t->second);
                    (k == 0 ? rgb_size : mosaic_size) = fs::file_size(tiff);
                } else {
                    side.failed = true;
                }
                fs::remove(tiff);
            }
            if (auto t = timed({"raw-identify", raw.string()}, nullptr))
                sides[3].times.add(t->first, t->second);
            else
                sides[3].failed = true;
        }
        print_sides(sides);
        std::printf("  DNG %.1f MiB (raw %.1f MiB); TIFFs: dcraw_emu %.1f MiB, unprocessed_raw %.1f MiB\n",
                    static_cast<double>(dng_size) / kMiB, static_cast<double>(bytes.size()) / kMiB,
                    static_cast<double>(rgb_size) / kMiB, static_cast<double>(mosaic_size) / kMiB);
        if (sides[0].failed) status = 1;
        if (std::getenv("VM_BENCH_KEEP") == nullptr) fs::remove(raw);
    }
    std::printf("\nload %s\n", vm::bench::load_average().c_str());
    if (std::getenv("VM_BENCH_KEEP") == nullptr) fs::remove_all(work);
    return status;
}

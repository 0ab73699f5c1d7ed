// The peak memory and whole-process time of one full-size export of a 24-megapixel raw at the default
// look, through the program as a person runs it, beside darktable-cli and rawtherapee-cli on the same
// file.
//
// The raw is the colour-chart sample's sensor data tiled to 6000 × 4000 and written as a lossless-JPEG
// DNG by the raw writer. An untimed first run of the program imports it into a library ("library.import",
// added in place). Each run of ours is then a fresh process that opens that library headless, exports the
// photo as JPEG quality 90 at full size with "app.export" and quits: its peak is VmHWM read from
// /proc/<pid>/status just before the quit, its time is from the spawn to the exit. Each peer run is one
// fresh process on the same DNG at full size, JPEG quality 90 (darktable-cli `--hq true`, its default for
// a full-size export, with its library in memory, and its default processing of a raw; rawtherapee-cli
// `-d`, its default processing profile for a raw, 4:4:4): its peak is the child's ru_maxrss. Every side
// applies its own default look for a raw (ours: the raw defaults of an imported photo, colour noise
// reduction among them). The sides take turns, the first run of each is reported apart, and after each
// round (and for the medians of the later ones) each build of ours is held against each peer and the
// better of them: the time against the goal of 0.2 of the best peer's, the peak against 0.5, each ratio
// with the load average beside it.
//
// VM_BENCH_RAW names another raw to export instead of the 24 MP DNG (the samples' real 2 MP DNG, say,
// whose export is mostly the fixed cost of a process: start, library, threads); its time is then held
// against 0.25 of each peer's, its peak against no goal. VM_BENCH_BEFORE names a second build of the
// program, run as one more side. VM_BENCH_RUNS sets the rounds after the first (default 3).

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../preview/chart_dng.hpp"
#include "goal_ratio.hpp"
#include "laps.hpp"
#include "peer_process.hpp"
#include "proc_stat.hpp"
#include "program_client.hpp"
#include "scratch_dir.hpp"
#include "temp_dir.hpp"

namespace {

using namespace vm;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultRuns = 3;
constexpr int kQuality = 90;
constexpr double kMsPerSecond = 1000.0;
// The goals, as shares of the best peer's figure.
constexpr double kBigTimeGoal = 0.2;
constexpr double kBigPeakGoal = 0.5;
constexpr double kSmallTimeGoal = 0.25;

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    const int n = v != nullptr ? std::atoi(v) : 0;
    return n > 0 ? n : fallback;
}

struct Measured {
    double peak_mib = 0;
    double wall_s = 0;
    double cpu_s = 0;
};

// Runs argv with its output discarded; its peak resident memory and times, none when it failed.
std::optional<Measured> run_peer(const std::vector<std::string>& argv) {
    const auto cost = bench::run_peer_quiet(argv);
    if (!cost) return std::nullopt;
    return Measured{cost->peak_mib, cost->wall_ms / kMsPerSecond, cost->cpu_s};
}

// One fresh process of the program on the library: the export of photo 1 into `out`.
std::optional<Measured> run_ours(const std::string& binary, const fs::path& library, const fs::path& out) {
    app::testing::TempDir home;
    const auto t = Clock::now();
    std::optional<Measured> m;
    {
        bench::RunningProgram p(binary, home.path, library);
        const auto reply = p.command(
            "app.export",
            fmt::format(R"({{"ids":[1],"dir":"{}","format":"jpeg","quality":{}}})", out.string(), kQuality));
        if (!bench::reply_ok(reply)) {
            std::fprintf(stderr, "the export failed: %s\n", reply ? reply->c_str() : "no reply");
            return std::nullopt;
        }
        m = Measured{bench::status_mib(p.program.pid(), "VmHWM"), 0, bench::process_cpu_s(p.program.pid())};
    }
    m->wall_s = std::chrono::duration<double>(Clock::now() - t).count();
    return m;
}

struct Side {
    std::string name;
    std::string label;  // in the ratios
    std::function<std::optional<Measured>()> run;
    bool ours = false;
    std::vector<Measured> later;
    std::optional<Measured> this_round;
};

struct Goals {
    double time = 0;
    std::optional<double> peak;
};

// Each build of ours against each peer and against the better peer of each figure, from the figures
// `of` gives for a side (none: the side has no figure).
void print_ratios(const std::vector<Side>& sides, const Goals& goals,
                  const std::function<std::optional<Measured>(const Side&)>& of) {
    const Side* fastest = nullptr;
    const Side* leanest = nullptr;
    for (const Side& peer : sides) {
        const auto m = of(peer);
        if (peer.ours || !m) continue;
        if (fastest == nullptr || m->wall_s < of(*fastest)->wall_s) fastest = &peer;
        if (leanest == nullptr || m->peak_mib < of(*leanest)->peak_mib) leanest = &peer;
    }
    for (const Side& side : sides) {
        const auto m = of(side);
        if (!side.ours || !m) continue;
        for (const Side& peer : sides) {
            const auto p = of(peer);
            if (peer.ours || !p) continue;
            bench::print_ratio(fmt::format("time, {} / {}", side.label, peer.label), m->wall_s, p->wall_s);
            bench::print_ratio(fmt::format("peak, {} / {}", side.label, peer.label), m->peak_mib,
                               p->peak_mib);
        }
        if (fastest == nullptr) continue;
        bench::print_ratio(fmt::format("time, {} / the fastest peer ({})", side.label, fastest->label),
                           m->wall_s, of(*fastest)->wall_s, goals.time);
        bench::print_ratio(fmt::format("peak, {} / the leanest peer ({})", side.label, leanest->label),
                           m->peak_mib, of(*leanest)->peak_mib, goals.peak);
    }
}

void print(const std::string& name, const Measured& m, const std::string& note) {
    std::printf("  %-34s peak %6.0f MiB  wall %6.2f s  cpu %6.2f s%s\n", name.c_str(), m.peak_mib, m.wall_s,
                m.cpu_s, note.c_str());
    std::fflush(stdout);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
    const bench::ScratchDir scratch("vm-export-peak-");
    if (scratch.path().empty()) return 1;
    const fs::path work = scratch.path();
    const auto chart = bench::read_chart_sample();
    if (chart.empty()) return 1;
    const char* given = std::getenv("VM_BENCH_RAW");
    const bool small = given != nullptr && *given != '\0';
    const Goals goals = small ? Goals{kSmallTimeGoal, std::nullopt} : Goals{kBigTimeGoal, kBigPeakGoal};
    fs::path dng;
    if (small) {
        dng = work / "photos" / fs::path(given).filename();
        fs::create_directories(dng.parent_path());
        std::error_code ec;
        fs::copy_file(given, dng, ec);
        if (ec) {
            std::fprintf(stderr, "%s: %s\n", given, ec.message().c_str());
            return 1;
        }
        std::printf("%s, %.1f MB; %u hardware threads\n", given,
                    static_cast<double>(fs::file_size(dng)) / 1e6, std::thread::hardware_concurrency());
    } else {
        dng = work / "photos" / "chart24.dng";
        fs::create_directories(dng.parent_path());
        const auto bytes = bench::make_dng(chart);
        std::ofstream(dng, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::printf("6000 x 4000 lossless-JPEG DNG, %.1f MB; %u hardware threads\n",
                    static_cast<double>(fs::file_size(dng)) / 1e6, std::thread::hardware_concurrency());
    }

    std::vector<std::pair<std::string, std::string>> binaries{{"ours", VELMORA_BINARY}};
    if (const char* before = std::getenv("VM_BENCH_BEFORE"); before != nullptr && *before != '\0')
        binaries.emplace_back("ours, before", before);

    // The library each build of ours opens, made by an untimed import.
    std::map<std::string, fs::path> libraries;
    for (const auto& [name, binary] : binaries) {
        const fs::path lib = work / (name == "ours" ? "after.vmlx" : "before.vmlx");
        app::testing::TempDir home;
        bench::RunningProgram p(binary, home.path, lib);
        if (!bench::reply_ok(p.command("library.import",
                                       fmt::format(R"({{"paths":["{}"],"mode":"add"}})", dng.string())))) {
            std::fprintf(stderr, "%s: the import failed\n", name.c_str());
            return 1;
        }
        libraries[name] = lib;
    }

    std::vector<Side> sides;
    for (const auto& [name, binary] : binaries) {
        const fs::path out = work / ("out_" + std::to_string(sides.size()));
        sides.push_back({name + ": app.export (whole process)",
                         name,
                         [binary, lib = libraries[name], out] {
                             fs::remove_all(out);
                             return run_ours(binary, lib, out);
                         },
                         true,
                         {},
                         {}});
    }
    const std::string q = std::to_string(kQuality);
    const fs::path dt_conf = work / "darktable";
    const fs::path dt_out = work / "out_darktable" / "chart24.jpg";
    sides.push_back({"darktable-cli --hq true",
                     "darktable-cli",
                     [=] {
                         fs::remove_all(dt_out.parent_path());
                         return run_peer({"darktable-cli", dng.string(), dt_out.string(), "--hq", "true",
                                          "--core", "--disable-opencl", "--configdir",
                                          (dt_conf / "config").string(), "--cachedir",
                                          (dt_conf / "cache").string(), "--library", ":memory:", "--conf",
                                          "plugins/imageio/format/jpeg/quality=" + q});
                     },
                     false,
                     {},
                     {}});
    const fs::path rt_home = work / "rawtherapee";
    const fs::path rt_out = work / "out_rawtherapee";
    sides.push_back({"rawtherapee-cli -d (4:4:4)",
                     "rawtherapee-cli",
                     [=] {
                         fs::remove_all(rt_out);
                         fs::create_directories(rt_out);
                         return run_peer({"env", "HOME=" + rt_home.string(),
                                          "XDG_CONFIG_HOME=" + (rt_home / "config").string(),
                                          "XDG_CACHE_HOME=" + (rt_home / "cache").string(), "rawtherapee-cli",
                                          "-Y", "-d", "-j" + q, "-js3", "-o", rt_out.string(), "-c",
                                          dng.string()});
                     },
                     false,
                     {},
                     {}});

    const int runs = env_int("VM_BENCH_RUNS", kDefaultRuns);
    for (int round = 0; round <= runs; ++round) {
        std::printf("%s (load average %s)\n",
                    round == 0 ? "first runs" : fmt::format("round {}", round).c_str(),
                    bench::load_average().c_str());
        for (std::size_t k = 0; k < sides.size(); ++k) {
            Side& side = sides[(k + static_cast<std::size_t>(round)) % sides.size()];
            const auto m = side.run();
            side.this_round = m;
            if (!m) {
                std::printf("  %-34s failed\n", side.name.c_str());
                continue;
            }
            print(side.name, *m, "");
            if (round > 0) side.later.push_back(*m);
        }
        print_ratios(sides, goals, [](const Side& side) { return side.this_round; });
    }
    const auto medians = [](const Side& side) -> std::optional<Measured> {
        if (side.later.empty()) return std::nullopt;
        std::vector<double> peak, wall, cpu;
        for (const Measured& m : side.later) {
            peak.push_back(m.peak_mib);
            wall.push_back(m.wall_s);
            cpu.push_back(m.cpu_s);
        }
        return Measured{median(peak), median(wall), median(cpu)};
    };
    std::printf("medians of the later rounds (load average %s)\n", bench::load_average().c_str());
    for (const Side& side : sides)
        if (const auto m = medians(side)) print(side.name, *m, "");
    print_ratios(sides, goals, medians);
    return 0;
}

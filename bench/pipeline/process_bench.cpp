// Whole processes from raw file to JPEG: a 24-megapixel DNG (the colour-chart sample's sensor data tiled
// to 6000 × 4000, lossless-JPEG compressed) made into a quality-90 JPEG at full size, each side in fresh
// processes of its own, with wall time, processor time, peak resident memory and page faults.
//   - ours: the built program as a person runs it, headless: a fresh process on a new library imports the
//     DNG ("library.import", added in place) and exports it ("app.export", JPEG quality 90, every other
//     choice at the export's defaults: full size, 4:4:4) over its control channel, then quits. The photo
//     has the look an imported raw gets (white balance as shot, sharpening, colour noise reduction). Its
//     time runs from the spawn to the exit, the import's and the export's replies timed apart; its peak is
//     VmHWM and its faults come from /proc/<pid> just before the quit;
//   - LibRaw's dcraw_emu (-q 3, AHD) piped into cjpeg -quality 90, a reference point without a look;
//   - darktable-cli with its default history, headless (--core --disable-opencl), JPEG quality 90, as a
//     user first runs it (a new configuration folder every run, so its library and settings are created
//     in the timed run) and in its fastest setup (a configuration folder made by an untimed run before,
//     the library in memory, one worker thread per hardware thread);
//   - rawtherapee-cli with neutral values (no profile) and with its default raw profile (-d), quality 90,
//     4:4:4 chroma like ours;
//   - the fastest setup of each of the two again with the C library's allocator backing its memory with
//     huge pages (GLIBC_TUNABLES=glibc.malloc.hugetlb=1), which saves them most of their page faults.
// The sides take turns in an order that moves by one each round, so that a loaded machine affects them
// alike; the first round is reported apart from the best of the later ones, with the load average. A
// peer that is not installed is reported and skipped. Another build of the program may run as one more
// side, for a before-and-after in the same run.
//
//   bench_pipeline_process [rounds after the first] [keep-dir] [other program]
//                                                    with keep-dir, the DNG and the last JPEG of every
//                                                    side are left there
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chart_dng.hpp"
#include "laps.hpp"
#include "proc_stat.hpp"
#include "program_client.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kJpegQuality = 90;
constexpr int kDefaultRounds = 3;
constexpr double kKiB = 1024.0;
constexpr double kGoalRatio = 2.0;  // the product's goal against the fastest peer
constexpr double kGoalMs = 800.0;   // and in absolute time, on 8 cores

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// What one whole process took.
struct Run {
    double ms = 0;
    double peak_mib = 0;
    double cpu_s = 0;
    long minor_faults = 0;
    long major_faults = 0;
    std::string note;  // ours: the import's and the export's reply times
};

// Runs argv with its output discarded; wall time and the resource use of the child and the descendants
// it waited for, none when it could not start or failed.
std::optional<Run> run_peer(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t a;
    posix_spawn_file_actions_init(&a);
    posix_spawn_file_actions_addopen(&a, 1, "/dev/null", O_WRONLY, 0);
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
    Run r;
    r.ms = ms_since(t);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    r.peak_mib = static_cast<double>(ru.ru_maxrss) / kKiB;
    r.cpu_s = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
              static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    r.minor_faults = ru.ru_minflt;
    r.major_faults = ru.ru_majflt;
    return r;
}

// One fresh process of the program on a new library: the DNG imported and exported into `out`.
std::optional<Run> run_ours(const std::string& binary, const fs::path& dng, const fs::path& out) {
    const vm::app::testing::TempDir home;
    fs::remove_all(out);
    Run r;
    const auto t = Clock::now();
    {
        vm::bench::RunningProgram p(binary, home.path, home.path / "Process.vmlx");
        if (!p.client.connected()) {
            std::fprintf(stderr, "%s did not report its control port\n", binary.c_str());
            return std::nullopt;
        }
        auto step = Clock::now();
        const auto imported =
            p.command("library.import", fmt::format(R"({{"paths":["{}"],"mode":"add"}})", dng.string()));
        const double import_ms = ms_since(step);
        if (!vm::bench::reply_ok(imported)) {
            std::fprintf(stderr, "library.import: %s\n",
                         imported ? imported->substr(0, 300).c_str() : "none");
            return std::nullopt;
        }
        step = Clock::now();
        const auto exported =
            p.command("app.export", fmt::format(R"({{"ids":[1],"dir":"{}","format":"jpeg","quality":{}}})",
                                                out.string(), kJpegQuality));
        const double export_ms = ms_since(step);
        if (!vm::bench::reply_ok(exported)) {
            std::fprintf(stderr, "app.export: %s\n", exported ? exported->substr(0, 300).c_str() : "none");
            return std::nullopt;
        }
        const pid_t pid = p.program.pid();
        r.peak_mib = vm::bench::status_mib(pid, "VmHWM");
        if (const auto st = vm::bench::process_stat(pid)) {
            r.minor_faults = st->minor_faults;
            r.major_faults = st->major_faults;
            r.cpu_s = st->cpu_s;
        }
        r.note = fmt::format("  (import {:.0f} ms, export {:.0f} ms)", import_ms, export_ms);
    }  // the program quits
    r.ms = ms_since(t);
    std::size_t files = 0;
    if (fs::exists(out))
        for (const auto& e : fs::directory_iterator(out)) files += e.is_regular_file() ? 1 : 0;
    if (files != 1) {
        std::fprintf(stderr, "the export wrote %zu files into %s\n", files, out.c_str());
        return std::nullopt;
    }
    return r;
}

void print_run(const std::string& what, const Run& r) {
    std::printf("  %-44s %8.1f ms  peak RSS %5.0f MiB  minor faults %7ld  major %ld  cpu %.1f s%s\n",
                what.c_str(), r.ms, r.peak_mib, r.minor_faults, r.major_faults, r.cpu_s, r.note.c_str());
    std::fflush(stdout);
}

// A side of the comparison: what one run does (the previous output removed and fresh folders made
// first, a peer may refuse to overwrite), whether it is ours, and its runs after the first.
struct Side {
    std::string name;
    std::function<std::optional<Run>()> run;
    bool ours = false;
    bool reference = false;  // not a full developer: left out of the goal
    std::optional<Run> best;
};

bool installed(const std::string& program) {
    return run_peer({"sh", "-c", "command -v '" + program + "'"}).has_value();
}

void reset_dir(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
}

// A peer's command line as one side: `before` runs ahead of each run, the run fails unless `out` exists.
Side peer(
    std::string name, std::vector<std::string> argv, fs::path out, std::function<void()> before = [] {}) {
    return Side{std::move(name),
                [argv = std::move(argv), out = std::move(out), before = std::move(before)] {
                    before();
                    fs::remove(out);
                    auto r = run_peer(argv);
                    if (r && !fs::exists(out)) return std::optional<Run>();
                    return r;
                },
                false, false, std::nullopt};
}

// The same command with the C library's allocator asked to back its memory with huge pages.
std::vector<std::string> with_huge_malloc(const std::vector<std::string>& argv) {
    std::vector<std::string> out = {"env", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1"};
    // A command that already starts with env keeps a single env.
    const bool has_env = !argv.empty() && argv.front() == "env";
    out.insert(out.end(), argv.begin() + (has_env ? 1 : 0), argv.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
    const bool keep = argc > 2;
    std::optional<vm::app::testing::TempDir> scratch;
    if (!keep) scratch.emplace();
    const fs::path work = keep ? fs::path(argv[2]) : scratch->path;
    fs::create_directories(work);
    const auto chart = vm::bench::read_chart_sample();
    if (chart.empty()) return 1;
    const fs::path dng = work / "photos" / "chart24.dng";
    fs::create_directories(dng.parent_path());
    {
        const auto bytes = vm::bench::make_dng(chart);
        std::ofstream(dng, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::printf("24 MP lossless-JPEG DNG: %zu bytes; %u hardware threads; load average %s\n",
                    bytes.size(), std::thread::hardware_concurrency(), vm::bench::load_average().c_str());
    }
    const unsigned threads = std::thread::hardware_concurrency();
    const std::string q = std::to_string(kJpegQuality);

    std::vector<Side> sides;
    sides.push_back({"ours: import + app.export JPEG q90",
                     [dng, out = work / "ours"] { return run_ours(VELMORA_BINARY, dng, out); }, true, false,
                     std::nullopt});
    if (argc > 3)
        sides.push_back(
            {"ours, other build",
             [dng, other = std::string(argv[3]), out = work / "other"] { return run_ours(other, dng, out); },
             true, false, std::nullopt});
    if (installed("dcraw_emu") && installed("cjpeg")) {
        const fs::path out = work / "dcraw_emu.jpg";
        Side s = peer("LibRaw dcraw_emu -q 3 | cjpeg -q 90",
                      {"sh", "-c",
                       "dcraw_emu -q 3 -Z - '" + dng.string() + "' | cjpeg -quality " + q + " > '" +
                           out.string() + "'"},
                      out);
        s.reference = true;
        sides.push_back(std::move(s));
    } else {
        std::printf("dcraw_emu | cjpeg: not installed, skipped\n");
    }
    if (installed("darktable-cli")) {
        const std::vector<std::string> core = {"--core", "--disable-opencl", "--conf",
                                               "plugins/imageio/format/jpeg/quality=" + q};
        const fs::path fresh = work / "darktable_fresh";
        const fs::path out = work / "darktable.jpg";
        std::vector<std::string> first = {"darktable-cli", dng.string(), out.string()};
        first.insert(first.end(), core.begin(), core.end());
        first.insert(first.end(),
                     {"--configdir", (fresh / "config").string(), "--cachedir", (fresh / "cache").string()});
        sides.push_back(peer("darktable-cli, new configdir", first, out, [fresh] { reset_dir(fresh); }));
        // Its fastest setup: configuration made beforehand, no library file, a thread per hardware thread.
        const fs::path warm = work / "darktable_warm";
        const fs::path fast_out = work / "darktable_fast.jpg";
        std::vector<std::string> fast = {"darktable-cli", dng.string(), fast_out.string()};
        fast.insert(fast.end(), core.begin(), core.end());
        fast.insert(fast.end(),
                    {"--configdir", (warm / "config").string(), "--cachedir", (warm / "cache").string(),
                     "--library", ":memory:", "-t", std::to_string(threads)});
        reset_dir(warm);
        if (!run_peer(fast)) std::printf("darktable-cli: the warming run failed\n");
        sides.push_back(peer("darktable-cli, warm configdir, :memory:", fast, fast_out));
        sides.push_back(peer("darktable-cli, fastest, huge-page malloc", with_huge_malloc(fast), fast_out));
    } else {
        std::printf("darktable-cli: not installed, skipped\n");
    }
    if (installed("rawtherapee-cli")) {
        // rawtherapee-cli keeps its settings under the home folder: a folder of the benchmark's own.
        const fs::path home = work / "rawtherapee_home";
        reset_dir(home);
        const std::vector<std::string> env = {"env", "HOME=" + home.string(),
                                              "XDG_CONFIG_HOME=" + (home / "config").string(),
                                              "XDG_CACHE_HOME=" + (home / "cache").string()};
        const fs::path neutral = work / "rawtherapee_neutral.jpg";
        const fs::path profiled = work / "rawtherapee_default.jpg";
        std::vector<std::string> n = env;
        n.insert(n.end(),
                 {"rawtherapee-cli", "-Y", "-j" + q, "-js3", "-o", neutral.string(), "-c", dng.string()});
        std::vector<std::string> d = env;
        d.insert(d.end(), {"rawtherapee-cli", "-Y", "-d", "-j" + q, "-js3", "-o", profiled.string(), "-c",
                           dng.string()});
        sides.push_back(peer("rawtherapee-cli, neutral", n, neutral));
        sides.push_back(peer("rawtherapee-cli, default profile -d", d, profiled));
        sides.push_back(peer("rawtherapee-cli, neutral, huge-page malloc", with_huge_malloc(n), neutral));
    } else {
        std::printf("rawtherapee-cli: not installed, skipped\n");
    }

    for (int round = 0; round <= rounds; ++round) {
        std::printf("%s (load average %s)\n",
                    round == 0 ? "first runs" : fmt::format("round {}", round).c_str(),
                    vm::bench::load_average().c_str());
        for (std::size_t k = 0; k < sides.size(); ++k) {
            Side& side = sides[(k + static_cast<std::size_t>(round)) % sides.size()];
            const auto r = side.run();
            if (!r) {
                std::printf("  %-44s failed\n", side.name.c_str());
                continue;
            }
            print_run(side.name, *r);
            if (round > 0 && (!side.best || r->ms < side.best->ms)) side.best = *r;
        }
    }

    std::printf("\nbest whole process of the %d later rounds (load average now %s):\n", rounds,
                vm::bench::load_average().c_str());
    const Side& ours = sides.front();
    const Side* fastest = nullptr;
    for (const Side& s : sides) {
        if (!s.best) continue;
        print_run(s.name, *s.best);
        if (!s.ours && !s.reference && (!fastest || s.best->ms < fastest->best->ms)) fastest = &s;
    }
    if (!ours.best) return 1;
    std::printf("ratios (peer time / ours; above 1: ours faster):\n");
    for (const Side& s : sides)
        if (s.best && &s != &ours)
            std::printf("  %-44s %6.2fx\n", s.name.c_str(), s.best->ms / ours.best->ms);
    if (fastest)
        std::printf(
            "against the fastest full developer (%s): %.2fx, goal %.1fx; ours %.1f ms, goal %.0f ms\n",
            fastest->name.c_str(), fastest->best->ms / ours.best->ms, kGoalRatio, ours.best->ms, kGoalMs);
    return 0;
}

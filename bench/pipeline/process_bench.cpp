// Whole processes from raw file to JPEG: a 24-megapixel DNG (the colour-chart sample's sensor data tiled
// to 6000 × 4000, lossless-JPEG compressed) is decoded, rendered with the defaults an imported raw gets
// (white balance as shot, sharpening, colour noise reduction) and written as a 4:4:4 quality-90
// JPEG by a fresh process of this program, with its stage table, wall time, peak resident memory and page
// faults; then each peer does the same job in a fresh process of its own, measured alike:
//   - LibRaw's dcraw_emu (-q 3, AHD) piped into cjpeg -quality 90, a reference point;
//   - darktable-cli with its default history, headless (--core --disable-opencl), JPEG quality 90, as a
//     user first runs it (a new configuration folder every run, so its library and settings are created
//     in the timed run) and in its fastest setup (a configuration folder made by an untimed run before,
//     the library in memory, one worker thread per hardware thread);
//   - rawtherapee-cli with neutral values (no profile) and with its default raw profile (-d), quality 90,
//     4:4:4 chroma like ours (the export's);
//   - the fastest setup of each of the two again with the C library's allocator backing its memory with
//     huge pages (GLIBC_TUNABLES=glibc.malloc.hugetlb=1), which saves them most of their page faults.
// Runs alternate between all sides so a loaded machine affects them alike. A peer that is not installed
// is reported and skipped. Another build of this benchmark (an earlier commit) may run beside ours, its
// `--one` timed alike, for a before-and-after in the same run.
//
//   bench_pipeline_process [repetitions] [keep-dir] [other-build]
//                                                    the comparison; with keep-dir, the DNG and the last
//                                                    JPEG of every side are left there
//   bench_pipeline_process --one <dng> <jpeg>        one decode + render + encode (what the comparison runs)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <codecs/encode.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <pipeline/render.hpp>
#include <preview/decode.hpp>
#include <preview/fs_hooks.hpp>
#include <raw/dngwrite.hpp>
#include <raw/probe.hpp>
#include <raw/testing/tiled.hpp>
#include <string>
#include <thread>
#include <vector>

#include "laps.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The sample's active area repeated over 6000 × 4000 photosites, written as a lossless-JPEG DNG.
std::vector<std::uint8_t> make_dng(const std::vector<std::uint8_t>& chart_bytes) {
    const vm::raw::RawImage big = vm::raw::testing::tiled(vm::raw::decode(chart_bytes).value(), 6000, 4000);
    vm::raw::dngwrite::DngOptions opt;
    opt.compression = 1;
    return vm::raw::dngwrite::write_dng(big, opt).value();
}

// One fresh process's work: read, decode, render, encode, write; the stage table on standard output.
int one(const std::string& dng_path, const std::string& jpeg_path) {
    auto t = Clock::now();
    // Read and decoded as the program reads every photo file.
    auto loaded = vm::preview::files::fs_hooks().loader(dng_path, vm::preview::files::kNoLimit);
    if (!loaded) {
        std::fprintf(stderr, "decode failed: %s\n", loaded.error().c_str());
        return 1;
    }
    const double decode_ms = ms_since(t);
    t = Clock::now();
    vm::pipeline::RenderOptions o;
    o.max_width = loaded->picture.width;
    o.max_height = loaded->picture.height;
    // The look an imported raw gets, as the export renders it.
    const vm::develop::DevelopSettings settings =
        vm::develop::DevelopSettings::for_raw(loaded->info.as_shot_temp, loaded->info.as_shot_tint);
    // The picture is given up: nothing reads it after the render.
    auto r = vm::pipeline::render(std::move(loaded->picture), loaded->info, settings, o);
    const double render_ms = ms_since(t);
    t = Clock::now();
    auto jpeg = vm::codecs::encode_jpeg(vm::codecs::EncodeImage::rgba8(r.image), 90,
                                        vm::codecs::Subsampling::S444, {});
    if (!jpeg) {
        std::fprintf(stderr, "encode failed\n");
        return 1;
    }
    const double encode_ms = ms_since(t);
    t = Clock::now();
    std::ofstream(jpeg_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    const double write_ms = ms_since(t);
    std::printf("  read and decode %.1f ms, render %.1f ms, encode %.1f ms, write %.1f ms (%llux%llu)\n",
                decode_ms, render_ms, encode_ms, write_ms, static_cast<unsigned long long>(r.image.width),
                static_cast<unsigned long long>(r.image.height));
    return 0;
}

struct Run {
    double ms = 0;
    rusage ru{};
};

// Runs argv with standard output and error sent to the given files (or discarded); wall time and the
// resource use of the child and the descendants it waited for.
std::optional<Run> run(const std::vector<std::string>& argv, const char* out = "/dev/null",
                       const char* err = "/dev/null") {
    posix_spawn_file_actions_t a;
    posix_spawn_file_actions_init(&a);
    posix_spawn_file_actions_addopen(&a, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&a, 2, err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    Run r;
    const auto t = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &a, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&a);
    if (rc != 0) return std::nullopt;
    int status = 0;
    ::wait4(pid, &status, 0, &r.ru);
    r.ms = ms_since(t);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return r;
}

void print_run(const char* what, const Run& r) {
    std::printf("%-40s %8.1f ms  peak RSS %5.0f MiB  minor faults %7ld  major %ld  cpu %.1f s\n", what, r.ms,
                r.ru.ru_maxrss / 1024.0, r.ru.ru_minflt, r.ru.ru_majflt,
                static_cast<double>(r.ru.ru_utime.tv_sec + r.ru.ru_stime.tv_sec) +
                    static_cast<double>(r.ru.ru_utime.tv_usec + r.ru.ru_stime.tv_usec) / 1e6);
}

std::string slurp(const std::string& path) {
    const auto b = read_file(path);
    return {b.begin(), b.end()};
}

}  // namespace

namespace {

// A peer's way of doing the job: the command of one run, and what to do before each run (fresh folders,
// the previous output removed; a peer may refuse to overwrite it).
struct Side {
    std::string name;
    std::vector<std::string> argv;
    std::string jpeg;
    std::function<void()> before = [] {};
    double best_ms = 1e300;
    Run best{};
};

// The same side with the C library's allocator asked to back its memory with huge pages.
Side with_huge_malloc(Side side, std::string name) {
    side.name = std::move(name);
    std::vector<std::string> argv = {"env", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1"};
    // A side that already starts with env keeps a single env.
    const bool has_env = !side.argv.empty() && side.argv.front() == "env";
    argv.insert(argv.end(), side.argv.begin() + (has_env ? 1 : 0), side.argv.end());
    side.argv = std::move(argv);
    return side;
}

bool installed(const std::string& program) {
    return run({"sh", "-c", "command -v '" + program + "'"}).has_value();
}

void reset_dir(const std::string& dir) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
}

constexpr int kJpegQuality = 90;
constexpr double kGoalRatio = 2.0;  // the product's goal against the fastest peer
constexpr double kGoalMs = 800.0;   // and in absolute time, on 8 cores

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--one") return one(argv[2], argv[3]);
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const char* dir = std::getenv("VM_SAMPLES_DIR");
    const std::string chart = std::string(dir ? dir : VM_SAMPLES_DIR) +
                              "/raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
    const auto chart_bytes = read_file(chart);
    if (chart_bytes.empty()) {
        std::fprintf(stderr, "cannot read %s\n", chart.c_str());
        return 1;
    }
    const bool keep = argc > 2;
    const std::filesystem::path work =
        keep ? std::filesystem::path(argv[2])
             : std::filesystem::temp_directory_path() / ("vm_bench_process_" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);
    const auto at = [&](const char* name) { return (work / name).string(); };
    const std::string dng = at("chart24.dng");
    const std::string table = at("table.txt");
    const std::string stages = at("stages.txt");
    const unsigned threads = std::thread::hardware_concurrency();
    {
        const auto bytes = make_dng(chart_bytes);
        std::ofstream(dng, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::printf("24 MP lossless-JPEG DNG: %zu bytes; %u hardware threads; load average %s\n",
                    bytes.size(), threads, vm::bench::load_average().c_str());
    }
    ::setenv("VELMORA_PROFILE", "1", 1);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string q = std::to_string(kJpegQuality);

    std::vector<Side> peers;
    if (installed("dcraw_emu") && installed("cjpeg")) {
        const std::string out = at("dcraw_emu.jpg");
        peers.push_back(
            {"LibRaw dcraw_emu -q 3 | cjpeg -q 90",
             {"sh", "-c", "dcraw_emu -q 3 -Z - '" + dng + "' | cjpeg -quality " + q + " > '" + out + "'"},
             out});
    } else {
        std::printf("dcraw_emu | cjpeg: not installed, skipped\n");
    }
    if (installed("darktable-cli")) {
        const std::string fresh = at("darktable_fresh");
        const std::string out = at("darktable.jpg");
        const std::vector<std::string> core = {"--core", "--disable-opencl", "--conf",
                                               "plugins/imageio/format/jpeg/quality=" + q};
        Side first{"darktable-cli, new configdir", {"darktable-cli", dng, out}, out};
        first.argv.insert(first.argv.end(), core.begin(), core.end());
        first.argv.insert(first.argv.end(),
                          {"--configdir", fresh + "/config", "--cachedir", fresh + "/cache"});
        first.before = [fresh, out] {
            reset_dir(fresh);
            std::filesystem::remove(out);
        };
        peers.push_back(first);
        // Its fastest setup: configuration made beforehand, no library file, a thread per hardware thread.
        const std::string warm = at("darktable_warm");
        const std::string warm_out = at("darktable_fast.jpg");
        Side fast{"darktable-cli, warm configdir, :memory:", {"darktable-cli", dng, warm_out}, warm_out};
        fast.argv.insert(fast.argv.end(), core.begin(), core.end());
        fast.argv.insert(fast.argv.end(), {"--configdir", warm + "/config", "--cachedir", warm + "/cache",
                                           "--library", ":memory:", "-t", std::to_string(threads)});
        fast.before = [warm_out] { std::filesystem::remove(warm_out); };
        reset_dir(warm);
        fast.before();
        if (!run(fast.argv)) std::printf("darktable-cli: the warming run failed\n");
        peers.push_back(fast);
        peers.push_back(with_huge_malloc(fast, "darktable-cli, fastest, huge-page malloc"));
    } else {
        std::printf("darktable-cli: not installed, skipped\n");
    }
    if (installed("rawtherapee-cli")) {
        // rawtherapee-cli keeps its settings under the home folder: a folder of the benchmark's own.
        const std::string home = at("rawtherapee_home");
        reset_dir(home);
        const std::vector<std::string> env = {"env", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                              "XDG_CACHE_HOME=" + home + "/cache"};
        const std::string neutral = at("rawtherapee_neutral.jpg");
        const std::string profiled = at("rawtherapee_default.jpg");
        Side n{"rawtherapee-cli, neutral", env, neutral};
        n.argv.insert(n.argv.end(), {"rawtherapee-cli", "-Y", "-j" + q, "-js3", "-o", neutral, "-c", dng});
        Side d{"rawtherapee-cli, default profile -d", env, profiled};
        d.argv.insert(d.argv.end(),
                      {"rawtherapee-cli", "-Y", "-d", "-j" + q, "-js3", "-o", profiled, "-c", dng});
        peers.push_back(n);
        peers.push_back(d);
        peers.push_back(with_huge_malloc(n, "rawtherapee-cli, neutral, huge-page malloc"));
    } else {
        std::printf("rawtherapee-cli: not installed, skipped\n");
    }

    Side ours{"ours: decode + render + JPEG q90", {self, "--one", dng, at("ours.jpg")}, at("ours.jpg")};
    if (argc > 3) {
        const std::string other = argv[3];
        peers.insert(peers.begin(),
                     Side{"ours, other build", {other, "--one", dng, at("other.jpg")}, at("other.jpg")});
    }
    for (int i = 0; i < reps; ++i) {
        const auto r = run(ours.argv, table.c_str(), stages.c_str());
        if (!r) {
            std::fprintf(stderr, "our process failed: %s\n", slurp(stages).c_str());
            return 1;
        }
        print_run(ours.name.c_str(), *r);
        std::printf("%s", slurp(table).c_str());
        if (i == reps - 1) std::printf("  render stage lines (VELMORA_PROFILE):\n%s", slurp(stages).c_str());
        if (r->ms < ours.best_ms) ours.best_ms = r->ms, ours.best = *r;
        for (auto& p : peers) {
            p.before();
            const auto pr = run(p.argv);
            if (!pr || !std::filesystem::exists(p.jpeg)) {
                std::printf("%-40s failed\n", p.name.c_str());
                continue;
            }
            print_run(p.name.c_str(), *pr);
            if (pr->ms < p.best_ms) p.best_ms = pr->ms, p.best = *pr;
        }
    }

    std::printf("\nbest whole process of %d (load average now %s):\n", reps,
                vm::bench::load_average().c_str());
    print_run(ours.name.c_str(), ours.best);
    const Side* fastest = nullptr;
    for (const auto& p : peers) {
        if (p.best_ms >= 1e300) continue;
        print_run(p.name.c_str(), p.best);
        if (p.name.rfind("LibRaw", 0) != 0 && p.name.rfind("ours", 0) != 0 &&
            (!fastest || p.best_ms < fastest->best_ms))
            fastest = &p;
    }
    std::printf("ratios (peer time / ours; above 1: ours faster):\n");
    for (const auto& p : peers)
        if (p.best_ms < 1e300) std::printf("  %-40s %6.2fx\n", p.name.c_str(), p.best_ms / ours.best_ms);
    if (fastest)
        std::printf(
            "against the fastest full developer (%s): %.2fx, goal %.1fx; ours %.1f ms, goal %.0f ms\n",
            fastest->name.c_str(), fastest->best_ms / ours.best_ms, kGoalRatio, ours.best_ms, kGoalMs);
    if (!keep) std::filesystem::remove_all(work);
    return 0;
}

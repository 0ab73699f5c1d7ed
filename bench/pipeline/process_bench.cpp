// Whole processes from raw file to JPEG: a 24-megapixel DNG (the colour-chart sample's sensor data tiled
// to 6000 × 4000, uncompressed) is decoded, rendered with default settings and written as a quality-90
// JPEG by a fresh process of this program, with its stage table, wall time, peak resident memory and page
// faults; then LibRaw's dcraw_emu (-q 3, AHD) piped into cjpeg -quality 90 does the same job as a
// reference point. Runs alternate between the two so a loaded machine affects both alike.
//
//   bench_pipeline_process [repetitions]          the comparison
//   bench_pipeline_process --one <dng> <jpeg>      one decode + render + encode (what the comparison runs)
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

// The sample's active area repeated over 6000 × 4000 photosites, written as an uncompressed DNG.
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
    const vm::develop::DevelopSettings settings;
    auto r = vm::pipeline::render(loaded->picture, loaded->info, settings, o);
    const double render_ms = ms_since(t);
    t = Clock::now();
    auto jpeg = vm::codecs::encode_jpeg(vm::codecs::EncodeImage::rgba8(r.image), 90,
                                        vm::codecs::Subsampling::S420, {});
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
    std::printf("%-34s %8.1f ms  peak RSS %5.0f MiB  minor faults %7ld  major %ld  cpu %.1f s\n", what, r.ms,
                r.ru.ru_maxrss / 1024.0, r.ru.ru_minflt, r.ru.ru_majflt,
                static_cast<double>(r.ru.ru_utime.tv_sec + r.ru.ru_stime.tv_sec) +
                    static_cast<double>(r.ru.ru_utime.tv_usec + r.ru.ru_stime.tv_usec) / 1e6);
}

std::string slurp(const std::string& path) {
    const auto b = read_file(path);
    return {b.begin(), b.end()};
}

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
    const auto tmp = std::filesystem::temp_directory_path();
    const std::string pid = std::to_string(::getpid());
    const std::string dng = (tmp / ("vm_bench_process_" + pid + ".dng")).string();
    const std::string ours_jpg = (tmp / ("vm_bench_process_ours_" + pid + ".jpg")).string();
    const std::string peer_jpg = (tmp / ("vm_bench_process_peer_" + pid + ".jpg")).string();
    const std::string table = (tmp / ("vm_bench_process_table_" + pid + ".txt")).string();
    const std::string stages = (tmp / ("vm_bench_process_stages_" + pid + ".txt")).string();
    {
        const auto bytes = make_dng(chart_bytes);
        std::ofstream(dng, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::printf("24 MP uncompressed DNG: %zu bytes; %u hardware threads\n", bytes.size(),
                    std::thread::hardware_concurrency());
    }
    ::setenv("VELMORA_PROFILE", "1", 1);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const bool have_peer = run({"sh", "-c", "command -v dcraw_emu && command -v cjpeg"}).has_value();
    const std::string peer_cmd = "dcraw_emu -q 3 -Z - '" + dng + "' | cjpeg -quality 90 > '" + peer_jpg + "'";
    double best_ours = 1e300, best_peer = 1e300;
    for (int i = 0; i < reps; ++i) {
        const auto ours = run({self, "--one", dng, ours_jpg}, table.c_str(), stages.c_str());
        if (!ours) {
            std::fprintf(stderr, "our process failed: %s\n", slurp(stages).c_str());
            return 1;
        }
        print_run("ours: decode + render + JPEG q90", *ours);
        std::printf("%s", slurp(table).c_str());
        if (i == reps - 1) std::printf("  render stage lines (VELMORA_PROFILE):\n%s", slurp(stages).c_str());
        best_ours = std::min(best_ours, ours->ms);
        if (have_peer) {
            if (const auto peer = run({"sh", "-c", peer_cmd})) {
                print_run("LibRaw dcraw_emu -q 3 | cjpeg -q 90", *peer);
                best_peer = std::min(best_peer, peer->ms);
            }
            if (const auto dec = run({"dcraw_emu", "-q", "3", "-T", "-Z", "-", dng}))
                print_run("LibRaw dcraw_emu -q 3 -T (decode)", *dec);
        }
    }
    std::printf("best whole process: ours %.1f ms", best_ours);
    if (best_peer < 1e300)
        std::printf(", dcraw_emu | cjpeg %.1f ms, ratio %.2fx (above 1: ours faster)", best_peer,
                    best_peer / best_ours);
    else
        std::printf(" (dcraw_emu or cjpeg not available)");
    std::printf("\n");
    for (const auto& p : {dng, ours_jpg, peer_jpg, table, stages}) std::filesystem::remove(p);
    return 0;
}

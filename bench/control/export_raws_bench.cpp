// An export batch through the running program, headless, over its control channel: "app.export" of
// imported real raws (distinct copies of the samples' 2 MP DNG, each with its own trailer) to JPEG
// quality 90 at long edge 2048, beside darktable-cli with `--hq false` on the same files and sizes. For
// each side the wall time, the processor time of the process (the program's, darktable-cli's) and so the
// cores it kept busy on average.
//
//   taskset -c 0-7 bench_export_raws [other program ...]
//
// The library is made once by the built program; then each program given exports from a fresh copy of
// it, the programs and darktable-cli taking turns, twice, in an order that moves by one each round; the
// first round is printed apart from the second, and after each round each program's time as a share of
// darktable-cli's in that round, with the load average beside it. Ours develops the raw at the size the
// export needs (the whole sensor here: the photo is smaller than the edge) and encodes 4:4:4; darktable-cli
// with `--hq false` runs its pipeline at the output size (its demosaic at that scale) and writes its default
// JPEG. VM_BENCH_RAWS sets the count (100). A run of a program built before a change, beside the built one,
// gives the before and after of one run on the same machine.

#include <fmt/format.h>
#include <unistd.h>

#include <base/thread.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <laps.hpp>
#include <optional>
#include <string>
#include <vector>

#include "goal_ratio.hpp"
#include "peer_process.hpp"
#include "proc_stat.hpp"
#include "program_client.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Running = vm::bench::RunningProgram;
using vm::bench::reply_ok;

constexpr std::size_t kDefaultRaws = 100;
constexpr int kRounds = 2;
constexpr int kEdge = 2048;
constexpr int kQuality = 90;
constexpr std::string_view kRaw = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";

std::size_t env_count(const char* name, std::size_t fallback) {
    const char* v = std::getenv(name);
    const long n = v != nullptr ? std::atol(v) : 0;
    return n > 0 ? static_cast<std::size_t>(n) : fallback;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Timed {
    double wall_ms = 0;
    double cpu_s = 0;
    std::size_t files = 0;
};

std::size_t files_in(const fs::path& dir) {
    std::size_t n = 0;
    if (fs::exists(dir))
        for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
    return n;
}

std::optional<Timed> ours(const std::string& binary, const fs::path& home, const fs::path& library,
                          std::size_t photos, const fs::path& out) {
    const fs::path copy = library.parent_path() / "Run.vmlx";
    fs::remove_all(copy);
    fs::remove_all(out);
    fs::copy(library, copy, fs::copy_options::recursive);
    Running r(binary, home, copy);
    if (!r.client.connected()) return std::nullopt;
    std::string ids;
    for (std::size_t i = 1; i <= photos; ++i) ids += (i > 1 ? "," : "") + std::to_string(i);
    const double cpu0 = vm::bench::process_cpu_s(r.program.pid());
    const auto t0 = Clock::now();
    auto reply =
        r.command("app.export", fmt::format(R"({{"ids":[{}],"dir":"{}","format":"jpeg","quality":{},)"
                                            R"("longEdge":{}}})",
                                            ids, out.string(), kQuality, kEdge));
    Timed t;
    t.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    t.cpu_s = vm::bench::process_cpu_s(r.program.pid()) - cpu0;
    if (!reply || (*reply != "timeout" && !reply_ok(reply))) {
        std::fprintf(stderr, "app.export: %s\n", reply ? reply->substr(0, 300).c_str() : "no reply");
        return std::nullopt;
    }
    t.files = files_in(out);
    return t;
}

std::optional<Timed> darktable(const fs::path& photos, const fs::path& out, const fs::path& conf) {
    fs::remove_all(out);
    std::vector<std::string> args = {"darktable-cli",
                                     photos.string(),
                                     (out / "$(FILE_NAME)").string(),
                                     "--out-ext",
                                     "jpg",
                                     "--width",
                                     std::to_string(kEdge),
                                     "--height",
                                     std::to_string(kEdge),
                                     "--hq",
                                     "false",
                                     "--core",
                                     "--disable-opencl",
                                     "--configdir",
                                     (conf / "config").string(),
                                     "--cachedir",
                                     (conf / "cache").string(),
                                     "--library",
                                     ":memory:",
                                     "--conf",
                                     fmt::format("plugins/imageio/format/jpeg/quality={}", kQuality)};
    const auto cost = vm::bench::run_peer_quiet(args);
    if (!cost) return std::nullopt;
    Timed t;
    t.wall_ms = cost->wall_ms;
    t.cpu_s = cost->cpu_s;
    t.files = files_in(out);
    return t;
}

void print(const std::string& side, const Timed& t, std::size_t photos) {
    std::printf("%-60s %9.0f %9.1f %7.2f %9.1f %6zu\n", side.c_str(), t.wall_ms, t.cpu_s,
                t.cpu_s * 1000.0 / std::max(t.wall_ms, 1.0), static_cast<double>(photos) * 1000.0 / t.wall_ms,
                t.files);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> programs{VELMORA_BINARY};
    for (int i = 1; i < argc; ++i) programs.emplace_back(argv[i]);
    const char* env = std::getenv("VM_SAMPLES_DIR");
    const fs::path samples = env ? fs::path(env) : fs::path(VM_SAMPLES_DIR);
    const std::size_t n = env_count("VM_BENCH_RAWS", kDefaultRaws);

    vm::app::testing::TempDir home;
    const fs::path photos = home.path / "raws";
    fs::create_directories(photos);
    const std::string raw = read_all(samples / kRaw);
    for (std::size_t i = 0; i < n; ++i)
        std::ofstream(photos / fmt::format("r{:04}.dng", i), std::ios::binary)
            << raw << fmt::format("velmora bench copy {}", i);
    const fs::path library = home.path / "Raws.vmlx";
    std::printf("%zu raws; %u usable cores; load before: %s\n", n, vm::base::usable_cores(),
                vm::bench::load_average().c_str());
    {
        Running maker(programs.front(), home.path, library);
        if (!maker.client.connected()) {
            std::fprintf(stderr, "the program did not report its control port\n");
            return 1;
        }
        auto imported = maker.command("library.import",
                                      fmt::format(R"({{"paths":["{}"],"mode":"add"}})", photos.string()));
        if (!reply_ok(imported)) {
            std::fprintf(stderr, "library.import: %s\n",
                         imported ? imported->substr(0, 300).c_str() : "none");
            return 1;
        }
    }
    // darktable-cli makes its configuration on a first, untimed run.
    const fs::path conf = home.path / "darktable";
    (void)darktable(photos / "r0000.dng", home.path / "warm", conf);

    std::printf("%-60s %9s %9s %7s %9s %6s\n", "side", "wall ms", "cpu s", "cores", "photos/s", "files");
    bool all = true;
    // The sides: each program, then darktable-cli (index programs.size()); their order moves by one each
    // round.
    const std::size_t sides = programs.size() + 1;
    for (int round = 0; round < kRounds; ++round) {
        std::printf("%s (load %s)\n", round == 0 ? "-- first round" : "-- second round",
                    vm::bench::load_average().c_str());
        std::vector<double> ours_ms(programs.size(), 0.0);
        double peer_ms = 0.0;
        for (std::size_t k = 0; k < sides; ++k) {
            const std::size_t side = (k + static_cast<std::size_t>(round)) % sides;
            if (side == programs.size()) {
                if (const auto t = darktable(photos, home.path / "out_dt", conf)) {
                    print("darktable-cli --hq false", *t, n);
                    peer_ms = t->wall_ms;
                } else
                    std::printf("%-60s failed\n", "darktable-cli --hq false");
                continue;
            }
            const std::string& binary = programs[side];
            const auto t = ours(binary, home.path, library, n, home.path / "out");
            if (!t) {
                std::printf("%-60s failed\n", binary.c_str());
                return 1;
            }
            all = all && t->files == n;
            print(binary, *t, n);
            ours_ms[side] = t->wall_ms;
        }
        for (std::size_t i = 0; i < programs.size(); ++i)
            vm::bench::print_ratio(programs[i] + " / darktable-cli", ours_ms[i], peer_ms);
    }
    std::printf("every photo written: %s\nload after: %s\n", all ? "yes" : "NO",
                vm::bench::load_average().c_str());
    return all ? 0 : 1;
}

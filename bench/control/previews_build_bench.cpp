// "library.buildPreviews" through the running program, headless, over its control channel, on a library of
// imported files: JPEGs of 0.3–8 MP and real 2 MP raws, distinct copies of the samples (each copy with its
// own trailer after the picture's data). Beside it the lower bound, which writes what the build writes for
// each photo: a thumbnail of long edge 512 and a view of the photo's long edge up to 2048 (never enlarged),
// as JPEGs of the preview cache's quality (90, 4:2:0 chroma, no metadata), `kProcesses` jobs at a time. A
// JPEG's are two runs of `vipsthumbnail` (which shrinks JPEGs on load); a raw's are LibRaw's develop at full
// size with its cheapest interpolation (`dcraw_emu -q 0`, to a PPM: the view of these raws is their whole
// 1734 px, which a half-size develop would not reach) and then two runs of `vips thumbnail` on that PPM.
//
//   taskset -c 0-7 bench_previews_build [other program ...]
//
// The library is made once by the built program; then each program given builds the previews of a fresh
// copy of it (its preview folder emptied), the programs and the lower bound taking turns for three rounds,
// in an order that moves by one each round; the first runs are reported apart, and each build also as a
// share of the lower bound of its round, held against the goal of 0.4 with the load average beside it. The
// build is timed from the request to the record that reports it finished, and the program's processor time
// over the same span is given beside it (a figure a loaded machine changes less than the time); the preview
// files that two programs both wrote must have the same bytes. VM_BENCH_JPEGS and VM_BENCH_RAWS set the
// counts (700, 300). A run of a program built before a change, beside the built one, gives the before and
// after of one run on the same machine.

#include <fmt/format.h>
#include <unistd.h>

#include <base/thread.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <laps.hpp>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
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

constexpr std::size_t kDefaultJpegs = 700;
constexpr std::size_t kDefaultRaws = 300;
constexpr int kRounds = 3;
constexpr std::size_t kProcesses = 15;
constexpr std::size_t kEdge = 2048;
// The build's grid thumbnail's long edge, and the preview cache's JPEG settings as vips writes them.
constexpr std::size_t kThumbEdge = 512;
constexpr std::string_view kJpegSave = "[Q=90,subsample-mode=on,strip]";
constexpr auto kPoll = std::chrono::milliseconds(50);
// The build's goal, as a share of the lower bound's time.
constexpr double kGoal = 0.4;
constexpr auto kSettle = std::chrono::seconds(5);
constexpr auto kBuildLimit = std::chrono::minutes(20);
// The samples' JPEGs of 0.3 MP and more (0.6, 0.6, 1.3 and 8.3 MP), and the 2 MP real raw.
constexpr std::string_view kJpegs[] = {"jpeg/immich_portrait_mwg_faces.jpg", "jpeg/immich_rating.jpg",
                                       "jpeg/IMG_5910.jpg", "jpeg/libvips_ultra-hdr_gainmap.jpg"};
constexpr std::string_view kRaw = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";

std::size_t env_count(const char* name, std::size_t fallback) {
    const char* v = std::getenv(name);
    const long n = v != nullptr ? std::atol(v) : -1;
    return n >= 0 ? static_cast<std::size_t>(n) : fallback;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `count` copies of the samples cycled, each with its own trailer, named after their index.
std::vector<fs::path> copies(const fs::path& samples, std::span<const std::string_view> names,
                             std::size_t count, const fs::path& folder, std::string_view stem) {
    fs::create_directories(folder);
    std::vector<std::string> bytes;
    for (const std::string_view n : names) bytes.push_back(read_all(samples / n));
    std::vector<fs::path> out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view name = names[i % names.size()];
        const fs::path p = folder / fmt::format("{}{:04}{}", stem, i, fs::path(name).extension().string());
        std::ofstream o(p, std::ios::binary);
        o << bytes[i % names.size()] << fmt::format("velmora bench copy {}", i);
        out.push_back(p);
    }
    return out;
}

// The lower bound's jobs: for each photo the view and the thumbnail, JPEGs in `out`.
std::vector<std::vector<std::vector<std::string>>> bound_jobs(const std::vector<fs::path>& jpegs,
                                                              const std::vector<fs::path>& raws,
                                                              const fs::path& out) {
    const std::string view = fmt::format("{}>", kEdge);
    const std::string thumb = fmt::format("{}>", kThumbEdge);
    std::vector<std::vector<std::vector<std::string>>> jobs;
    for (const fs::path& j : jpegs) {
        const std::string in = j.string();
        jobs.push_back({{"vipsthumbnail", in, "--size", view, "-o",
                         fmt::format("{}{}", (out / "%s_view.jpg").string(), kJpegSave)}});
        jobs.push_back({{"vipsthumbnail", in, "--size", thumb, "-o",
                         fmt::format("{}{}", (out / "%s_thumb.jpg").string(), kJpegSave)}});
    }
    for (const fs::path& r : raws) {
        const fs::path stem = out / r.stem();
        const std::string ppm = stem.string() + ".ppm";
        jobs.push_back({{"dcraw_emu", "-q", "0", "-Z", ppm, r.string()},
                        {"vips", "thumbnail", ppm, fmt::format("{}_view.jpg{}", stem.string(), kJpegSave),
                         std::to_string(kEdge), "--size", "down"},
                        {"vips", "thumbnail", ppm, fmt::format("{}_thumb.jpg{}", stem.string(), kJpegSave),
                         std::to_string(kThumbEdge), "--size", "down"}});
    }
    return jobs;
}

struct Bound {
    double ms = 0;
    std::size_t files = 0;  // the JPEGs it wrote
};

std::optional<Bound> lower_bound(const std::vector<fs::path>& jpegs, const std::vector<fs::path>& raws,
                                 const fs::path& out) {
    fs::remove_all(out);
    fs::create_directories(out);
    const auto ms = vm::bench::run_peer_chains(bound_jobs(jpegs, raws, out), kProcesses);
    std::optional<Bound> b;
    if (ms) {
        b = Bound{*ms, 0};
        for (const auto& entry : fs::directory_iterator(out))
            if (entry.path().extension() == ".jpg") ++b->files;
    }
    fs::remove_all(out);
    return b;
}

struct Build {
    double ms = 0;
    double cpu_s = 0;  // the program's processor time during the build
    std::string record;
    std::map<std::string, std::string> files;
};

std::optional<Build> build_in(const std::string& binary, const fs::path& home, const fs::path& library,
                              std::size_t photos) {
    const fs::path copy = library.parent_path() / "Run.vmlx";
    fs::remove_all(copy);
    fs::copy(library, copy, fs::copy_options::recursive);
    fs::remove_all(copy / "thumbs");
    Build b;
    {
        Running r(binary, home, copy);
        if (!r.client.connected()) return std::nullopt;
        // The window's first pictures (its current photo's view among them, stored under the same key
        // as the build's loupe view) are made before the build starts, so that they do not race it.
        std::this_thread::sleep_for(kSettle);
        const auto t0 = Clock::now();
        const double cpu0 = vm::bench::process_cpu_s(r.program.pid());
        std::string ids;
        for (std::size_t i = 1; i <= photos; ++i) ids += (i > 1 ? "," : "") + std::to_string(i);
        auto started =
            r.command("library.buildPreviews", fmt::format(R"({{"ids":[{}],"edge":{}}})", ids, kEdge));
        if (!reply_ok(started)) {
            std::fprintf(stderr, "library.buildPreviews: %s\n", started ? started->c_str() : "no reply");
            return std::nullopt;
        }
        while (Clock::now() - t0 < kBuildLimit) {
            auto progress = r.command("library.previewProgress", "{}");
            if (!reply_ok(progress)) return std::nullopt;
            if (progress->find(R"("running":false)") != std::string::npos) {
                b.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                b.cpu_s = vm::bench::process_cpu_s(r.program.pid()) - cpu0;
                const auto at = progress->find(R"("result":)");
                b.record = progress->substr(at == std::string::npos ? 0 : at);
                break;
            }
            std::this_thread::sleep_for(kPoll);
        }
        if (b.record.empty()) return std::nullopt;
    }  // the program quits: its waiting disk writes are done
    for (const auto& entry : fs::recursive_directory_iterator(copy / "thumbs"))
        if (entry.is_regular_file())
            b.files[fs::relative(entry.path(), copy / "thumbs").string()] = read_all(entry.path());
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> programs{VELMORA_BINARY};
    for (int i = 1; i < argc; ++i) programs.emplace_back(argv[i]);
    const char* env = std::getenv("VM_SAMPLES_DIR");
    const fs::path samples = env ? fs::path(env) : fs::path(VM_SAMPLES_DIR);
    const std::size_t n_jpegs = env_count("VM_BENCH_JPEGS", kDefaultJpegs);
    const std::size_t n_raws = env_count("VM_BENCH_RAWS", kDefaultRaws);

    vm::app::testing::TempDir home;
    const fs::path photos = home.path / "photos";
    const auto jpegs = copies(samples, kJpegs, n_jpegs, photos / "jpeg", "j");
    const std::string_view raw_names[] = {kRaw};
    const auto raws = copies(samples, raw_names, n_raws, photos / "raw", "r");
    const fs::path library = home.path / "Previews.vmlx";
    std::printf("%zu JPEGs, %zu raws; %u usable cores; load before: %s\n", jpegs.size(), raws.size(),
                vm::base::usable_cores(), vm::bench::load_average().c_str());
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
    // The copies just written and the library just made go to the disk now, so that the first runs do not
    // share the processors and the disk with their writeback.
    ::sync();

    std::printf("%-60s %10s  %s\n", "side", "ms", "record");
    std::optional<std::map<std::string, std::string>> agreed;
    bool same = true;
    // The sides: each program, then the lower bound (index programs.size()); their order moves by one each
    // round, so that no side always runs first or right after another.
    const std::size_t sides = programs.size() + 1;
    for (int round = 0; round < kRounds; ++round) {
        std::printf("%s (load %s)\n",
                    round == 0 ? "-- first runs" : fmt::format("-- round {}", round + 1).c_str(),
                    vm::bench::load_average().c_str());
        std::vector<std::pair<std::string, double>> times;
        std::optional<Bound> bound;
        for (std::size_t k = 0; k < sides; ++k) {
            const std::size_t side = (k + static_cast<std::size_t>(round)) % sides;
            if (side == programs.size()) {
                bound = lower_bound(jpegs, raws, home.path / "bound");
                if (bound)
                    std::printf(
                        "%-60s %10.0f  (vipsthumbnail; dcraw_emu -q 0 + vips thumbnail; %zu files, %zu "
                        "jobs at a time)\n",
                        "lower bound", bound->ms, bound->files, kProcesses);
                else
                    std::printf("%-60s failed (are vipsthumbnail, vips and dcraw_emu installed?)\n",
                                "lower bound");
                std::fflush(stdout);
                continue;
            }
            const std::string& binary = programs[side];
            const auto b = build_in(binary, home.path, library, jpegs.size() + raws.size());
            if (!b) {
                std::printf("%-60s failed\n", binary.c_str());
                return 1;
            }
            std::printf("%-60s %10.0f  %s (%zu files, %.1f s of processor time)\n", binary.c_str(), b->ms,
                        b->record.c_str(), b->files.size(), b->cpu_s);
            std::fflush(stdout);
            times.emplace_back(binary, b->ms);
            // The window's own thumbnail requests write to the same folder as the build, at their own
            // pace: the files both runs wrote must be the same.
            if (!agreed) agreed = b->files;
            for (const auto& [name, bytes] : b->files)
                if (const auto other = agreed->find(name); other != agreed->end() && other->second != bytes) {
                    std::printf("  %s differs (%zu and %zu bytes)\n", name.c_str(), other->second.size(),
                                bytes.size());
                    same = false;
                }
        }
        if (bound)
            for (const auto& [binary, ms] : times)
                vm::bench::print_ratio(binary + " / the lower bound", ms, bound->ms, kGoal);
    }
    std::printf("preview files agree: %s\nload after: %s\n", same ? "yes" : "NO",
                vm::bench::load_average().c_str());
    return same ? 0 : 1;
}

// Export of whole batches as whole processes, side by side with darktable-cli and rawtherapee-cli on
// the same files:
//   - N distinct 1394 × 930 camera JPEGs (IMG_5910.jpg, each with a comment segment of its own) to
//     JPEG quality 90 at full size;
//   - M distinct 24-megapixel DNGs (the colour-chart sample's sensor data tiled to 6000 × 4000, each
//     with an XMP packet of its own) to JPEG quality 90 at long edge 2048.
// Our side is a fresh process of this program that adds the folder's photos to a new library, as an
// import probes them, and exports all of them through the export batch, both timed; each peer gets the
// folder of photos in one fresh process. At long edge 2048 each side develops as it does for a reduced
// export: ours decodes the raw at the smallest size that covers the output (a binned or reduced
// demosaic) and fits it; darktable-cli runs with `--hq false`, its pipeline on a downscaled input; the
// installed rawtherapee-cli has no reduced mode and develops at full size before its Lanczos resize.
// Each side runs once first (reported apart), then in VM_BENCH_RUNS rounds (2 by default) in which the
// sides take turns; photos per second are printed with wall and processor time and the load average, and
// the medians of the later rounds close. Run it under `taskset` to choose the cores.
//
//   bench_engine_export [jpegs] [dngs]            the comparison (100 and 100 by default)
//   bench_engine_export --make <library> <folder> a library of every file of the folder (untimed)
//   bench_engine_export --one <library> <out> <params>   one export of every photo of the library
//   bench_engine_export --import-export <folder> <library> <out> <params>
//                                                 the library made, then the export (what the comparison
//                                                 runs)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <catalog/op.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <engine/export/batch.hpp>
#include <engine/export/prepare.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <meta/metadata.hpp>
#include <meta/xmp_write.hpp>
#include <optional>
#include <preview/fs_hooks.hpp>
#include <raw/dngwrite.hpp>
#include <raw/probe.hpp>
#include <raw/testing/tiled.hpp>
#include <string>
#include <thread>
#include <vector>

#include "../../libs/engine/tests/probed_photo.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kQuality = 90;
constexpr int kLongEdge = 2048;
constexpr std::size_t kDngWidth = 6000;
constexpr std::size_t kDngHeight = 4000;
constexpr int kRounds = 2;  // rounds after the first runs (VM_BENCH_RUNS)

std::string fmt_name(std::size_t i) {
    return "IMG_" + std::to_string(5910 + i) + ".jpg";
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
void spit(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every file of `folder` added to a new library at `library`, probed as an import probes.
int make_library(const std::string& library, const std::string& folder) {
    vm::engine::Session s;
    if (!s.open_library(library)) return 1;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        auto info = vm::preview::files::fs_hooks().prober(f.string());
        if (!info) {
            std::fprintf(stderr, "%s: %s\n", f.c_str(), info.error().c_str());
            return 1;
        }
        auto photo =
            vm::engine::test_files::probed_photo(s.new_photo_id(), f.string(), *info, "2026-01-01T00:00:00");
        if (!s.apply_system(vm::catalog::Op{vm::catalog::Op::AddPhoto{std::move(photo)}})) return 1;
    }
    return s.close_library() ? 0 : 1;
}

// Every photo of the library exported into `out` with `params`.
int export_all(const std::string& library, const std::string& out, const std::string& params) {
    vm::engine::Session s;
    if (!s.open_library(library)) return 1;
    s.with_fs(vm::preview::files::fs_hooks());
    auto options = vm::formats::exports::ExportOptions::from_params(vm::json::parse(params).value());
    if (!options) return 1;
    std::vector<vm::catalog::PhotoId> ids;
    for (const auto& [id, photo] : s.catalog().photos) ids.push_back(id);
    auto results =
        vm::engine::exports::export_batch(s, ids, *options, {out, std::nullopt},
                                          vm::engine::exports::write_file, vm::engine::exports::path_exists);
    if (!results) {
        std::fprintf(stderr, "%s\n", results.error().c_str());
        return 1;
    }
    return results->size() == ids.size() ? 0 : 1;
}

struct Timed {
    double wall_s = 0;
    double cpu_s = 0;
};

// Runs argv (output discarded); wall and processor time of it and the children it waited for.
std::optional<Timed> timed(const std::vector<std::string>& argv) {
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
    Timed r;
    r.wall_s = std::chrono::duration<double>(Clock::now() - t).count();
    r.cpu_s = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
              static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return r;
}

std::size_t count_files(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec)) n += e.is_regular_file();
    return n;
}

struct Side {
    std::string name;
    std::vector<std::string> argv;
    fs::path out;
};

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// One run of a side: its wall and processor time, none when it failed or wrote too few files.
std::optional<Timed> run_side(const Side& side, std::size_t photos) {
    fs::remove_all(side.out);
    fs::create_directories(side.out);
    auto t = timed(side.argv);
    const std::size_t made = count_files(side.out);
    fs::remove_all(side.out);
    if (!t || made < photos) {
        std::printf("  %-40s failed (%zu files written)\n", side.name.c_str(), made);
        return std::nullopt;
    }
    return t;
}

void print_side(const std::string& name, std::size_t photos, const Timed& t) {
    std::printf("  %-40s %7.2f photos/s  wall %7.2f s  cpu %7.2f s\n", name.c_str(),
                static_cast<double>(photos) / t.wall_s, t.wall_s, t.cpu_s);
    std::fflush(stdout);
}

// A first run of every side, reported apart, then `rounds` rounds in which the sides take turns (the
// order turns by one each round); the median of the later rounds of each side closes.
void compare(const char* title, std::size_t photos, const std::vector<Side>& sides, int rounds) {
    std::printf("\n%s: %zu photos\n", title, photos);
    std::vector<std::vector<Timed>> later(sides.size());
    for (int round = 0; round <= rounds; ++round) {
        std::printf(" %s (load average %s)\n",
                    round == 0 ? "first runs" : ("round " + std::to_string(round)).c_str(),
                    load_average().c_str());
        for (std::size_t k = 0; k < sides.size(); ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(round)) % sides.size();
            const auto t = run_side(sides[i], photos);
            if (!t) continue;
            print_side(sides[i].name, photos, *t);
            if (round > 0) later[i].push_back(*t);
        }
    }
    std::printf(" medians of the later rounds (load average %s)\n", load_average().c_str());
    std::optional<double> ours;
    for (std::size_t i = 0; i < sides.size(); ++i) {
        if (later[i].empty()) continue;
        auto by_wall = later[i];
        std::sort(by_wall.begin(), by_wall.end(),
                  [](const Timed& x, const Timed& y) { return x.wall_s < y.wall_s; });
        const Timed m = by_wall[by_wall.size() / 2];
        const double rate = static_cast<double>(photos) / m.wall_s;
        if (!ours) ours = rate;
        std::printf("  %-40s %7.2f photos/s  wall %7.2f s  cpu %7.2f s  ours/this %.2f\n",
                    sides[i].name.c_str(), rate, m.wall_s, m.cpu_s, *ours / rate);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--make") return make_library(argv[2], argv[3]);
    if (argc == 5 && std::string(argv[1]) == "--one") return export_all(argv[2], argv[3], argv[4]);
    if (argc == 6 && std::string(argv[1]) == "--import-export") {
        std::error_code ec;
        fs::remove_all(argv[3], ec);  // a new library every run
        if (make_library(argv[3], argv[2]) != 0) return 1;
        return export_all(argv[3], argv[4], argv[5]);
    }
    const std::size_t jpegs = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 100;
    const std::size_t dngs = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 100;
    const char* rounds_env = std::getenv("VM_BENCH_RUNS");
    const int rounds = rounds_env != nullptr && std::atoi(rounds_env) > 0 ? std::atoi(rounds_env) : kRounds;
    const char* env = std::getenv("VM_SAMPLES_DIR");
    const fs::path samples = env ? env : VM_SAMPLES_DIR;
    const fs::path work = fs::temp_directory_path() / ("vm_bench_export_" + std::to_string(::getpid()));
    const std::string self = fs::canonical("/proc/self/exe").string();
    const unsigned threads = std::thread::hardware_concurrency();
    std::printf("%u hardware threads available\n", threads);

    // The photo sets.
    const fs::path jpeg_dir = work / "jpegs";
    const fs::path dng_dir = work / "dngs";
    fs::create_directories(jpeg_dir);
    fs::create_directories(dng_dir);
    const std::string camera = slurp(samples / "jpeg/IMG_5910.jpg");
    for (std::size_t i = 0; i < jpegs; ++i) {
        // A comment segment right after the start of image: the same picture in distinct files.
        const std::string note = "photo " + std::to_string(i);
        std::string com = "\xFF\xFE";
        com += static_cast<char>((note.size() + 2) >> 8);
        com += static_cast<char>((note.size() + 2) & 0xFF);
        spit(jpeg_dir / fmt_name(i), camera.substr(0, 2) + com + note + camera.substr(2));
    }
    if (dngs > 0) {
        const std::string chart_bytes =
            slurp(samples / "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng");
        const auto chart =
            vm::raw::decode(
                std::span(reinterpret_cast<const std::uint8_t*>(chart_bytes.data()), chart_bytes.size()))
                .value();
        const vm::raw::RawImage big = vm::raw::testing::tiled(chart, kDngWidth, kDngHeight);
        for (std::size_t i = 0; i < dngs; ++i) {
            vm::meta::Metadata md;
            md.title = "photo " + std::to_string(i);
            vm::raw::dngwrite::DngOptions o;
            o.compression = 1;
            o.xmp = vm::meta::write_xmp(md, std::nullopt);
            const auto bytes = vm::raw::dngwrite::write_dng(big, o).value();
            spit(dng_dir / ("chart_" + std::to_string(i) + ".dng"),
                 std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
    }
    for (const auto& [lib, dir] :
         {std::pair{work / "jpegs.vmlx", jpeg_dir}, std::pair{work / "dngs.vmlx", dng_dir}})
        if (!timed({self, "--make", lib.string(), dir.string()}))
            std::printf("making %s failed\n", lib.c_str());

    const std::string q = std::to_string(kQuality);
    const std::string edge = std::to_string(kLongEdge);
    // darktable-cli with a configuration made by an untimed run, the library in memory, a worker per
    // hardware thread; rawtherapee-cli with its default processing profiles (`-d`, the counterpart of the
    // default look each side gives a photo) and its settings in a folder of its own.
    const fs::path dt_conf = work / "darktable";
    const std::vector<std::string> dt_tail = {"--core",      "--disable-opencl",
                                              "--configdir", (dt_conf / "config").string(),
                                              "--cachedir",  (dt_conf / "cache").string(),
                                              "--library",   ":memory:",
                                              "-t",          std::to_string(threads),
                                              "--conf",      "plugins/imageio/format/jpeg/quality=" + q};
    const fs::path rt_home = work / "rawtherapee";
    fs::create_directories(rt_home);
    const std::vector<std::string> rt_env = {"env", "HOME=" + rt_home.string(),
                                             "XDG_CONFIG_HOME=" + (rt_home / "config").string(),
                                             "XDG_CACHE_HOME=" + (rt_home / "cache").string()};
    const fs::path rt_resize = work / "resize.pp3";
    spit(rt_resize,
         "[Version]\nAppVersion=5.9\nVersion=349\n\n[Resize]\nEnabled=true\nScale=1\nAppliesTo=Cropped "
         "area\nMethod=Lanczos\nDataSpecified=3\nWidth=" +
             edge + "\nHeight=" + edge + "\nAllowUpscaling=false\n");

    auto sides = [&](const fs::path& lib, const fs::path& dir, const std::string& params, bool resize) {
        std::vector<Side> s;
        const fs::path ours = work / "out_ours";
        s.push_back({"ours (import + export, whole process)",
                     {self, "--import-export", dir.string(), lib.string(), ours.string(), params},
                     ours});
        const fs::path dt = work / "out_darktable";
        Side d{"darktable-cli",
               {"darktable-cli", dir.string(), (dt / "$(FILE_NAME)").string(), "--out-ext", "jpg"},
               dt};
        if (resize) d.argv.insert(d.argv.end(), {"--width", edge, "--height", edge, "--hq", "false"});
        d.argv.insert(d.argv.end(), dt_tail.begin(), dt_tail.end());
        s.push_back(d);
        const fs::path rt = work / "out_rawtherapee";
        Side r{"rawtherapee-cli", rt_env, rt};
        r.argv.insert(r.argv.end(), {"rawtherapee-cli", "-Y", "-d", "-j" + q, "-js3", "-o", rt.string()});
        if (resize) r.argv.insert(r.argv.end(), {"-p", rt_resize.string()});
        r.argv.insert(r.argv.end(), {"-c", dir.string()});
        s.push_back(r);
        return s;
    };
    // darktable-cli makes its configuration on a first, untimed run.
    fs::create_directories(work / "warm");
    (void)timed({"darktable-cli", (jpeg_dir / fmt_name(0)).string(), (work / "warm/w.jpg").string(), "--core",
                 "--disable-opencl", "--configdir", (dt_conf / "config").string(), "--cachedir",
                 (dt_conf / "cache").string(), "--library", ":memory:"});

    if (jpegs > 0)
        compare("camera JPEGs to JPEG q90, full size", jpegs,
                sides(work / "jpegs.vmlx", jpeg_dir, R"({"format":"jpeg","quality":90})", false), rounds);
    if (dngs > 0)
        compare("24 MP DNGs to JPEG q90, long edge 2048", dngs,
                sides(work / "dngs.vmlx", dng_dir, R"({"format":"jpeg","quality":90,"longEdge":2048})", true),
                rounds);
    fs::remove_all(work);
    return 0;
}

// Preview builds, wall and processor time, one run each:
//   jobs        "library.buildPreviews" over 10,000 photos of the synthetic 100,000-photo library: the
//               command's own time, which builds every job before the worker starts
//   thumbnails  256-pixel grid thumbnails of 1,000 distinct real JPEGs (samples/jpeg/IMG_5910.jpg, each
//               with its own trailer after the picture) rendered into a library's preview cache, its disk
//               tier included, beside vipsthumbnail -s 256 on the same files; on 7 and on 2 cores (the
//               process and the peer are bound to them), ours with one render thread per core
//   VM_SAMPLES_DIR=… bench_engine_previews [photos]
#include <fmt/format.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <catalog/catalog.hpp>
#include <catalog_into_session.hpp>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <engine/commands/previews/previews.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <peer_process.hpp>
#include <preview/fs_hooks.hpp>
#include <preview/job.hpp>
#include <preview/media_cache.hpp>
#include <preview/preview_cache.hpp>
#include <preview/probe.hpp>
#include <raster/par_for.hpp>
#include <string>
#include <synthetic_library.hpp>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace vm;

namespace {

constexpr std::size_t kLibraryPhotos = 100'000;
constexpr std::size_t kBuildPhotos = 10'000;
constexpr std::size_t kThumbnails = 1'000;
constexpr std::uint64_t kThumbSide = 256;
constexpr unsigned kCoreCounts[] = {7, 2};
constexpr std::size_t kWarmPoolTasks = 256;

double cpu_seconds() {
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    auto sec = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return sec(self.ru_utime) + sec(self.ru_stime);
}

// The processor time of the calling thread: what the command keeps the session's thread busy for.
double thread_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Lap {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = cpu_seconds();
    double wall_ms() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
    }
    void report(const std::string& what) const {
        fmt::print("{:<62} {:9.1f} ms wall {:9.1f} ms cpu\n", what, wall_ms(), (cpu_seconds() - cpu) * 1e3);
    }
};

void wait_finished(const engine::cmd::previews::BuildRun& build) {
    while (build.running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

bool jobs_lap() {
    engine::Session s;
    catalog::synthetic::Options options;
    options.photos = kLibraryPhotos;
    if (!vm::bench::add_catalog(s, catalog::synthetic::to_catalog(catalog::synthetic::make_library(options))))
        return false;
    json::Array ids;
    for (const auto& [id, photo] : s.catalog().photos) {
        if (ids.size() == kBuildPhotos) break;
        ids.emplace_back(id.value);
    }
    json::Value params = json::Value::object();
    params.set("ids", json::Value(std::move(ids)));
    (void)s.media();  // made before the lap, as in the program
    // The data-parallel pool is running in the program once anything has been drawn.
    std::atomic<std::size_t> warm{0};
    raster::par_for(kWarmPoolTasks, [&](std::size_t) { warm.fetch_add(1); });
    const double own = thread_cpu_ms();
    Lap lap;
    auto r = s.execute("library.buildPreviews", std::move(params));
    lap.report(
        fmt::format("library.buildPreviews of {} photos among {} (jobs)", kBuildPhotos, kLibraryPhotos));
    fmt::print("{:<62} {:9.1f} ms cpu of the calling thread\n", "", thread_cpu_ms() - own);
    if (!r) {
        fmt::print("library.buildPreviews failed: {}\n", r.error().to_string());
        return false;
    }
    (void)s.execute("library.cancelPreviews", json::Value::object());
    wait_finished(*s.preview_build());
    return true;
}

// `n` copies of the sample, each ending in its own trailer after the picture's end marker.
std::vector<std::string> distinct_copies(const fs::path& sample, const fs::path& folder, std::size_t n) {
    std::ifstream in(sample, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::string> paths;
    fs::create_directories(folder);
    for (std::size_t i = 0; i < n; ++i) {
        const fs::path p = folder / fmt::format("IMG_{:04}.jpg", i);
        std::ofstream out(p, std::ios::binary);
        out << bytes << fmt::format("velmora-bench-{:08}", i);
        paths.push_back(p.string());
    }
    return paths;
}

// Binds the process (and the peers it starts) to the first `cores` processors it may use; false when it
// has fewer.
bool bind_cores(const cpu_set_t& allowed, unsigned cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    unsigned taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < cores; ++c)
        if (CPU_ISSET(c, &allowed)) {
            CPU_SET(c, &set);
            ++taken;
        }
    return taken == cores && ::sched_setaffinity(0, sizeof(set), &set) == 0;
}

// Renders the thumbnails into a fresh library's preview cache with `threads` render threads; photos a
// second, or none on a failure.
std::optional<double> our_thumbnails(const std::vector<std::string>& files, const fs::path& library,
                                     unsigned threads) {
    engine::Session s;
    if (!s.open_library(library)) return std::nullopt;
    s.with_fs(preview::files::fs_hooks());
    std::vector<catalog::PhotoId> ids;
    for (const std::string& f : files) {
        const auto info = preview::files::fs_hooks().prober(f);
        if (!info) return std::nullopt;
        const catalog::PhotoId id = s.new_photo_id();
        catalog::Photo p =
            catalog::Photo::make(id, catalog::Source::file(f), fs::path(f).filename().string(), info->format,
                                 info->width, info->height, "2026-01-01T00:00:00");
        p.file_size = info->file_size;
        p.content_hash = info->content_hash;
        if (!s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}})) return std::nullopt;
        ids.push_back(id);
    }
    Lap lap;
    std::vector<preview::RenderJob> jobs;
    jobs.reserve(ids.size());
    for (catalog::PhotoId id : ids) jobs.push_back(*s.thumb_job(id, kThumbSide));
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failed{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (std::size_t i = next++; i < jobs.size(); i = next++)
                if (!std::move(jobs[i]).run().outcome) ++failed;
        });
    for (std::thread& t : pool) t.join();
    s.media().previews()->wait_for_writes();
    const double ms = lap.wall_ms();
    lap.report(fmt::format("ours: {} thumbnails at {} px, {} threads", files.size(), kThumbSide, threads));
    if (failed > 0) {
        fmt::print("{} thumbnails failed\n", failed.load());
        return std::nullopt;
    }
    return static_cast<double>(files.size()) / (ms / 1e3);
}

std::optional<double> vips_thumbnails(const std::vector<std::string>& files, const fs::path& out) {
    fs::create_directories(out);
    std::vector<std::string> argv{"vipsthumbnail", "-s", std::to_string(kThumbSide), "-o",
                                  (out / "%s.jpg").string()};
    argv.insert(argv.end(), files.begin(), files.end());
    const auto ran = bench::run_peer(argv, true);
    if (!ran) return std::nullopt;
    fmt::print("{:<62} {:9.1f} ms wall\n",
               fmt::format("vipsthumbnail: {} thumbnails at {} px", files.size(), kThumbSide), ran->first);
    return static_cast<double>(files.size()) / (ran->first / 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t photos = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : kThumbnails;
    std::string pattern = (fs::temp_directory_path() / "vm-previews-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path base = pattern;
    int status = jobs_lap() ? 0 : 1;

    const char* given = std::getenv("VM_SAMPLES_DIR");
    const fs::path sample = fs::path(given ? given : VM_SAMPLES_DIR) / "jpeg" / "IMG_5910.jpg";
    if (!fs::is_regular_file(sample)) {
        fmt::print("{} is missing (set VM_SAMPLES_DIR)\n", sample.string());
        return 1;
    }
    const std::vector<std::string> files = distinct_copies(sample, base / "photos", photos);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ::sched_getaffinity(0, sizeof(allowed), &allowed);
    for (unsigned cores : kCoreCounts) {
        if (!bind_cores(allowed, cores)) {
            fmt::print("fewer than {} cores available; skipped\n", cores);
            continue;
        }
        const auto vips = vips_thumbnails(files, base / fmt::format("vips-{}", cores));
        const auto ours = our_thumbnails(files, base / fmt::format("Lib-{}.vmlx", cores), cores);
        if (!vips || !ours) {
            fmt::print("{} cores: a run failed\n", cores);
            status = 1;
            continue;
        }
        fmt::print("{} cores: ours {:.1f} photos/s, vipsthumbnail {:.1f} photos/s, ratio {:.2f}\n", cores,
                   *ours, *vips, *ours / *vips);
    }
    ::sched_setaffinity(0, sizeof(allowed), &allowed);
    std::error_code ec;
    fs::remove_all(base, ec);
    return status;
}

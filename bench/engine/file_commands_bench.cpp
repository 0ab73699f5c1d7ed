// The file commands on real files, wall and processor time, one run each:
//   library.missing     a synthetic 100,000-photo library whose files are absent
//   library.findMissing N missing photos (recorded size and content hash) among N distinct real JPEGs of
//                       712 KB (IMG_5910.jpg with its own trailer), against `cat` and plain read() calls
//                       reading the same files; the search's three steps in rounds that alternate with
//                       the floors (medians and spread), then the whole command once
//   photo.reload        the first 1,000 of those files, unchanged
//   bench_file_commands [N] [warm]   (the cores are those the process may run on: use taskset)
// The page cache is dropped before each lap when the process may (as root), unless "warm" is given: then
// every file is read from the cache it was written into.
#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <catalog/catalog.hpp>
#include <catalog_into_session.hpp>
#include <chrono>
#include <cstring>
#include <engine/commands/files/missing.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <preview/fs_hooks.hpp>
#include <preview/hash.hpp>
#include <string>
#include <synthetic_library.hpp>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace vm;

namespace {

constexpr std::size_t kDefaultFiles = 10'000;
constexpr std::size_t kSyntheticPhotos = 100'000;
constexpr std::size_t kReloadPhotos = 1'000;
constexpr std::size_t kFilesPerFolder = 1'000;
constexpr double kMegabyte = 1e6;
constexpr int kRounds = 5;
constexpr std::size_t kHashPasses = 2'000;
constexpr std::size_t kReadBlock = std::size_t{1} << 20;

double cpu_seconds() {
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    auto sec = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return sec(self.ru_utime) + sec(self.ru_stime) + sec(children.ru_utime) + sec(children.ru_stime);
}

struct Lap {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = cpu_seconds();
    // Prints the lap and answers its wall time.
    double report(const std::string& what, std::uint64_t bytes = 0) const {
        const double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        fmt::print("{:<42} {:8.3f} s wall {:8.3f} s cpu", what, w, cpu_seconds() - cpu);
        if (bytes) fmt::print(" {:8.0f} MB/s", static_cast<double>(bytes) / kMegabyte / w);
        fmt::print("\n");
        return w;
    }
};

// Drops the page cache when `cold`.
void drop_caches(bool cold) {
    if (!cold) return;
    ::sync();
    std::ofstream("/proc/sys/vm/drop_caches") << "3";  // only as root; otherwise the cache stays warm
}

// Wall and processor times of repeated laps; reports the median wall time with the fastest and slowest.
struct Series {
    std::vector<double> wall, cpu;

    void add(const std::function<void()>& body) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu0 = cpu_seconds();
        body();
        wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu.push_back(cpu_seconds() - cpu0);
    }

    void report(const std::string& what, std::uint64_t bytes = 0) const {
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const double w = median(wall);
        fmt::print("{:<42} {:8.3f} s wall {:8.3f} s cpu", what, w, median(cpu));
        if (bytes) fmt::print(" {:8.0f} MB/s", static_cast<double>(bytes) / kMegabyte / w);
        fmt::print("   (median of {}, {:.3f}..{:.3f} s)\n", wall.size(),
                   *std::min_element(wall.begin(), wall.end()), *std::max_element(wall.begin(), wall.end()));
    }
};

// Reads every file with plain read() calls on `threads` threads, the files handed out one at a time.
void read_all(const std::vector<fs::path>& files, unsigned threads) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        std::vector<char> block(kReadBlock);
        for (std::size_t k = next++; k < files.size(); k = next++) {
            const int fd = ::open(files[k].c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            while (::read(fd, block.data(), block.size()) > 0) {
            }
            ::close(fd);
        }
    };
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
}

engine::CommandResult run(engine::Session& s, std::string_view name, const std::string& params) {
    auto parsed = json::parse(params);
    auto r = s.execute(name, parsed ? *parsed : json::Value::object());
    if (!r) fmt::print("{} failed: {}\n", name, r.error().to_string());
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::stoul(argv[1]) : kDefaultFiles;
    const bool cold = !(argc > 2 && std::string_view(argv[2]) == "warm");
    fmt::print("{}\n", cold ? "page cache dropped before each lap (when root)" : "page cache warm");
    cpu_set_t set;
    CPU_ZERO(&set);
    ::sched_getaffinity(0, sizeof(set), &set);
    fmt::print("{} cores\n", CPU_COUNT(&set));

    {
        engine::Session s;
        catalog::synthetic::Options options;
        options.photos = kSyntheticPhotos;
        if (!vm::bench::add_catalog(
                s, catalog::synthetic::to_catalog(catalog::synthetic::make_library(options))))
            return 1;
        {
            Lap lap;
            const auto listed = engine::cmd::missing::missing(s.catalog());
            lap.report(fmt::format("cmd::missing::missing ({} absent)", listed.size()));
        }
        Lap lap;
        auto r = run(s, "library.missing", "{}");
        lap.report(
            fmt::format("library.missing of {} ({} absent)", kSyntheticPhotos, r ? r->as_array().size() : 0));
    }

    const fs::path sample =
        fs::path(std::getenv("VM_SAMPLES_DIR") ? std::getenv("VM_SAMPLES_DIR") : VM_SAMPLES_DIR) / "jpeg" /
        "IMG_5910.jpg";
    std::string pattern = (fs::temp_directory_path() / "vm-files-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path base = pattern;
    std::ifstream in(sample, std::ios::binary);
    const std::string jpeg{std::istreambuf_iterator<char>(in), {}};

    engine::Session s;
    s.with_fs(preview::files::fs_hooks());
    std::vector<catalog::Op> adds;
    std::vector<fs::path> files;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string name = fmt::format("IMG_{:05}.jpg", i);
        files.push_back(base / "found" / fmt::format("d{:03}", i / kFilesPerFolder) / name);
        fs::create_directories(files.back().parent_path());
        const std::string content = jpeg + fmt::format("unique trailer {:05}", i);
        std::ofstream(files.back(), std::ios::binary) << content;
        bytes += content.size();
        const catalog::PhotoId id = s.new_photo_id();
        auto photo = catalog::Photo::make(id, catalog::Source::file((base / "gone" / name).string()), name,
                                          "JPEG", 0, 0, "2026-01-01T00:00:00");
        photo.file_size = content.size();
        photo.content_hash =
            preview::hash::hash_bytes(
                std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()))
                .text();
        adds.push_back(catalog::Op{catalog::Op::AddPhoto{std::move(photo)}});
    }
    if (!s.apply_system(catalog::Op{catalog::Op::Batch{std::move(adds)}})) return 1;
    fmt::print("{} files, {} bytes\n", n, bytes);

    const std::string found_dir = (base / "found").string();
    // The I/O floor: cat reading every file, alone and with one cat per core.
    auto cat_all = [&](int parallel) {
        const std::string cmd = fmt::format(
            "find '{}' -type f -print0 | xargs -0 -n 100 -P {} cat > /dev/null", found_dir, parallel);
        if (std::system(cmd.c_str()) != 0) fmt::print("cat failed\n");
    };
    drop_caches(cold);
    {
        Lap lap;
        cat_all(1);
        lap.report("cat of every file, 1 at a time", bytes);
    }
    {
        std::vector<std::uint8_t> block(jpeg.size());
        std::memcpy(block.data(), jpeg.data(), jpeg.size());
        Lap lap;
        preview::Hasher128 hasher;
        for (std::size_t i = 0; i < kHashPasses; ++i) hasher.update(block);
        const volatile auto sink = hasher.finish().lo;
        (void)sink;
        lap.report(
            fmt::format("Hasher128 in memory, one thread ({} MB)", kHashPasses * block.size() / 1'000'000),
            kHashPasses * block.size());
    }

    // Rounds alternate the floors and the three steps of the search; each round's relinks are undone.
    const auto cores = static_cast<unsigned>(CPU_COUNT(&set));
    Series cat_series, read_series, candidates_series, plan_series, commit_series;
    for (int round = 0; round < kRounds; ++round) {
        drop_caches(cold);
        cat_series.add([&] { cat_all(static_cast<int>(cores)); });
        drop_caches(cold);
        read_series.add([&] { read_all(files, cores); });
        drop_caches(cold);
        std::vector<engine::cmd::missing::FindCandidate> found;
        candidates_series.add([&] { found = engine::cmd::missing::find_candidates(s.catalog()); });
        std::optional<engine::cmd::missing::FindPlan> plan;
        plan_series.add([&] {
            if (auto p = engine::cmd::missing::plan_find_missing(found, found_dir)) plan = std::move(*p);
        });
        if (!plan || plan->found.size() != n) {
            fmt::print("the search found {} of {}\n", plan ? plan->found.size() : 0, n);
            return 1;
        }
        commit_series.add([&] {
            if (!engine::cmd::missing::commit_find(s, *plan)) fmt::print("commit failed\n");
        });
        if (!s.undo_step()) return 1;
    }
    cat_series.report(fmt::format("cat of every file, {} at a time", cores), bytes);
    read_series.report(fmt::format("read() of every file, {} threads, no hash", cores), bytes);
    candidates_series.report("find_candidates");
    plan_series.report("plan_find_missing", bytes);
    commit_series.report("commit_find");

    drop_caches(cold);
    {
        Lap lap;
        auto r = run(s, "library.findMissing", fmt::format(R"({{"folder": "{}"}})", found_dir));
        lap.report(fmt::format("library.findMissing of {} (found {})", n,
                               r ? r->find("found")->as_array().size() : 0),
                   bytes);
    }
    drop_caches(cold);
    {
        std::string ids;
        engine::Selection chosen;
        for (std::size_t i = 1; i <= std::min(kReloadPhotos, n); ++i) {
            ids += fmt::format("{}{}", i > 1 ? "," : "", i);
            chosen.ids.push_back(catalog::PhotoId(i));
        }
        chosen.active = chosen.ids.front();
        s.select(std::move(chosen));
        // First record what the files hold, so that the timed reload finds nothing changed.
        (void)run(s, "photo.reload", fmt::format(R"({{"ids": [{}]}})", ids));
        drop_caches(cold);
        Lap lap;
        auto r = run(s, "photo.reload", fmt::format(R"({{"ids": [{}]}})", ids));
        lap.report(fmt::format("photo.reload of {} unchanged (reloaded {})", std::min(kReloadPhotos, n),
                               r ? r->find("reloaded")->as_array().size() : 0));
    }
    fs::remove_all(base);
    return 0;
}

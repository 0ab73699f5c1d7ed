// Library storage on the synthetic 100,000-photo library, in real files: opening from the snapshot
// plus 10,000 log records with the photo records read on 8, 2 and 1 threads; one durable append; a
// snapshot at once with its sync and log reset, on 8, 2 and 1 threads; and a background snapshot,
// timed for how long the
// calling (UI) thread is held: the catalog copy and thread start, plus the completion (the log
// trim) once poll() sees the thread has ended. The open and snapshot cases also count, for their
// first iteration and per later iteration, the page faults and the processor time of the process
// (all threads). VM_BENCH_THREADS sets the thread count of the "8" cases (for a machine with fewer
// free cores). Files go to a fresh folder under VM_BENCH_DIR, else
// the system's temporary folder. VM_BENCH_PHOTOS overrides the number of photos.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <tbb/global_control.h>

#include <catalog/file_store.hpp>
#include <catalog/journal.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "laps.hpp"
#include "scratch_dir.hpp"
#include "synthetic_library.hpp"

namespace {

using namespace vm;
using namespace vm::catalog;
namespace fs = std::filesystem;

constexpr std::uint64_t kLogRecords = 10'000;

// The thread count of the "8" cases: VM_BENCH_THREADS, else 8.
int many_threads() {
    constexpr int kManyThreads = 8;
    const char* n = std::getenv("VM_BENCH_THREADS");
    const int v = n != nullptr ? std::atoi(n) : 0;
    return v > 0 ? v : kManyThreads;
}

const Catalog& library_catalog() {
    static const Catalog cat = synthetic::to_catalog(synthetic::make_library(synthetic::options_from_env()));
    return cat;
}

// A fresh folder for the snapshot files, removed with everything in it at exit.
const vm::bench::ScratchDir& scratch() {
    static const vm::bench::ScratchDir dir("vm-store-bench-");
    return dir;
}

// Change operations on the library's photos: ratings, flags and labels in turn.
Op change(std::uint64_t n) {
    const auto& photos = library_catalog().photos;
    const PhotoId id{1 + n * 7919 % photos.size()};
    switch (n % 3) {
        case 0:
            return Op{Op::SetRating{id, static_cast<std::uint8_t>(n % 6)}};
        case 1:
            return Op{Op::SetFlag{id, n % 2 ? Flag::Pick : Flag::None}};
        default:
            return Op{Op::SetLabel{id, ColorLabel::Blue}};
    }
}

// The library folder with the snapshot at seq 1 and 10,000 log records after it.
const fs::path& open_library_dir() {
    static const fs::path dir = [] {
        fs::path d = scratch().path() / "open.vmlx";
        fs::create_directories(d);
        FsStore store(d);
        auto written = store.write_atomic_with(kSnapshotFile, [](OutStream& out) -> IoStatus {
            auto ms = journal::write_snapshot(out, 1, library_catalog());
            if (!ms) return io_fail(ms.error());
            return {};
        });
        std::string log;
        for (std::uint64_t s = 2; s < 2 + kLogRecords; ++s)
            log += journal::encode_record(s, change(s)) + "\n";
        (void)store.write_atomic(kLogFile, log);
        std::fprintf(
            stderr, "library: %zu photos, snapshot %.1f MB, log %zu records %.1f MB; \"8\" = %d threads\n",
            library_catalog().photos.size(), written ? static_cast<double>(*written) / 1e6 : 0.0,
            static_cast<std::size_t>(kLogRecords), static_cast<double>(log.size()) / 1e6, many_threads());
        return d;
    }();
    return dir;
}

// Page faults and processor time of the process, counted over the timed part of each iteration.
class Usage {
  public:
    void start() { at_ = now(); }
    void stop() {
        const Sample s = now();
        const double faults = static_cast<double>(s.faults - at_.faults);
        const double cpu = s.cpu_s - at_.cpu_s;
        if (iterations_++ == 0) {
            first_faults_ = faults;
            first_cpu_ = cpu;
        } else {
            faults_ += faults;
            cpu_ += cpu;
        }
    }
    // firstFaults and firstCpuS for the first iteration; faults and cpuS per later iteration.
    void report(benchmark::State& state) const {
        state.counters["firstFaults"] = first_faults_;
        state.counters["firstCpuS"] = first_cpu_;
        if (iterations_ > 1) {
            const auto later = static_cast<double>(iterations_ - 1);
            state.counters["faults"] = faults_ / later;
            state.counters["cpuS"] = cpu_ / later;
        }
    }

  private:
    struct Sample {
        long faults = 0;
        double cpu_s = 0;
    };
    static Sample now() {
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        auto seconds = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
        };
        return {ru.ru_minflt + ru.ru_majflt, seconds(ru.ru_utime) + seconds(ru.ru_stime)};
    }
    Sample at_;
    std::int64_t iterations_ = 0;
    double first_faults_ = 0, first_cpu_ = 0, faults_ = 0, cpu_ = 0;
};

void open_case(benchmark::State& state, const char* name, int threads) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                              static_cast<std::size_t>(threads));
    const fs::path& dir = open_library_dir();
    const auto bytes = fs::file_size(dir / "catalog.snap") + fs::file_size(dir / "catalog.log");
    bench::Laps laps(state, name);
    std::uint64_t read = 0;
    Usage usage;
    for (auto _ : state) {
        laps.next();
        usage.start();
        auto opened = Journal::open(std::make_unique<FsStore>(dir));
        usage.stop();
        if (!opened || opened->report.applied != kLogRecords) {
            state.SkipWithError("open failed");
            break;
        }
        read += bytes;
        laps.pause();
        opened.value().catalog = Catalog{};  // freeing 100,000 records is not part of opening
        laps.resume();
    }
    laps.done(read, bench::Bytes::Read);
    usage.report(state);
}

void BM_Open8(benchmark::State& state) {
    open_case(state, "Open8", many_threads());
}
void BM_Open2(benchmark::State& state) {
    open_case(state, "Open2", 2);
}
void BM_Open1(benchmark::State& state) {
    open_case(state, "Open1", 1);
}
BENCHMARK(BM_Open8)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_Open2)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_Open1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The journal of a fresh library folder holding the synthetic catalog.
Journal::Opened fresh_library(const char* name) {
    fs::path d = scratch().path() / name;
    fs::create_directories(d);
    auto opened = Journal::open(std::make_unique<FsStore>(d));
    return std::move(opened.value());
}

void BM_AppendSync(benchmark::State& state) {
    auto lib = fresh_library("append.vmlx");
    bench::Laps laps(state, "AppendSync");
    std::uint64_t n = 0;
    std::vector<Op> one(1);
    for (auto _ : state) {
        laps.next();
        one[0] = change(++n);
        if (!lib.journal.append(one)) {
            state.SkipWithError("append failed");
            break;
        }
    }
    laps.done(0, bench::Bytes::None);
    state.counters["maxAppendMs"] = lib.journal.stats().max_append_ms;
}
BENCHMARK(BM_AppendSync)->Unit(benchmark::kMillisecond)->Iterations(200);

void snapshot_case(benchmark::State& state, const char* name, const char* folder, int threads) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                              static_cast<std::size_t>(threads));
    auto lib = fresh_library(folder);
    bench::Laps laps(state, name);
    Usage usage;
    std::uint64_t written = 0;
    for (auto _ : state) {
        laps.next();
        usage.start();
        const bool ok = static_cast<bool>(lib.journal.snapshot(library_catalog()));
        usage.stop();
        if (!ok) {
            state.SkipWithError("snapshot failed");
            break;
        }
        written += lib.journal.stats().last_snapshot->bytes;
    }
    laps.done(written, bench::Bytes::Written);
    usage.report(state);
    const SnapshotTiming t = *lib.journal.stats().last_snapshot;
    state.counters["serializeMs"] = t.serialize_ms;
    state.counters["writeSyncMs"] = t.write_sync_ms;
}

void BM_SnapshotNow8(benchmark::State& state) {
    snapshot_case(state, "SnapshotNow8", "now8.vmlx", many_threads());
}
void BM_SnapshotNow2(benchmark::State& state) {
    snapshot_case(state, "SnapshotNow2", "now2.vmlx", 2);
}
void BM_SnapshotNow1(benchmark::State& state) {
    snapshot_case(state, "SnapshotNow1", "now1.vmlx", 1);
}
BENCHMARK(BM_SnapshotNow8)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SnapshotNow2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SnapshotNow1)->Unit(benchmark::kMillisecond)->Iterations(3);

// How long the UI thread is held by a background snapshot: the start, and the completion once
// poll() finds the thread ended (one poll per 16 ms frame).
void BM_SnapshotBackground(benchmark::State& state) {
    auto lib = fresh_library("background.vmlx");
    bench::Laps laps(state, "SnapshotBackground");
    double max_blocking = 0, max_start = 0;
    for (auto _ : state) {
        laps.next();
        const auto t0 = std::chrono::steady_clock::now();
        if (!lib.journal.snapshot_in_background(library_catalog())) {
            state.SkipWithError("snapshot did not start");
            break;
        }
        max_start = std::max(
            max_start,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        for (;;) {
            auto p = lib.journal.poll();
            if (!p) {
                state.SkipWithError("snapshot failed");
                break;
            }
            if (*p) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        max_blocking = std::max(max_blocking, lib.journal.stats().last_snapshot->blocking_ms);
    }
    laps.done(0, bench::Bytes::None);
    state.counters["startMs"] = max_start;
    state.counters["blockingMs"] = max_blocking;
}
BENCHMARK(BM_SnapshotBackground)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (scratch().path().empty()) {
        std::fprintf(stderr, "no scratch folder (set VM_BENCH_DIR)\n");
        return 1;
    }
    (void)open_library_dir();
    {
        // The split, parallel read gives back exactly the catalog that was written.
        const fs::path d = scratch().path() / "same.vmlx";
        fs::create_directories(d);
        fs::copy_file(open_library_dir() / "catalog.snap", d / "catalog.snap");
        auto opened = Journal::open(std::make_unique<FsStore>(d));
        const bool same = opened && opened->catalog.to_snapshot() == library_catalog().to_snapshot();
        std::fprintf(stderr, "parallel read gives the written catalog: %s\n", same ? "yes" : "NO");
        if (!same) return 1;
    }
    return vm::bench::run(argc, argv,
                          {{"Open8", "Open1", "8 threads / 1"},
                           {"Open2", "Open1", "2 threads / 1"},
                           {"SnapshotNow8", "SnapshotNow1", "8 threads / 1"},
                           {"SnapshotNow2", "SnapshotNow1", "2 threads / 1"}});
}

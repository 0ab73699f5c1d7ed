// Replies to requests that only read, through the running program, headless, over its control channel,
// while long commands run: one client imports batches of new photos ("library.import", add mode) and one
// exports the library's photos ("app.export" at long edge 1024) one after the other, while `kReaders`
// clients each send reads ("ui.inspect", "library.previewProgress", "library.info", in turn) for the
// measured time. Reported: the readers' reply times (p50, p95, p99, max), the number of reads, and the
// program's resident memory: its peak (VmHWM), what it holds `kSettle` after the long commands and the
// clients stopped against what it held before they started, the bytes "library.memory" counts at both
// points (what the caches may keep within the budget) and the budget it reports ("app.memoryBudget").
//
//   bench_read_latency [seconds] [other program ...]
//
// The photos are distinct copies of samples/jpeg/IMG_5910.jpg (VM_SAMPLES_DIR), each with its own
// trailer. Each program given runs in turn on a fresh library.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <laps.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "proc_stat.hpp"
#include "program_client.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Running = vm::bench::RunningProgram;
using vm::bench::command_line;
using vm::bench::reply_ok;

constexpr int kDefaultSeconds = 60;
constexpr std::size_t kReaders = 8;
constexpr std::size_t kLibraryPhotos = 200;
constexpr std::size_t kBatch = 50;     // photos one import adds
constexpr std::size_t kBatches = 200;  // more than a run imports
constexpr std::string_view kSample = "jpeg/IMG_5910.jpg";
constexpr auto kSettle = std::chrono::seconds(15);
constexpr double kMiB = 1024.0 * 1024.0;
constexpr std::string_view kReads[] = {
    R"({"id":7,"method":"ui.inspect","params":{}})",
    R"({"id":7,"method":"command","params":{"command":"library.previewProgress","params":{}}})",
    R"({"id":7,"method":"command","params":{"command":"library.info","params":{}}})",
};

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void copies(const std::string& bytes, const fs::path& folder, std::size_t first, std::size_t count) {
    fs::create_directories(folder);
    for (std::size_t i = first; i < first + count; ++i)
        std::ofstream(folder / fmt::format("p{:06}.jpg", i), std::ios::binary)
            << bytes << fmt::format("velmora bench copy {}", i);
}

struct Result {
    std::vector<double> ms;
    std::size_t imports = 0;
    std::size_t exports = 0;
    double peak_mib = 0;
    double before_mib = 0;
    double settled_mib = 0;
    double counted_before_mib = 0;
    double counted_after_mib = 0;
    double budget_mib = 0;
};

// The number under `key` (a quoted key and its colon) of a memory report's reply, in MiB; 0 when there
// is none.
double mib_of(const std::optional<std::string>& reply, std::string_view key) {
    const std::size_t at = reply ? reply->find(key) : std::string::npos;
    if (at == std::string::npos) return 0;
    return std::strtod(reply->c_str() + at + key.size(), nullptr) / kMiB;
}
constexpr std::string_view kBudgetKey = R"("budget":)";
constexpr std::string_view kCountedKey = R"("countedBytes":)";

std::optional<Result> measure(const std::string& binary, const fs::path& work, const std::string& sample,
                              std::chrono::seconds length) {
    fs::remove_all(work);
    fs::create_directories(work);
    copies(sample, work / "library", 0, kLibraryPhotos);
    vm::app::testing::TempDir home;
    Running r(binary, home.path, work / "Run.vmlx");
    if (!r.client.connected()) return std::nullopt;
    if (!reply_ok(r.command("library.import",
                            fmt::format(R"({{"paths":["{}"],"mode":"add"}})", (work / "library").string()))))
        return std::nullopt;
    const auto port = r.program.control_port().value_or(0);
    std::atomic<bool> stop = false;
    Result result;
    result.before_mib = vm::bench::status_mib(r.program.pid(), "VmRSS");
    result.counted_before_mib = mib_of(r.command("library.memory", "{}"), kCountedKey);
    std::mutex m;
    std::vector<std::thread> threads;
    // The import and the export, each on a client of its own.
    threads.emplace_back([&] {
        vm::app::testing::Client c(port);
        for (std::size_t b = 0; b < kBatches && !stop; ++b) {
            const fs::path folder = work / fmt::format("batch{:03}", b);
            copies(sample, folder, kLibraryPhotos + b * kBatch, kBatch);
            if (!c.send(command_line("library.import",
                                     fmt::format(R"({{"paths":["{}"],"mode":"add"}})", folder.string())) +
                        "\n") ||
                !c.line(vm::bench::kReplyWait))
                return;
            ++result.imports;
        }
    });
    threads.emplace_back([&] {
        vm::app::testing::Client c(port);
        std::string ids;
        for (std::size_t i = 1; i <= kLibraryPhotos; ++i) ids += (i > 1 ? "," : "") + std::to_string(i);
        for (std::size_t n = 0; !stop; ++n) {
            const fs::path out = work / fmt::format("out{}", n % 2);
            fs::remove_all(out);
            if (!c.send(command_line("app.export", fmt::format(R"({{"ids":[{}],"dir":"{}","format":"jpeg",)"
                                                               R"("longEdge":1024}})",
                                                               ids, out.string())) +
                        "\n") ||
                !c.line(vm::bench::kReplyWait))
                return;
            ++result.exports;
        }
    });
    // The readers start once the long commands are on their way.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto until = Clock::now() + length;
    for (std::size_t k = 0; k < kReaders; ++k)
        threads.emplace_back([&, k] {
            vm::app::testing::Client c(port);
            std::vector<double> mine;
            for (std::size_t i = k; Clock::now() < until; ++i) {
                const auto t0 = Clock::now();
                if (!c.send(std::string(kReads[i % std::size(kReads)]) + "\n")) break;
                if (!c.line(vm::bench::kReplyWait)) break;
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
            const std::lock_guard lock(m);
            result.ms.insert(result.ms.end(), mine.begin(), mine.end());
        });
    for (std::size_t k = 2; k < threads.size(); ++k) threads[k].join();
    stop = true;
    threads[0].join();
    threads[1].join();
    std::this_thread::sleep_for(kSettle);
    const pid_t pid = r.program.pid();
    result.peak_mib = vm::bench::status_mib(pid, "VmHWM");
    result.settled_mib = vm::bench::status_mib(pid, "VmRSS");
    // The first client has been quiet for longer than the program keeps an idle connection.
    vm::app::testing::Client last(port);
    const auto report = last.call(command_line("app.memoryBudget", "{}"));
    result.budget_mib = mib_of(report, kBudgetKey);
    result.counted_after_mib = mib_of(report, kCountedKey);
    return result;
}

double at(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0;
    return sorted[std::min(sorted.size() - 1,
                           static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : kDefaultSeconds;
    std::vector<std::string> programs{VELMORA_BINARY};
    for (int i = 2; i < argc; ++i) programs.emplace_back(argv[i]);
    const char* env = std::getenv("VM_SAMPLES_DIR");
    const fs::path samples = env ? fs::path(env) : fs::path(VM_SAMPLES_DIR);
    const std::string sample = read_all(samples / kSample);
    if (sample.empty()) {
        std::fprintf(stderr, "no sample at %s\n", (samples / kSample).c_str());
        return 1;
    }
    vm::app::testing::TempDir work;
    std::printf("%zu readers for %d s beside an import and an export; load before: %s\n", kReaders,
                seconds > 0 ? seconds : kDefaultSeconds, vm::bench::load_average().c_str());
    std::printf("%-60s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n", "program", "reads", "p50 ms",
                "p95 ms", "p99 ms", "max ms", "imports", "exports", "peak MiB", "before", "after", "counted",
                "counted", "budget");
    for (const std::string& binary : programs) {
        auto r = measure(binary, work.path / "run", sample,
                         std::chrono::seconds(seconds > 0 ? seconds : kDefaultSeconds));
        if (!r) {
            std::printf("%-60s failed\n", binary.c_str());
            return 1;
        }
        std::sort(r->ms.begin(), r->ms.end());
        std::printf("%-60s %8zu %8.1f %8.1f %8.1f %8.1f %8zu %8zu %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f\n",
                    binary.c_str(), r->ms.size(), at(r->ms, 0.5), at(r->ms, 0.95), at(r->ms, 0.99),
                    r->ms.empty() ? 0.0 : r->ms.back(), r->imports, r->exports, r->peak_mib, r->before_mib,
                    r->settled_mib, r->counted_before_mib, r->counted_after_mib, r->budget_mib);
        std::printf("%-60s uncounted before %.0f MiB, after %.0f MiB (%+.0f)\n", "",
                    r->before_mib - r->counted_before_mib, r->settled_mib - r->counted_after_mib,
                    (r->settled_mib - r->counted_after_mib) - (r->before_mib - r->counted_before_mib));
        std::fflush(stdout);
    }
    std::printf("load after: %s\n", vm::bench::load_average().c_str());
    return 0;
}

// The program's resident memory through a session, read from /proc while the program runs headless:
// at its start, after adding 500 distinct photos, after building their previews, after one command
// with a 3.8 MB array parameter, after an export of the first 100 photos, and over 20 s left idle
// after that; with the peak (VmHWM), the budget the program reports ("app.memoryBudget" without a
// value), what its caches count ("library.info") and what its memory report counts ("library.memory")
// against the resident growth over the start. No VELMORA_MEMORY_MB is set. The previews are built in
// the background and their progress read once a second, so that a build longer than the
// control channel's reply limit (20,000 photos) is waited for too.
//
// The photos are copies of samples/jpeg/IMG_5910.jpg (VM_SAMPLES_DIR), each with its own trailer after
// the end marker, so that every file has its own content as an import's copies do. VM_BENCH_BEFORE
// names a second build of the program: the two then take turns, each run in a fresh library.
// VM_BENCH_RUNS sets the runs per binary (default 2); VM_BENCH_PHOTOS the number of photos;
// VM_BENCH_IDLE_S the seconds left idle.

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "proc_stat.hpp"
#include "program_process.hpp"
#include "scratch_dir.hpp"
#include "socket_client.hpp"
#include "temp_dir.hpp"

namespace {

using namespace vm;
namespace fs = std::filesystem;
using vm::bench::status_mib;

constexpr int kDefaultRuns = 2;
constexpr std::size_t kDefaultPhotos = 500;
constexpr std::size_t kArrayItems = 520'000;  // "1000000," and the like: about 3.8 MB of parameter
constexpr std::uint64_t kArrayBase = 1'000'000;
constexpr std::size_t kDefaultIdleS = 20;
constexpr std::size_t kExported = 100;
constexpr int kExportQuality = 90;
constexpr auto kReplyLimit = std::chrono::seconds(300);
constexpr auto kProgressGap = std::chrono::seconds(1);
constexpr auto kPreviewsLimit = std::chrono::hours(2);
constexpr const char* kSample = "jpeg/IMG_5910.jpg";

std::size_t env_size(const char* name, std::size_t fallback) {
    const char* v = std::getenv(name);
    const long n = v != nullptr ? std::atol(v) : 0;
    return n > 0 ? static_cast<std::size_t>(n) : fallback;
}

struct Run {
    double start = 0, added = 0, previews = 0, array_before = 0, array_after = 0, exported = 0, idle_end = 0;
    double idle_high = 0, peak = 0;
    double budget = 0;
    double rendered = 0, sources = 0;  // the caches' own count of their bytes after the previews
    // What the memory report counts ("library.memory"'s countedBytes) after the previews, once the export
    // is done (the idle's start) and at the idle's end.
    double counted_previews = 0, counted_exported = 0, counted_idle_end = 0;
};

// The counted bytes against the resident growth over the program's start.
double counted_share(double counted, double resident, double start) {
    return resident > start ? counted / (resident - start) : 0.0;
}

std::optional<Run> run_once(const std::string& binary, const std::vector<fs::path>& files,
                            const fs::path& work, std::chrono::seconds idle) {
    const fs::path lib = work / "run.vmlx";
    std::error_code ec;
    fs::remove_all(lib, ec);
    app::testing::TempDir home;
    app::testing::Program program(binary, {"--library", lib.string(), "--control", "0"},
                                  {"HOME=" + home.path.string(), "VELMORA_HEADLESS=1", "VELMORA_NO_PREFS=1"});
    auto port = program.control_port();
    if (!port) return std::nullopt;
    app::testing::Client client(*port);
    int id = 0;
    const auto command = [&](std::string_view name, const std::string& params) -> std::optional<json::Value> {
        const std::string line = fmt::format(
            R"({{"id":{},"method":"command","params":{{"command":"{}","params":{}}}}})", ++id, name, params);
        if (!client.send(line + "\n")) return std::nullopt;
        auto reply = client.line(kReplyLimit);
        if (!reply) return std::nullopt;
        auto v = json::parse(*reply);
        if (!v) return std::nullopt;
        return std::move(*v);
    };
    const auto ok = [&](std::string_view name, const std::string& params) {
        auto v = command(name, params);
        if (!v || v->find("result") == nullptr) {
            std::fprintf(stderr, "%s failed: %s\n", std::string(name).c_str(),
                         v ? json::to_string(*v).c_str() : "no reply");
            return false;
        }
        return true;
    };
    const auto counted_mib = [&]() {
        const auto v = command("library.memory", "{}");
        const json::Value* res = v ? v->find("result") : nullptr;
        const json::Value* bytes = res != nullptr ? res->find("countedBytes") : nullptr;
        return bytes != nullptr && bytes->is_number() ? bytes->number_as_f64() / (1024.0 * 1024.0) : 0.0;
    };
    const pid_t pid = program.pid();
    Run r;
    r.start = status_mib(pid, "VmRSS");
    if (auto b = command("app.memoryBudget", "{}"); b && b->find("result") != nullptr) {
        const json::Value* res = b->find("result");
        if (const json::Value* bytes = res->find("budget"); bytes != nullptr && bytes->is_number())
            r.budget = bytes->number_as_f64() / (1024.0 * 1024.0);
    }
    std::string paths, ids;
    for (std::size_t i = 0; i < files.size(); ++i) {
        paths += fmt::format("{}\"{}\"", i ? "," : "", files[i].string());
        ids += fmt::format("{}{}", i ? "," : "", i + 1);
    }
    if (!ok("library.import", fmt::format(R"({{"paths":[{}],"mode":"add"}})", paths))) return std::nullopt;
    r.added = status_mib(pid, "VmRSS");
    if (!ok("library.buildPreviews", fmt::format(R"({{"ids":[{}]}})", ids))) return std::nullopt;
    for (const auto until = std::chrono::steady_clock::now() + kPreviewsLimit;;) {
        std::this_thread::sleep_for(kProgressGap);
        const auto progress = command("library.previewProgress", "{}");
        const json::Value* res = progress ? progress->find("result") : nullptr;
        const json::Value* running = res != nullptr && res->is_object() ? res->find("running") : nullptr;
        if (running == nullptr || !running->is_bool() || !running->as_bool()) break;
        if (std::chrono::steady_clock::now() > until) {
            std::fprintf(stderr, "the previews took longer than the limit\n");
            return std::nullopt;
        }
    }
    r.previews = status_mib(pid, "VmRSS");
    r.counted_previews = counted_mib();
    if (auto info = command("library.info", "{}"); info && info->find("result") != nullptr) {
        const json::Value* cache = info->find("result")->find("cache");
        const auto mib = [&](std::string_view key) {
            const json::Value* v = cache != nullptr ? cache->find(key) : nullptr;
            return v != nullptr && v->is_number() ? v->number_as_f64() / (1024.0 * 1024.0) : 0.0;
        };
        r.rendered = mib("renderedBytes");
        r.sources = mib("sourceBytes");
    }
    // The journal's list reads the whole parameter and answers (the journal keeps a short copy).
    std::string array;
    array.reserve(kArrayItems * 8);
    for (std::size_t i = 0; i < kArrayItems; ++i) array += fmt::format("{}{}", i ? "," : "", kArrayBase + i);
    r.array_before = status_mib(pid, "VmRSS");
    if (!ok("journal.list", fmt::format(R"({{"list":[{}]}})", array))) return std::nullopt;
    r.array_after = status_mib(pid, "VmRSS");
    std::string exported;
    for (std::size_t i = 0; i < std::min(kExported, files.size()); ++i)
        exported += fmt::format("{}{}", i ? "," : "", i + 1);
    const fs::path out = work / "exported";
    fs::remove_all(out, ec);
    if (!ok("app.export", fmt::format(R"({{"ids":[{}],"dir":"{}","format":"jpeg","quality":{}}})", exported,
                                      out.string(), kExportQuality)))
        return std::nullopt;
    r.exported = status_mib(pid, "VmRSS");
    r.counted_exported = counted_mib();
    for (const auto until = std::chrono::steady_clock::now() + idle;
         std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(kProgressGap);
        r.idle_high = std::max(r.idle_high, status_mib(pid, "VmRSS"));
    }
    r.idle_end = status_mib(pid, "VmRSS");
    r.counted_idle_end = counted_mib();
    r.peak = status_mib(pid, "VmHWM");
    (void)client.send(R"({"id":0,"method":"app.quit"})"
                      "\n");
    (void)program.wait(std::chrono::duration_cast<std::chrono::milliseconds>(kReplyLimit));
    fs::remove_all(lib, ec);
    fs::remove_all(out, ec);
    return r;
}

void print(const std::string& label, const Run& r, std::chrono::seconds idle) {
    std::printf(
        "  %-8s MiB resident: start %.0f, %s %.0f, previews %.0f, array command %.0f -> %.0f (%+.0f), "
        "export %.0f (%+.0f), idle %llds %.0f (%+.0f, highest %.0f); peak %.0f; budget %.0f MiB; caches "
        "after the previews: rendered %.0f, sources %.0f MiB\n",
        label.c_str(), r.start, "added", r.added, r.previews, r.array_before, r.array_after,
        r.array_after - r.array_before, r.exported, r.exported - r.array_after,
        static_cast<long long>(idle.count()), r.idle_end, r.idle_end - r.exported, r.idle_high, r.peak,
        r.budget, r.rendered, r.sources);
    std::printf(
        "  %-8s counted ÷ resident growth: after the previews %.2f (%.0f MiB), at the idle's start %.2f "
        "(%.0f MiB), at its end %.2f (%.0f MiB)\n",
        label.c_str(), counted_share(r.counted_previews, r.previews, r.start), r.counted_previews,
        counted_share(r.counted_exported, r.exported, r.start), r.counted_exported,
        counted_share(r.counted_idle_end, r.idle_end, r.start), r.counted_idle_end);
    std::fflush(stdout);
}

}  // namespace

int main() {
    const vm::bench::ScratchDir scratch("vm-session-memory-");
    if (scratch.path().empty()) return 1;
    const fs::path sample =
        fs::path(std::getenv("VM_SAMPLES_DIR") ? std::getenv("VM_SAMPLES_DIR") : VM_SAMPLES_DIR) / kSample;
    std::ifstream in(sample, std::ios::binary);
    const std::string jpeg{std::istreambuf_iterator<char>(in), {}};
    if (jpeg.empty()) {
        std::fprintf(stderr, "no sample %s\n", sample.c_str());
        return 1;
    }
    const std::size_t photos = env_size("VM_BENCH_PHOTOS", kDefaultPhotos);
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < photos; ++i) {
        files.push_back(scratch.path() / "photos" / fmt::format("IMG_{:05}.jpg", i));
        fs::create_directories(files.back().parent_path());
        std::ofstream(files.back(), std::ios::binary) << jpeg << fmt::format("unique trailer {}", i);
    }
    std::printf("%zu photos of %s, %.1f MB each\n", photos, kSample, static_cast<double>(jpeg.size()) / 1e6);
    const int runs = static_cast<int>(env_size("VM_BENCH_RUNS", kDefaultRuns));
    const std::chrono::seconds idle(env_size("VM_BENCH_IDLE_S", kDefaultIdleS));
    std::vector<std::pair<std::string, std::string>> binaries{{"program", VELMORA_BINARY}};
    if (const char* before = std::getenv("VM_BENCH_BEFORE"); before != nullptr && *before != '\0')
        binaries.insert(binaries.begin(), {"before", before});
    bool failed = false;  // a failed session is reported, and the other programs still run
    for (int i = 0; i < runs; ++i) {
        for (std::size_t k = 0; k < binaries.size(); ++k) {
            const std::size_t b = (k + static_cast<std::size_t>(i)) % binaries.size();
            auto r = run_once(binaries[b].second, files, scratch.path(), idle);
            if (!r) {
                std::fprintf(stderr, "%s: the session failed\n", binaries[b].first.c_str());
                failed = true;
                continue;
            }
            print(binaries[b].first, *r, idle);
        }
    }
    return failed ? 1 : 0;
}

// "library.clearPreviews" (File → Clear Preview Cache) through the running program, headless, over its
// control channel, on the seeded synthetic library (VM_BENCH_PHOTOS photos, 20,000 by default) whose
// preview cache holds VM_BENCH_CACHE_MB megabytes (463 by default) of cache files of 12 KB each. Each
// program given runs on a fresh copy in turn (the built one first, then the others, and again): the
// command's reply time, the longest wait of a "ui.inspect" sent again and again from a second client
// from the command until the files are gone (how long the frame loop was held; beside the longest such
// wait over a second before the command), and the time until the last file is gone. With
// VM_BENCH_WINDOW=1 (under xvfb-run, say) each program runs with its window, and the longest frame that
// "ui.inspect" (asked again and again) reports from the command until the files are gone stands for the
// second client's wait, beside the longest frame since the start ("maxUpdateMs") before the command.
//
//   bench_clear_previews [other program ...]

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <laps.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frame_probe.hpp"
#include "program_client.hpp"
#include "temp_dir.hpp"
#include "windowed_program.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kDefaultPhotos = 20'000;
constexpr std::uint64_t kDefaultCacheMb = 463;
constexpr std::size_t kFileBytes = 12 * 1024;
constexpr int kRounds = 2;
constexpr auto kGoneLimit = std::chrono::seconds(300);
constexpr auto kPoll = std::chrono::milliseconds(20);
constexpr auto kIdle = std::chrono::seconds(1);

using vm::bench::reply_ok;
using Running = vm::bench::RunningProgram;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Cache files under the cache's own names, `bytes` in all.
bool fill_cache(const fs::path& thumbs, std::uint64_t bytes) {
    const std::string body(kFileBytes, 'x');
    for (std::uint64_t i = 0; i * kFileBytes < bytes; ++i) {
        const std::string name = fmt::format("{:016x}{:016x}", i * 0x9e3779b97f4a7c15ULL, i);
        const fs::path shard = thumbs / name.substr(0, 2);
        std::error_code ec;
        fs::create_directories(shard, ec);
        std::ofstream out(shard / (name + ".jpg"), std::ios::binary);
        if (!(out << body)) return false;
    }
    return true;
}

std::uint64_t files_under(const fs::path& dir) {
    std::uint64_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        n += it->is_regular_file(ec);
    return n;
}

struct Run {
    double reply_ms = 0;
    double longest_wait_ms = 0;
    double idle_wait_ms = 0;  // the longest wait over a second before the command, nothing else running
    double gone_ms = 0;
    std::uint64_t files = 0;
};

std::optional<Run> clear_in(const std::string& binary, const fs::path& home, const fs::path& library,
                            std::uint64_t bytes) {
    const fs::path copy = library.parent_path() / "Run.vmlx";
    fs::remove_all(copy);
    fs::copy(library, copy, fs::copy_options::recursive);
    if (!fill_cache(copy / "thumbs", bytes)) return std::nullopt;
    Run run;
    run.files = files_under(copy / "thumbs");
    Running r(binary, home, copy);
    if (!r.client.connected()) return std::nullopt;
    if (!reply_ok(r.command("library.info", "{}"))) return std::nullopt;
    {
        vm::bench::FrameProbe idle(r.program.control_port().value_or(0));
        std::this_thread::sleep_for(kIdle);
        run.idle_wait_ms = idle.stop();
    }
    vm::bench::FrameProbe probe(r.program.control_port().value_or(0));
    const auto t0 = Clock::now();
    if (!reply_ok(r.command("library.clearPreviews", "{}"))) return std::nullopt;
    run.reply_ms = ms_since(t0);
    while (files_under(copy / "thumbs") > 0 && Clock::now() - t0 < kGoneLimit)
        std::this_thread::sleep_for(kPoll);
    run.gone_ms = ms_since(t0);
    run.longest_wait_ms = probe.stop();
    return run;
}

// The same with the program's window: the longest frame seen while the files went, and the longest one
// since the start before the command.
std::optional<Run> clear_in_window(const std::string& binary, const fs::path& library, std::uint64_t bytes) {
    vm::app::testing::TempDir home;
    const fs::path copy = home.path / "Bench.vmlx";
    fs::copy(library, copy, fs::copy_options::recursive);
    if (!fill_cache(copy / "thumbs", bytes)) return std::nullopt;
    Run run;
    run.files = files_under(copy / "thumbs");
    vm::bench::WindowedProgram w(binary, home.path);
    if (!w.connected()) return std::nullopt;
    (void)w.command("library.info", "{}");
    std::this_thread::sleep_for(kIdle);
    run.idle_wait_ms = vm::bench::number_at(w.call("ui.inspect"), {"result", "perf", "maxUpdateMs"});
    const auto t0 = Clock::now();
    const vm::json::Value cleared = w.command("library.clearPreviews", "{}");
    run.reply_ms = ms_since(t0);
    if (vm::bench::member(cleared, {"ok"}) == nullptr) return std::nullopt;
    // Each inspection reports the frame before it: asked without pause, they see the frames while the files
    // go.
    for (bool gone = false; !gone && Clock::now() - t0 < kGoneLimit;) {
        gone = files_under(copy / "thumbs") == 0;
        const double frame = vm::bench::number_at(w.call("ui.inspect"), {"result", "perf", "updateMs"});
        run.longest_wait_ms = std::max(run.longest_wait_ms, frame);
    }
    run.gone_ms = ms_since(t0);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> programs{VELMORA_BINARY};
    for (int i = 1; i < argc; ++i) programs.emplace_back(argv[i]);
    vm::catalog::synthetic::Options options = vm::catalog::synthetic::options_from_env();
    if (std::getenv("VM_BENCH_PHOTOS") == nullptr) options.photos = kDefaultPhotos;
    const char* mb = std::getenv("VM_BENCH_CACHE_MB");
    const std::uint64_t bytes = (mb ? std::strtoull(mb, nullptr, 10) : kDefaultCacheMb) * 1'000'000;

    const bool window = std::getenv("VM_BENCH_WINDOW") != nullptr;
    vm::app::testing::TempDir home;
    const fs::path library = home.path / "Cache.vmlx";
    std::printf("load before: %s\n", vm::bench::load_average().c_str());
    if (!vm::bench::write_synthetic_library(library, options)) return 1;
    std::printf("%-60s %8s %10s %14s %10s %10s\n", "program", "files", "reply ms",
                window ? "longest frame" : "longest wait", window ? "before" : "idle wait", "gone ms");
    for (int round = 0; round < kRounds; ++round)
        for (const std::string& binary : programs) {
            const auto run = window ? clear_in_window(binary, library, bytes)
                                    : clear_in(binary, home.path, library, bytes);
            if (!run) {
                std::printf("%-60s failed\n", binary.c_str());
                return 1;
            }
            std::printf("%-60s %8llu %10.1f %14.1f %10.1f %10.1f\n", binary.c_str(),
                        static_cast<unsigned long long>(run->files), run->reply_ms, run->longest_wait_ms,
                        run->idle_wait_ms, run->gone_ms);
            std::fflush(stdout);
        }
    std::printf("load after: %s\n", vm::bench::load_average().c_str());
    return 0;
}

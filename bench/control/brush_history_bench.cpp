// Brush work through the running program, headless, over its control channel: one real photo is
// imported, a mask is given an exposure and painted with N strokes of 50 points by "mask.brushStroke"
// (each a history step), and the program quits. Reported: the time of the strokes, the library's size
// on disk (snapshot and log), then for each program given, on a copy of that library in turn (first the
// built one, then the others, and again): the time from start to its control port, and
// "spot.findDust" (a render of the photo with its 500-stroke mask at the command's size, then the
// search): the first after the open and the median of three.
//
//   bench_brush_history [strokes] [other program ...]
//
// A run of a program built before a change, beside the built one, gives the before and after of one
// run on the same machine.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <laps.hpp>
#include <optional>
#include <string>
#include <vector>

#include "program_client.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vm::bench::reply_ok;
using Running = vm::bench::RunningProgram;

constexpr std::size_t kDefaultStrokes = 500;
constexpr std::size_t kPoints = 50;
constexpr int kRounds = 2;
constexpr int kDustRuns = 3;
constexpr std::string_view kSample = "jpeg/IMG_5910.jpg";

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A stroke across the photo, a little lower for each stroke, its points where a pointer would put them.
std::string stroke_params(std::size_t i) {
    std::string points;
    for (std::size_t k = 0; k < kPoints; ++k) {
        const double x = 0.1 + 0.8 * static_cast<double>(k) / kPoints + 0.0001 * static_cast<double>(i % 7);
        const double y = 0.05 + 0.0017 * static_cast<double>(i) + 0.0003 * static_cast<double>(k);
        points += fmt::format("{}[{},{}]", k == 0 ? "" : ",", x, y);
    }
    return fmt::format(R"({{"points":[{}]}})", points);
}

std::uintmax_t bytes_under(const fs::path& dir) {
    std::uintmax_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) n += e.file_size();
    return n;
}

std::uintmax_t size_of(const fs::path& file) {
    std::error_code ec;
    const auto n = fs::file_size(file, ec);
    return ec ? 0 : n;
}

struct Run {
    double open_ms = 0;
    double first_dust_ms = 0;  // the first search after the open, its render decoding the photo
    double dust_ms = 0;        // the median
    std::string spots;
};

std::optional<Run> run_on(const std::string& binary, const fs::path& home, const fs::path& library) {
    const fs::path copy = library.parent_path() / "Run.vmlx";
    fs::remove_all(copy);
    fs::copy(library, copy, fs::copy_options::recursive);
    const auto t0 = Clock::now();
    Running r(binary, home, copy);
    Run run;
    run.open_ms = ms_since(t0);
    if (!r.client.connected() || !reply_ok(r.command("library.select", R"({"ids":[1],"active":1})")))
        return std::nullopt;
    std::vector<double> dust;
    for (int i = 0; i < kDustRuns; ++i) {
        const auto d0 = Clock::now();
        auto reply = r.command("spot.findDust", R"({"add":false})");
        dust.push_back(ms_since(d0));
        if (!reply_ok(reply)) {
            std::fprintf(stderr, "spot.findDust: %s\n", reply ? reply->substr(0, 300).c_str() : "no reply");
            return std::nullopt;
        }
        run.spots = *reply;
    }
    run.first_dust_ms = dust.front();
    std::sort(dust.begin(), dust.end());
    run.dust_ms = dust[dust.size() / 2];
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t strokes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : kDefaultStrokes;
    std::vector<std::string> programs{VELMORA_BINARY};
    for (int i = 2; i < argc; ++i) programs.emplace_back(argv[i]);
    const char* env = std::getenv("VM_SAMPLES_DIR");
    const fs::path sample = fs::path(env ? env : VM_SAMPLES_DIR) / kSample;
    if (!fs::exists(sample)) {
        std::fprintf(stderr, "sample missing: %s\n", sample.c_str());
        return 1;
    }

    vm::app::testing::TempDir home;
    const fs::path library = home.path / "Brush.vmlx";
    std::printf("load before: %s\n", vm::bench::load_average().c_str());
    {
        Running maker(programs.front(), home.path, library);
        if (!maker.client.connected()) {
            std::fprintf(stderr, "the program did not report its control port\n");
            return 1;
        }
        if (!reply_ok(maker.command("library.import",
                                    fmt::format(R"({{"paths":["{}"],"mode":"add"}})", sample.string()))) ||
            !reply_ok(maker.command("library.select", R"({"ids":[1],"active":1})")))
            return 1;
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < strokes; ++i) {
            if (auto reply = maker.command("mask.brushStroke", stroke_params(i)); !reply_ok(reply)) {
                std::fprintf(stderr, "mask.brushStroke %zu: %s\n", i,
                             reply ? reply->substr(0, 300).c_str() : "no reply");
                return 1;
            }
            // The mask the first stroke made brightens what it covers, so that the strokes count in
            // every render.
            if (i == 0 && !reply_ok(maker.command("mask.adjust", R"({"values":{"exposure":0.5}})"))) return 1;
        }
        std::printf("%zu strokes of %zu points in %.1f s\n", strokes, kPoints, ms_since(t0) / 1000.0);
    }
    std::printf("library on disk after quitting: %.1f MB (snapshot %.1f MB, log %.1f MB)\n",
                static_cast<double>(bytes_under(library)) / 1e6,
                static_cast<double>(size_of(library / "catalog.snap")) / 1e6,
                static_cast<double>(size_of(library / "catalog.log")) / 1e6);

    std::printf("%-60s %12s %12s %12s\n", "program", "open ms", "first ms", "findDust ms");
    std::optional<std::string> agreed;
    bool same = true;
    for (int round = 0; round < kRounds; ++round)
        for (const std::string& binary : programs) {
            const auto run = run_on(binary, home.path, library);
            if (!run) {
                std::printf("%-60s failed\n", binary.c_str());
                return 1;
            }
            std::printf("%-60s %12.0f %12.0f %12.0f\n", binary.c_str(), run->open_ms, run->first_dust_ms,
                        run->dust_ms);
            std::fflush(stdout);
            if (!agreed) agreed = run->spots;
            same = same && *agreed == run->spots;
        }
    std::printf("spots found agree: %s\nload after: %s\n", same ? "yes" : "NO",
                vm::bench::load_average().c_str());
    return same ? 0 : 1;
}

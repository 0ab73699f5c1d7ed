// "app.export" of 100 distinct camera JPEGs (IMG_5910.jpg, each with a comment segment of its own) to
// JPEG quality 90 at full size: in the foreground (the command returns when every file is written)
// against the same command with "background": true, whose batch runs on the "export" thread while the
// interface draws frames in a GUI context without a window, one each 1/60 s, until the report arrives.
// The two ways alternate; each run writes into a folder of its own. Goal: the background batch within
// 1.05× of the foreground one, frames during it at most 16.7 ms (median).
//
//   bench_export_task [samples folder] [rounds]
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <engine/export/batch.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <preview/fs_hooks.hpp>
#include <string>
#include <thread>
#include <ui/dialogs/export/export_task.hpp>
#include <ui/dialogs/long_ops.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/state.hpp>
#include <vector>

#include "frame_driver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vm;
using Clock = std::chrono::steady_clock;

constexpr const char* kPhoto = "jpeg/IMG_5910.jpg";
constexpr std::size_t kPhotos = 100;
constexpr int kRounds = 3;
constexpr std::uint64_t kQuality = 90;
constexpr std::size_t kSoiBytes = 2;
constexpr std::uint8_t kMarker = 0xFF, kComment = 0xFE;
constexpr unsigned kByte = 8;
constexpr std::uint8_t kLowByte = 0xFF;
const ImVec2 kDisplay{1600, 1000};
constexpr auto kFrameGap = std::chrono::microseconds(16'667);
constexpr double kFrameGoalMs = 1000.0 / 60.0;
constexpr double kPercentile95 = 0.95;

// The photo with a comment segment naming `i` right after the start-of-image marker.
std::string with_comment(const std::string& jpeg, std::size_t i) {
    const std::string text = fmt::format("export benchmark photo {}", i);
    // The segment's length field counts its own two bytes but not the marker, and goes out high
    // byte first. For photo 7 the text has 24 characters, so the length is 26 and the bytes are
    // 0x00 0x1A.
    const std::size_t length = text.size() + 2;
    std::string out = jpeg.substr(0, kSoiBytes);
    out += static_cast<char>(kMarker);
    out += static_cast<char>(kComment);
    out += static_cast<char>((length >> kByte) & kLowByte);
    out += static_cast<char>(length & kLowByte);
    out += text;
    out += jpeg.substr(kSoiBytes);
    return out;
}

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Works on a sorted copy, so the caller's vector keeps its round order, which the per-round ratios
// need. The index is rounded down without interpolation: with three values 0.5 picks index 1, with
// two it picks index 0, the lower one, and 1.0 picks the largest. An empty vector gives 0.
double at(std::vector<double> v, double fraction) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(fraction * static_cast<double>(v.size() - 1))];
}

json::Value params(const fs::path& dir, bool background) {
    json::Value p = json::Value::object();
    p.set("format", "jpeg");
    p.set("quality", kQuality);
    p.set("dir", dir.string());
    if (background) p.set("background", true);
    return p;
}

// A folder that can't be opened yields the end iterator and so counts as 0 files, which then fails
// the round's check. Subfolders are not entered, but each counts as one entry.
std::size_t files_in(const fs::path& dir) {
    std::error_code ec;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir, ec), fs::directory_iterator()));
}

}  // namespace

int main(int argc, char** argv) {
    const char* env = std::getenv("VM_SAMPLES_DIR");
    const fs::path samples = argc > 1 ? fs::path(argv[1]) : fs::path(env ? env : VM_SAMPLES_DIR);
    // Text that is not a number becomes 0 through atoi and is raised to 1, so the medians have at
    // least one value.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : kRounds;
    std::ifstream in(samples / kPhoto, std::ios::binary);
    const std::string jpeg{std::istreambuf_iterator<char>(in), {}};
    // A file that can't be opened reads as an empty string and ends here too. The check also keeps
    // the second substr in with_comment within range.
    if (jpeg.size() < kSoiBytes) {
        std::fprintf(stderr, "sample missing: %s\n", (samples / kPhoto).c_str());
        return 1;
    }
    const fs::path tmp = fs::temp_directory_path() / fmt::format("vm-export-task-bench-{}", ::getpid());
    fs::create_directories(tmp / "shots");
    std::vector<json::Value> paths;
    for (std::size_t i = 0; i < kPhotos; ++i) {
        const fs::path p = tmp / "shots" / fmt::format("IMG_{:04}.jpg", i);
        const std::string bytes = with_comment(jpeg, i);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the import reads it.
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        paths.emplace_back(p.string());
    }
    auto session = std::make_unique<engine::Session>();
    if (!session->open_library(tmp / "lib" / "lib.vmlx")) return 1;
    session->with_fs(preview::files::fs_hooks());
    ui::shell::VelmoraApp app(std::move(session), ui::shell::UiState::make_default(),
                              std::make_shared<ui::shell::FrameWaker>());
    ui::shell::HostServices services;
    services.write_file = engine::exports::write_file;
    app.set_services(std::move(services));
    json::Value import = json::Value::object();
    import.set("paths", std::move(paths));
    if (!app.run("library.import", std::move(import)) || !app.run("library.selectAll", json::Value::object()))
        return 1;
    bench::ui::FrameDriver driver(app, kDisplay);
    // Drawn before any clock starts, so that the cost of the first frames stays out of frame_ms.
    driver.frames(2);

    std::vector<double> fore_ms, back_ms, frame_ms;
    for (int r = 0; r < rounds; ++r) {
        // Separate folders let files_in count the output of one run alone, and no run meets files
        // of an earlier one.
        const fs::path fore_dir = tmp / fmt::format("fore-{}", r), back_dir = tmp / fmt::format("back-{}", r);
        auto t0 = Clock::now();
        if (auto done = app.run("app.export", params(fore_dir, false)); !done) {
            std::fprintf(stderr, "foreground export failed: %s\n", done.error().c_str());
            return 1;
        }
        // The time is taken before the files are counted, so the folder walk is not part of it.
        fore_ms.push_back(ms_since(t0));
        const std::size_t fore_files = files_in(fore_dir);

        t0 = Clock::now();
        if (auto started = app.run("app.export", params(back_dir, true)); !started) {
            std::fprintf(stderr, "background export refused: %s\n", started.error().c_str());
            return 1;
        }
        auto next = Clock::now();
        // The end of the batch is noticed once per frame, after the sleep, so back_ms can exceed
        // the batch's real time by about one frame gap.
        while (vm::ui::dialogs::exports::task_running(app)) {
            const auto f0 = Clock::now();
            driver.frame();
            frame_ms.push_back(ms_since(f0));
            // The deadline moves by a fixed gap and not from the current time, so a slow frame
            // shortens the next wait. If the first frame takes 20 ms, its deadline at 16.7 ms has
            // passed, sleep_until returns at once, and the second frame has about 13.3 ms left
            // until the deadline at 33.3 ms.
            next += kFrameGap;
            std::this_thread::sleep_until(next);
        }
        back_ms.push_back(ms_since(t0));
        const std::size_t back_files = files_in(back_dir);
        std::printf("round %d: foreground %.0f ms (%zu files), background %.0f ms (%zu files)\n", r,
                    fore_ms.back(), fore_files, back_ms.back(), back_files);
        // A round with files lacking would look faster than it was, so it ends the benchmark
        // before any summary is printed.
        if (fore_files != kPhotos || back_files != kPhotos) return 1;
    }
    const double fore = at(fore_ms, 0.5), back = at(back_ms, 0.5);
    std::vector<double> ratios;
    // Both vectors gain one entry per round, so index i pairs two runs made one after the other,
    // and a slow drift of the machine largely cancels out.
    for (std::size_t i = 0; i < fore_ms.size(); ++i) ratios.push_back(back_ms[i] / fore_ms[i]);
    std::printf("%zu JPEGs to JPEG q%llu, median of %d rounds\n", kPhotos,
                static_cast<unsigned long long>(kQuality), rounds);
    std::printf("  %-44s %9.0f ms (%.1f photos/s)\n", "foreground app.export", fore, kPhotos * 1e3 / fore);
    std::printf("  %-44s %9.0f ms (%.1f photos/s)\n", "background app.export, frames drawn", back,
                kPhotos * 1e3 / back);
    std::printf("  %-44s %9.3f (goal <= 1.05)\n", "ratio of the medians, background / foreground",
                back / fore);
    std::printf("  %-44s %9.3f / %.3f / %.3f\n", "ratio per round: lowest / median / highest",
                at(ratios, 0.0), at(ratios, 0.5), at(ratios, 1.0));
    // Only the time inside driver.frame() is compared, not the sleep after it.
    const auto over =
        std::count_if(frame_ms.begin(), frame_ms.end(), [](double m) { return m > kFrameGoalMs; });
    std::printf("  %-44s %9.2f / %.2f / %.2f ms (%zu frames, %ld over 16.7)\n",
                "frames meanwhile: median / p95 / max", at(frame_ms, 0.5), at(frame_ms, kPercentile95),
                at(frame_ms, 1.0), frame_ms.size(), static_cast<long>(over));
    std::error_code ec;
    // With the error code a failed removal neither throws nor changes the exit status.
    fs::remove_all(tmp, ec);
    return 0;
}

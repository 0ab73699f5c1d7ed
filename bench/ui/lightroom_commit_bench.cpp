// The interface's pause while a Lightroom catalog import of 100,000 photos commits: "library.importLightroom"
// starts the task on a generated catalog (a settings text and two keywords per photo, ten collections;
// the originals are on a volume that is not there, so every photo comes from the catalog), then the
// interface draws frames in a GUI context without a window, one each 1/60 s, until the task has ended.
// The commit runs in one frame's logic step (one step for the whole catalog): that frame is the pause.
// The catalog file is made with the sqlite3 shell first.
//
//   bench_lightroom_commit
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <engine/session/session.hpp>
#include <filesystem>
#include <lightroom_catalog_sql.hpp>
#include <peer_process.hpp>
#include <string>
#include <thread>
#include <ui/dialogs/lightroom/lightroom_import.hpp>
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

constexpr int kCatalogPhotos = 100'000;
const ImVec2 kDisplay{1600, 1000};
constexpr auto kFrameGap = std::chrono::microseconds(16'667);
constexpr double kFrameGoalMs = 1000.0 / 60.0;

// The catalog the engine's Lightroom benchmark reads, made by the sqlite3 shell.
bool make_catalog(const fs::path& catalog) {
    const std::string sql = bench::lightroom_catalog_sql(kCatalogPhotos);
    return bench::run_peer({"sqlite3", catalog.string(), sql}, true).has_value();
}

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main() {
    const fs::path tmp = fs::temp_directory_path() / fmt::format("vm-lightroom-commit-bench-{}", ::getpid());
    fs::create_directories(tmp);
    const fs::path catalog = tmp / "Big.lrcat";
    if (!make_catalog(catalog)) {
        std::fprintf(stderr, "the sqlite3 shell could not make %s\n", catalog.c_str());
        return 1;
    }
    auto session = std::make_unique<engine::Session>();
    if (!session->open_library(tmp / "lib" / "lib.vmlx")) return 1;
    auto owned = std::make_unique<ui::shell::VelmoraApp>(
        std::move(session), ui::shell::UiState::make_default(), std::make_shared<ui::shell::FrameWaker>());
    ui::shell::VelmoraApp& app = *owned;
    auto driver_owned = std::make_unique<bench::ui::FrameDriver>(app, kDisplay);
    bench::ui::FrameDriver& driver = *driver_owned;
    driver.frames(2);

    json::Value start = json::Value::object();
    start.set("path", catalog.string());
    const auto t0 = Clock::now();
    if (auto started = app.run("library.importLightroom", std::move(start)); !started) {
        std::fprintf(stderr, "refused: %s\n", started.error().c_str());
        return 1;
    }
    std::vector<double> frames;
    double commit_ms = 0.0, reading_ms = 0.0;
    auto next = Clock::now();
    const auto reading_now = [&app] {
        const auto* run = app.jobs().job<engine::lightroom_job::CatalogRun>();
        return run != nullptr && run->phase() == ui::dialogs::lightroom::Phase::Reading;
    };
    while (ui::dialogs::long_ops(app).lightroom) {
        const bool reading = reading_now();
        const auto f0 = Clock::now();
        driver.frame();
        frames.push_back(ms_since(f0));
        if (reading && !reading_now()) {
            commit_ms = frames.back();
            reading_ms = ms_since(t0);
        }
        next += kFrameGap;
        std::this_thread::sleep_until(std::max(next, Clock::now()));
    }
    const double total_ms = ms_since(t0);
    const auto photos = app.session().catalog().photos.size();
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    const auto over = std::count_if(frames.begin(), frames.end(), [](double m) { return m > kFrameGoalMs; });
    std::printf("Lightroom catalog of %d photos: %zu photos in the library afterwards\n", kCatalogPhotos,
                photos);
    std::printf("  %-44s %9.0f ms\n", "start to the commit frame's end", reading_ms);
    std::printf("  %-44s %9.0f ms\n", "the commit frame (the pause)", commit_ms);
    std::printf("  %-44s %9.0f ms\n", "start to the task's end", total_ms);
    std::printf("  %-44s %9.2f / %.2f ms (%zu frames, %ld over 16.7)\n", "other frames: median / longest",
                sorted[sorted.size() / 2], sorted.size() > 1 ? sorted[sorted.size() - 2] : 0.0, frames.size(),
                static_cast<long>(over));
    // The library's background writers end with the app, before its folder goes.
    driver_owned.reset();
    owned.reset();
    std::error_code ec;
    fs::remove_all(tmp, ec);
    return photos == static_cast<std::size_t>(kCatalogPhotos) ? 0 : 1;
}

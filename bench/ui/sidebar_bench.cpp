// The left sidebar on a synthetic library of 100,000 photos in 2,000 library folders, with 5,000
// keywords and 1,000 albums (100 album folders, all open, sharing 900 albums of which every tenth is
// smart), drawn in a GUI context without a window (the processor's part of a frame):
// - the frame with the sidebar shown and hidden (the sidebar's part is the difference; goal ≤ 8 ms);
// - the missing-photo count of 100,000 photos whose files lie on disk (one in ten removed): the count
//   on its own, then frames drawn each 1/60 s while the counts started every 5 s run beside them (goal:
//   none above 16.7 ms; the first count takes the photo handles, its thread gathers the paths, and the
//   later counts of the unchanged catalog ask for the same paths again);
// - the frame after a rating change, the sidebar shown and hidden (the lists it shows made again);
// - the New Smart Album editor open over the sidebar, its live count made every frame (goal ≤ 16.7 ms).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <catalog/op.hpp>
#include <catalog/rules.hpp>
#include <chrono>
#include <engine/commands/files/missing.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <laps.hpp>
#include <memory>
#include <optional>
#include <string_view>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/smart_album/smart_album.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/caches.hpp>
#include <ui/views/left/missing_count.hpp>
#include <vector>

#include "frame_driver.hpp"
#include "paced_frames.hpp"
#include "synthetic_library.hpp"

namespace {

using namespace vm;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWarmFrames = 4;
const ImVec2 kDisplay{1600, 1000};
constexpr std::int64_t kPhotos = 100'000;
constexpr std::int64_t kMissingEvery = 10;
constexpr int kCountRuns = 3;
constexpr int kWatchFrames = 11 * 60;
constexpr std::uint8_t kRatingsCycle = 5;
constexpr int kChangeRuns = 10;

bench::ui::LibraryShape big_shape() {
    return bench::ui::LibraryShape{.photos = kPhotos,
                                   .folders = 2'000,
                                   .keywords = 5'000,
                                   .albums = 1'000,
                                   .album_folders = 100,
                                   .ratings = true};
}

// The library and its frames, made once for the process.
struct Shared {
    std::unique_ptr<ui::shell::VelmoraApp> app;
    std::unique_ptr<bench::ui::FrameDriver> driver;
};

Shared& shared() {
    static Shared s = [] {
        Shared made;
        made.app = bench::ui::synthetic_app(big_shape());
        made.app->state().view = ui::shell::ViewMode::photoGrid;
        made.driver = std::make_unique<bench::ui::FrameDriver>(*made.app, kDisplay);
        return made;
    }();
    return s;
}

// The sidebar rows registered in the last frame (the rows in view: rows out of view are left out).
std::size_t sidebar_rows(const ui::kit::widgets::Registry& registry) {
    std::size_t n = 0;
    for (const auto& e : registry)
        if (e.name.starts_with("source:")) ++n;
    return n;
}

void timed_frames(benchmark::State& state, const std::string& name, ui::shell::VelmoraApp& app,
                  bench::ui::FrameDriver& driver) {
    driver.frames(kWarmFrames);
    const std::uint64_t computations = app.caches().computations();
    vm::bench::Laps laps(state, name);
    for (auto _ : state) {
        laps.next();
        driver.frame();
    }
    laps.done();
    state.counters["rows"] = static_cast<double>(sidebar_rows(app.widgets()));
    state.counters["cache_rebuilds"] = static_cast<double>(app.caches().computations() - computations);
}

void BM_SidebarFrame(benchmark::State& state) {
    Shared& s = shared();
    const bool sidebar = state.range(0) != 0;
    s.app->state().leftPanel = sidebar;
    s.app->state().dialog.reset();
    timed_frames(state, sidebar ? "SidebarFrame/shown" : "SidebarFrame/hidden", *s.app, *s.driver);
    if (sidebar && ui::kit::widgets::find(s.app->widgets(), "source:all") == nullptr)
        state.SkipWithError("the sidebar was not drawn");
}
BENCHMARK(BM_SidebarFrame)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Rating at least 3 and (keyword "Keyword 00042" or a file name holding "IMG_00"): a nested group as the
// editor shows it.
catalog::RuleSet editor_rules() {
    catalog::RuleSet any;
    any.match = catalog::Match::Any;
    any.rules.push_back(catalog::Rule::field_test("keywords", "contains", json::Value("Keyword 00042")));
    any.rules.push_back(catalog::Rule::field_test("fileName", "contains", json::Value("IMG_00")));
    catalog::RuleSet rules;
    rules.rules.push_back(catalog::Rule::field_test("rating", "gte", json::Value(std::uint64_t{3})));
    rules.rules.push_back(catalog::Rule::group_of(std::move(any)));
    return rules;
}

void BM_SmartAlbumEditorFrame(benchmark::State& state) {
    Shared& s = shared();
    s.app->state().leftPanel = true;
    ui::dialogs::open_dialog(s.app->state(), ui::dialogs::Dialog{ui::dialogs::smart_album::SmartAlbum{
                                                 std::nullopt, std::nullopt, "Rated", editor_rules()}});
    timed_frames(state, "SmartAlbumEditorFrame", *s.app, *s.driver);
    if (ui::kit::widgets::find(s.app->widgets(), "field:smartName") == nullptr)
        state.SkipWithError("the smart-album editor was not drawn");
    s.app->state().dialog.reset();
}
BENCHMARK(BM_SmartAlbumEditorFrame)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// 100,000 empty photo files in 2,000 folders under a temporary folder, one in ten removed again.
struct PhotoFiles {
    bench::ui::LibraryShape shape = big_shape();
    std::uint64_t removed = 0;
    PhotoFiles() {
        std::string pattern = (fs::temp_directory_path() / "vm-bench-missing-XXXXXX").string();
        shape.root = ::mkdtemp(pattern.data());
        for (std::int64_t i = 0; i < shape.photos; ++i) {
            const fs::path path = bench::ui::photo_path(shape, i);
            if (i < shape.folders) fs::create_directories(path.parent_path());
            if (i % kMissingEvery == 0) {
                ++removed;
                continue;
            }
            const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
        }
    }
    ~PhotoFiles() {
        std::error_code ec;
        fs::remove_all(shape.root, ec);
    }
};

PhotoFiles& photo_files() {
    static PhotoFiles files;
    return files;
}

// The count itself, on this thread: the paths gathered from the catalog, then their files asked for.
void BM_MissingCount(benchmark::State& state) {
    PhotoFiles& files = photo_files();
    const auto session = bench::ui::synthetic_session(files.shape);
    std::uint64_t missing = 0;
    vm::bench::Laps laps(state, "MissingCount");
    for (auto _ : state) {
        laps.next();
        missing = ui::views::left::count_missing(engine::cmd::missing::candidates(session->catalog()));
    }
    laps.done();
    state.counters["missing"] = static_cast<double>(missing);
    if (missing != files.removed) state.SkipWithError("the count differs from the files removed");
}
BENCHMARK(BM_MissingCount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kCountRuns);

// Frames each 1/60 s with the sidebar shown for 11 s of the frame clock, the catalog unchanged: a count
// starts every 5 s. "count_ms" is the time from the start of the frame that starts a count until the
// count is in; "longest_ms" and "over_16_7ms" are over the frames drawn while counts ran (the starting
// frames included).
void BM_FramesDuringMissingCount(benchmark::State& state) {
    PhotoFiles& files = photo_files();
    auto app = bench::ui::synthetic_app(files.shape);
    app->state().view = ui::shell::ViewMode::photoGrid;
    app->state().leftPanel = true;
    bench::ui::FrameDriver driver(*app, kDisplay);
    bench::ui::PacedFrames paced(driver);
    const auto running = [] {
        const auto* job =
            ui::kit::toolkit::memory().find<ui::views::left::MissingJob>(ui::views::left::kMissingJobKey);
        return job != nullptr && job->running->load();
    };
    driver.frames(kWarmFrames);
    while (running()) paced.frame();
    std::vector<double> count_ms;
    std::vector<double> during;  // frame times while a count ran
    double start_frame_ms = 0.0;
    for (auto _ : state) {
        std::optional<Clock::time_point> started;
        for (int i = 0; i < kWatchFrames; ++i) {
            const bool was = running();
            const auto t0 = Clock::now();
            const double ms = paced.frame();
            if (!was && running()) {
                started = t0;
                start_frame_ms = std::max(start_frame_ms, ms);
            }
            if (started) during.push_back(ms);
            if (started && !running()) {
                count_ms.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - *started).count());
                started.reset();
            }
        }
    }
    const auto* job =
        ui::kit::toolkit::memory().find<ui::views::left::MissingJob>(ui::views::left::kMissingJobKey);
    const std::uint64_t missing = job ? job->count->load() : 0;
    std::sort(count_ms.begin(), count_ms.end());
    state.counters["counts"] = static_cast<double>(count_ms.size());
    state.counters["count_ms"] = count_ms.empty() ? 0.0 : count_ms[count_ms.size() / 2];
    state.counters["missing"] = static_cast<double>(missing);
    std::sort(during.begin(), during.end());
    state.counters["frames_during"] = static_cast<double>(during.size());
    state.counters["median_ms"] = during.empty() ? 0.0 : during[during.size() / 2];
    state.counters["longest_ms"] = during.empty() ? 0.0 : during.back();
    state.counters["start_frame_ms"] = start_frame_ms;
    state.counters["over_16_7ms"] = static_cast<double>(
        std::count_if(during.begin(), during.end(), [](double ms) { return ms > bench::ui::kFrameGoalMs; }));
    if (missing != files.removed) state.SkipWithError("the count differs from the files removed");
}
BENCHMARK(BM_FramesDuringMissingCount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The frame after a rating change of one photo, the sidebar shown or hidden: every catalog-derived list
// the frame shows is made again for the new change counter.
void BM_FrameAfterCatalogChange(benchmark::State& state) {
    Shared& s = shared();
    const bool sidebar = state.range(0) != 0;
    s.app->state().leftPanel = sidebar;
    s.app->state().dialog.reset();
    s.driver->frames(kWarmFrames);
    std::uint8_t rating = 0;
    vm::bench::Laps laps(state, sidebar ? "FrameAfterCatalogChange/shown" : "FrameAfterCatalogChange/hidden");
    for (auto _ : state) {
        laps.next();
        laps.pause();
        rating = static_cast<std::uint8_t>((rating + 1) % kRatingsCycle);
        (void)s.app->session().apply_system(catalog::Op{catalog::Op::SetRating{catalog::PhotoId(2), rating}});
        laps.resume();
        s.driver->frame();
    }
    laps.done();
}
BENCHMARK(BM_FrameAfterCatalogChange)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(kChangeRuns);

}  // namespace

int main(int argc, char** argv) {
    return vm::bench::run(
        argc, argv, {{"SidebarFrame/shown", "SidebarFrame/hidden", "the sidebar's part is the difference"}});
}

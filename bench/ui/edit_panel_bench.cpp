// The Edit panel, drawn in a GUI context without a window (the processor's part of a frame):
// - the loupe of samples/jpeg/IMG_5910.jpg in a library on disk with the inspector shown (every section
//   and the Color Mixer, Point Color and Color Grading flyouts open) and hidden: the panel's part is the
//   difference (goals: frame ≤ 16.7 ms, panel ≤ 4 ms);
// - Quick Develop over 1,000 selected photos of a library on disk: the frame in which a click on
//   Exposure ▶ lands, "develop.quickAdjust" and its journal record included (goal ≤ 200 ms).
//
//   VM_SAMPLES_DIR=/path/to/samples bench_edit_panel   (else the samples folder set at build time)

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <engine/session/session.hpp>
#include <filesystem>
#include <laps.hpp>
#include <memory>
#include <string>
#include <ui/kit/input.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>

#include "frame_driver.hpp"
#include "paced_frames.hpp"
#include "synthetic_library.hpp"

namespace {

using namespace vm;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWarmFrames = 4;
const ImVec2 kDisplay{1600, 1000};
constexpr const char* kSample = "/jpeg/IMG_5910.jpg";
constexpr auto kRenderWait = std::chrono::seconds(3);
constexpr std::int64_t kQuickPhotos = 1'000;
constexpr const char* kExposureUp = "button:quick-light.exposure-\xE2\x96\xB6";

// A temporary folder, removed with everything in it.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vm-bench-edit-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

struct Loupe {
    TempDir dir;
    std::unique_ptr<ui::shell::VelmoraApp> app;
    std::unique_ptr<bench::ui::FrameDriver> driver;
    std::string error;
    Loupe() {
        auto session = std::make_unique<engine::Session>();
        if (!session->open_library(dir.path / "lib.vmlx")) {
            error = "the library could not be made";
            return;
        }
        app = std::make_unique<ui::shell::VelmoraApp>(std::move(session), ui::shell::UiState::make_default(),
                                                      std::make_shared<ui::shell::FrameWaker>());
        json::Value import = json::Value::object();
        const char* samples = std::getenv("VM_SAMPLES_DIR");
        import.set("paths", std::vector<json::Value>{
                                json::Value(std::string(samples ? samples : VM_SAMPLES_DIR) + kSample)});
        if (!app->run("library.import", std::move(import)) ||
            !app->run("library.selectAll", json::Value::object())) {
            error = "the sample could not be imported";
            return;
        }
        const auto ids = app->session().targets(json::Value::object());
        if (ids.size() != 1) {
            error = "the import gave no single photo";
            return;
        }
        app->session().select(engine::Selection::single(ids.front()));
        ui::shell::UiState& ui = app->state();
        ui.view = ui::shell::ViewMode::detail;
        ui.singlePanel = false;
        ui.openSections = {"light", "color", "effects", "detail", "optics", "calibration"};
        ui.openFlyouts = {"mixer", "pointColor", "grading"};
        driver = std::make_unique<bench::ui::FrameDriver>(*app, kDisplay);
        // Frames each 1/60 s while the loupe's and the histogram's renders arrive.
        bench::ui::PacedFrames paced(*driver);
        const auto t0 = Clock::now();
        while (Clock::now() - t0 < kRenderWait) paced.frame();
    }
};

Loupe& loupe() {
    static Loupe l;
    return l;
}

void BM_InspectorFrame(benchmark::State& state) {
    Loupe& l = loupe();
    if (!l.error.empty()) {
        state.SkipWithError(l.error.c_str());
        return;
    }
    const bool shown = state.range(0) != 0;
    l.app->state().right = shown ? ui::shell::RightPanel::edit : ui::shell::RightPanel::none;
    l.driver->frames(kWarmFrames);
    vm::bench::Laps laps(state, shown ? "InspectorFrame/shown" : "InspectorFrame/hidden");
    for (auto _ : state) {
        laps.next();
        l.driver->frame();
    }
    laps.done();
    if (shown && ui::kit::widgets::find(l.app->widgets(), "slider:light.exposure") == nullptr)
        state.SkipWithError("the Edit panel was not drawn");
    std::size_t sliders = 0;
    for (const auto& e : l.app->widgets())
        if (e.name.starts_with("slider:")) ++sliders;
    state.counters["sliders"] = static_cast<double>(sliders);
}
BENCHMARK(BM_InspectorFrame)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// One click on Exposure ▶ per iteration: the press frame untimed, the release frame (the click) timed.
void BM_QuickDevelopClick(benchmark::State& state) {
    TempDir dir;
    auto session = std::make_unique<engine::Session>();
    if (!session->open_library(dir.path / "lib.vmlx")) {
        state.SkipWithError("the library could not be made");
        return;
    }
    bench::ui::fill(*session, bench::ui::LibraryShape{.photos = kQuickPhotos});
    auto app = std::make_unique<ui::shell::VelmoraApp>(std::move(session), ui::shell::UiState::make_default(),
                                                       std::make_shared<ui::shell::FrameWaker>());
    app->state().view = ui::shell::ViewMode::photoGrid;
    app->state().right = ui::shell::RightPanel::edit;
    if (!app->run("library.selectAll", json::Value::object())) {
        state.SkipWithError("library.selectAll failed");
        return;
    }
    bench::ui::FrameDriver driver(*app, kDisplay);
    driver.frames(kWarmFrames);
    const ui::kit::widgets::Entry* button = ui::kit::widgets::find(app->widgets(), kExposureUp);
    if (button == nullptr) {
        state.SkipWithError("Quick Develop was not drawn");
        return;
    }
    const float x = (button->rect.min_x + button->rect.max_x) / 2;
    const float y = (button->rect.min_y + button->rect.max_y) / 2;
    driver.feed().push(ui::kit::input::PointerMove{x, y});
    driver.frames(kWarmFrames);
    const std::size_t steps = app->session().undo().size();
    std::int64_t clicks = 0;
    vm::bench::Laps laps(state, "QuickDevelopClick");
    for (auto _ : state) {
        laps.next();
        laps.pause();
        driver.feed().push(ui::kit::input::PointerButton{0, true, 0});
        driver.frame();
        driver.feed().push(ui::kit::input::PointerButton{0, false, 0});
        laps.resume();
        driver.frame();
        ++clicks;
    }
    laps.done();
    state.counters["photos"] = static_cast<double>(app->session().selection().ids.size());
    state.counters["undo_steps_per_click"] =
        static_cast<double>(app->session().undo().size() - steps) / static_cast<double>(clicks);
}
BENCHMARK(BM_QuickDevelopClick)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    return vm::bench::run(
        argc, argv,
        {{"InspectorFrame/shown", "InspectorFrame/hidden", "the panel's part is the difference"}});
}

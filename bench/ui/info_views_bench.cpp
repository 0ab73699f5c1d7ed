// The Info and Keywords cards and the dialogs of the keyword and photo organising commands, drawn in a
// GUI context without a window (the processor's part of a frame), on a synthetic library of 100,000
// photos in 2,000 library folders with 5,000 keywords, in the grid view:
// - the Info card and the Keywords card of one photo; the Keywords card while a keyword is typed (a
//   character or a backspace each frame, suggestions for the changed text each time); goal ≤ 16.7 ms;
// - the Rename Keyword dialog (its photo count) and the Auto-Stack dialog over 10,000 selected photos
//   (its dry run), unchanged and with the gap moving every frame as a slider drag moves it; goal ≤ 16.7 ms;
// - the Rename Photos dialog over 10,000 selected photos: frames each 1/60 s while its template is typed,
//   the time from a keystroke to the end of the first frame that has the new preview (goal ≤ 100 ms).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <engine/session/session.hpp>
#include <functional>
#include <laps.hpp>
#include <memory>
#include <string>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/organise/organise.hpp>
#include <ui/dialogs/rename/rename.hpp>
#include <ui/kit/input.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/caches.hpp>
#include <vector>

#include "frame_driver.hpp"
#include "paced_frames.hpp"
#include "synthetic_library.hpp"

namespace {

using namespace vm;
using Clock = std::chrono::steady_clock;

constexpr int kWarmFrames = 4;
const ImVec2 kDisplay{1600, 1000};
constexpr std::uint64_t kSelected = 10'000;
constexpr std::string_view kTyped = "keyword 0123";
constexpr float kGapLow = 30.0f;
constexpr int kGapSteps = 120;
constexpr std::string_view kTemplate = "{date}_{name}_{seq}";
constexpr auto kGiveUp = std::chrono::seconds(10);

struct Shared {
    std::unique_ptr<ui::shell::VelmoraApp> app;
    std::unique_ptr<bench::ui::FrameDriver> driver;
};

Shared& shared() {
    static Shared s = [] {
        Shared made;
        made.app = bench::ui::synthetic_app(
            bench::ui::LibraryShape{.photos = 100'000, .folders = 2'000, .keywords = 5'000, .ratings = true});
        made.app->state().view = ui::shell::ViewMode::photoGrid;
        made.driver = std::make_unique<bench::ui::FrameDriver>(*made.app, kDisplay);
        return made;
    }();
    return s;
}

// Photo 1 active alone, or photos 1 … `count` selected with photo 1 active.
void select_first(engine::Session& session, std::uint64_t count) {
    engine::Selection chosen;
    for (std::uint64_t i = 1; i <= count; ++i) chosen.ids.push_back(catalog::PhotoId(i));
    chosen.active = catalog::PhotoId(1);
    session.select(std::move(chosen));
}

// Puts the interface in a known state: the grid, no dialog, the given right card and selection.
Shared& prepared(ui::shell::RightPanel right, std::uint64_t selected) {
    Shared& s = shared();
    s.app->state().dialog.reset();
    s.app->state().right = right;
    select_first(s.app->session(), selected);
    s.driver->frames(kWarmFrames);
    return s;
}

void timed(benchmark::State& state, const std::string& name, Shared& s, const std::function<void()>& before) {
    const std::uint64_t computations = s.app->caches().computations();
    vm::bench::Laps laps(state, name);
    for (auto _ : state) {
        laps.next();
        if (before) before();
        s.driver->frame();
    }
    laps.done();
    state.counters["cache_rebuilds"] = static_cast<double>(s.app->caches().computations() - computations);
}

void BM_InfoCardFrame(benchmark::State& state) {
    Shared& s = prepared(ui::shell::RightPanel::info, 1);
    timed(state, "InfoCardFrame", s, {});
    if (ui::kit::widgets::find(s.app->widgets(), "field:copyrightStatus") == nullptr)
        state.SkipWithError("the Info card was not drawn");
}
BENCHMARK(BM_InfoCardFrame)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_KeywordsCardFrame(benchmark::State& state) {
    Shared& s = prepared(ui::shell::RightPanel::keywords, 1);
    timed(state, "KeywordsCardFrame", s, {});
    if (ui::kit::widgets::find(s.app->widgets(), "field:keyword") == nullptr)
        state.SkipWithError("the Keywords card was not drawn");
}
BENCHMARK(BM_KeywordsCardFrame)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// The keyword field focused, then "keyword 0123" typed a character a frame and taken back a backspace
// press a frame, over and over: every frame asks for the suggestions of a new text.
void BM_KeywordsCardTyping(benchmark::State& state) {
    Shared& s = prepared(ui::shell::RightPanel::keywords, 1);
    const ui::kit::widgets::Entry* field = ui::kit::widgets::find(s.app->widgets(), "field:keyword");
    if (field == nullptr) {
        state.SkipWithError("the Keywords card was not drawn");
        return;
    }
    auto& feed = s.driver->feed();
    feed.push(ui::kit::input::PointerMove{(field->rect.min_x + field->rect.max_x) / 2,
                                          (field->rect.min_y + field->rect.max_y) / 2});
    feed.push(ui::kit::input::PointerButton{0, true, 0});
    feed.push(ui::kit::input::PointerButton{0, false, 0});
    s.driver->frames(kWarmFrames);
    std::vector<ui::kit::input::Event> cycle;
    for (const char c : kTyped) cycle.emplace_back(ui::kit::input::Text{static_cast<char32_t>(c)});
    for (std::size_t i = 0; i < kTyped.size(); ++i) {
        cycle.emplace_back(ui::kit::input::Key{ui::kit::input::keys::kBackspace, 0, true, false, 0, 0});
        cycle.emplace_back(ui::kit::input::Key{ui::kit::input::keys::kBackspace, 0, false, false, 0, 0});
    }
    std::size_t at = 0;
    std::size_t most_suggestions = 0;
    const auto suggestions = [&] {
        return static_cast<std::size_t>(
            std::count_if(s.app->widgets().begin(), s.app->widgets().end(),
                          [](const ui::kit::widgets::Entry& e) { return e.name.starts_with("kwSuggest:"); }));
    };
    timed(state, "KeywordsCardTyping", s, [&] {
        feed.push(cycle[at++ % cycle.size()]);
        most_suggestions = std::max(most_suggestions, suggestions());
    });
    state.counters["suggestions"] = static_cast<double>(most_suggestions);
    // Leaves the field empty and unfocused for the next case.
    while (at % cycle.size() != 0) {
        feed.push(cycle[at++ % cycle.size()]);
        s.driver->frame();
    }
    feed.push(ui::kit::input::Key{ui::kit::input::keys::kEscape, 0, true, false, 0, 0});
    feed.push(ui::kit::input::Key{ui::kit::input::keys::kEscape, 0, false, false, 0, 0});
    s.driver->frames(kWarmFrames);
}
BENCHMARK(BM_KeywordsCardTyping)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_RenameKeywordDialogFrame(benchmark::State& state) {
    Shared& s = prepared(ui::shell::RightPanel::keywords, 1);
    ui::dialogs::open_dialog(s.app->state(), ui::dialogs::Dialog{ui::dialogs::organise::RenameKeyword{
                                                 "Keyword 00042", "Keyword 00042"}});
    timed(state, "RenameKeywordDialogFrame", s, {});
    s.app->state().dialog.reset();
}
BENCHMARK(BM_RenameKeywordDialogFrame)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// Over 10,000 selected photos; with `moving`, the gap changes every frame (a slider drag).
void BM_AutoStackDialogFrame(benchmark::State& state) {
    const bool moving = state.range(0) != 0;
    Shared& s = prepared(ui::shell::RightPanel::info, kSelected);
    ui::dialogs::open_dialog(s.app->state(), ui::dialogs::Dialog{ui::dialogs::organise::AutoStack{}});
    s.driver->frames(kWarmFrames);
    int step = 0;
    timed(state, moving ? "AutoStackDialogFrame/gap-moving" : "AutoStackDialogFrame/unchanged", s, [&] {
        if (!moving) return;
        const float gap = kGapLow + static_cast<float>(step++ % kGapSteps);
        ui::dialogs::open_dialog(s.app->state(), ui::dialogs::Dialog{ui::dialogs::organise::AutoStack{gap}});
    });
    s.app->state().dialog.reset();
}
BENCHMARK(BM_AutoStackDialogFrame)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The Rename Photos template typed a character a frame (each 1/60 s) over 10,000 selected photos: for
// each keystroke the time until a frame has drawn the preview of the new template.
void BM_RenamePreviewAfterKeystroke(benchmark::State& state) {
    Shared& s = prepared(ui::shell::RightPanel::info, kSelected);
    bench::ui::PacedFrames paced(*s.driver);
    std::vector<double> latencies;
    double keystroke_frame = 0.0;
    for (auto _ : state) {
        for (std::size_t n = 1; n <= kTemplate.size(); ++n) {
            const ui::dialogs::rename::RenamePhotos typed{std::string(kTemplate.substr(0, n)), 1};
            ui::dialogs::open_dialog(s.app->state(), ui::dialogs::Dialog{typed});
            const auto t0 = Clock::now();
            keystroke_frame = std::max(keystroke_frame, paced.frame());
            const std::vector<catalog::PhotoId> ids = s.app->session().targets(json::Value::object());
            // The preview the frame just drew from (the same inputs start no second plan).
            while (!ui::dialogs::rename::rename_preview(*s.app, typed, ids) && Clock::now() - t0 < kGiveUp)
                paced.frame();
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    s.app->state().dialog.reset();
    std::sort(latencies.begin(), latencies.end());
    state.counters["keystrokes"] = static_cast<double>(latencies.size());
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["longest_ms"] = latencies.back();
    state.counters["keystroke_frame_ms"] = keystroke_frame;
    state.counters["frame_median_ms"] = paced.median();
}
BENCHMARK(BM_RenamePreviewAfterKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    return vm::bench::run(argc, argv, {});
}

// The Detail view with its filmstrip, drawn in a GUI context without a window (the processor's part of a
// frame), on synthetic libraries of 100 and 100,000 photos with the active photo in the middle:
// - an unchanged frame;
// - a drag step: "develop.set" of the exposure inside a "develop.beginInteraction" bracket, and the frame
//   after it (goal at 100,000 photos ≤ 0.5 ms).
// "cells" counts the filmstrip's cells drawn in the last frame: the same at both sizes.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <json/value.hpp>
#include <laps.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>

#include "frame_driver.hpp"
#include "synthetic_library.hpp"

namespace {

using namespace vm;

constexpr int kWarmFrames = 4;
constexpr int kExposureSteps = 200;
const ImVec2 kDisplay{1600, 1000};

bool run(ui::shell::VelmoraApp& app, std::string_view command, const std::string& params) {
    auto p = json::parse(params);
    const auto r = app.run(command, p ? *p : json::Value::object());
    if (!r)
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(command.size()), command.data(),
                     r.error().c_str());
    return r.has_value();
}

// `count` photos in the Detail view with the filmstrip shown, the middle one active.
std::unique_ptr<ui::shell::VelmoraApp> detail_app(std::int64_t count) {
    auto app = bench::ui::synthetic_app(bench::ui::LibraryShape{.photos = count});
    app->state().view = ui::shell::ViewMode::detail;
    app->state().filmstrip = true;
    const std::int64_t middle = count / 2 + 1;
    if (!run(*app, "library.select", fmt::format(R"({{"ids":[{0}],"active":{0}}})", middle))) return nullptr;
    return app;
}

std::size_t film_cells(const ui::kit::widgets::Registry& registry) {
    std::size_t n = 0;
    for (const auto& e : registry)
        if (e.name.starts_with("film:")) ++n;
    return n;
}

void BM_DetailUnchangedFrame(benchmark::State& state) {
    const auto app = detail_app(state.range(0));
    if (!app) {
        state.SkipWithError("no selection");
        return;
    }
    bench::ui::FrameDriver driver(*app, kDisplay);
    driver.frames(kWarmFrames);
    vm::bench::Laps laps(state, fmt::format("DetailUnchangedFrame/{}", state.range(0)));
    for (auto _ : state) {
        laps.next();
        driver.frame();
    }
    laps.done();
    state.counters["cells"] = static_cast<double>(film_cells(app->widgets()));
}
BENCHMARK(BM_DetailUnchangedFrame)
    ->Arg(100)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_DetailDragStep(benchmark::State& state) {
    const auto app = detail_app(state.range(0));
    if (!app || !run(*app, "develop.beginInteraction", R"({"label":"Exposure"})")) {
        state.SkipWithError("no interaction");
        return;
    }
    bench::ui::FrameDriver driver(*app, kDisplay);
    driver.frames(kWarmFrames);
    vm::bench::Laps laps(state, fmt::format("DetailDragStep/{}", state.range(0)));
    int i = 0;
    for (auto _ : state) {
        laps.next();
        const double value = 0.01 * (i++ % kExposureSteps);
        if (!run(*app, "develop.set",
                 fmt::format(R"({{"control":"light.exposure","value":{:.3f}}})", value))) {
            state.SkipWithError("develop.set failed");
            return;
        }
        driver.frame();
    }
    laps.done();
    (void)run(*app, "develop.endInteraction", "{}");
    state.counters["cells"] = static_cast<double>(film_cells(app->widgets()));
}
BENCHMARK(BM_DetailDragStep)
    ->Arg(100)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vm::bench::run(argc, argv, {});
}

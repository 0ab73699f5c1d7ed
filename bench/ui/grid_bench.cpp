// One unchanged frame of the interface showing the photo grid, drawn in a GUI context without a window
// (the processor's part of a frame), on synthetic libraries of 1,000 and 100,000 photos taken one a day.
// Goal: the frame costs the same at both sizes, with no layout, aspect or date-run work once the grid
// cache is warm ("layouts", "runs" and "stacks" count the cache entries built during the timed frames).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <laps.hpp>
#include <memory>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/views/grid/grid.hpp>

#include "frame_driver.hpp"
#include "synthetic_library.hpp"

namespace {

using namespace vm;

constexpr int kWarmFrames = 4;
const ImVec2 kDisplay{1600, 1000};
// `count` photos of files that do not exist (their thumbnails fail at once), captured one a day.
std::unique_ptr<ui::shell::VelmoraApp> grid_app(std::int64_t count) {
    auto app = bench::ui::synthetic_app(bench::ui::LibraryShape{.photos = count});
    app->state().view = ui::shell::ViewMode::photoGrid;
    return app;
}

void BM_GridUnchangedFrame(benchmark::State& state) {
    const auto app = grid_app(state.range(0));
    bench::ui::FrameDriver driver(*app, kDisplay);
    driver.frames(kWarmFrames);
    if (ui::views::grid::drawn_cache(*app) == nullptr) {
        state.SkipWithError("the grid was not drawn");
        return;
    }
    const ui::views::grid::GridCache before = *ui::views::grid::drawn_cache(*app);
    const std::uint64_t renders = app->renderer().renders_done();
    vm::bench::Laps laps(state, fmt::format("GridUnchangedFrame/{}", state.range(0)));
    for (auto _ : state) {
        laps.next();
        driver.frame();
    }
    laps.done();
    state.counters["layouts"] =
        static_cast<double>(ui::views::grid::drawn_cache(*app)->layouts_built - before.layouts_built);
    state.counters["runs"] =
        static_cast<double>(ui::views::grid::drawn_cache(*app)->runs_built - before.runs_built);
    state.counters["renders"] = static_cast<double>(app->renderer().renders_done() - renders);
    state.counters["stacks"] =
        static_cast<double>(ui::views::grid::drawn_cache(*app)->stacks_built - before.stacks_built);
}
BENCHMARK(BM_GridUnchangedFrame)
    ->Arg(1'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vm::bench::run(argc, argv, {});
}

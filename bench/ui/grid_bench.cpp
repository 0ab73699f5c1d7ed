// One unchanged frame of the interface showing the photo grid, drawn in a GUI context without a window
// (the processor's part of a frame), on synthetic libraries of 1,000 and 100,000 photos taken one a day.
// Goal: the frame costs the same at both sizes, with no layout, aspect or date-run work once the grid
// cache is warm ("layouts", "runs" and "stacks" count the cache entries built during the timed frames).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <catalog/model.hpp>
#include <catalog/op.hpp>
#include <engine/session.hpp>
#include <laps.hpp>
#include <memory>
#include <ui/app.hpp>
#include <ui/frame_waker.hpp>
#include <ui/render.hpp>
#include <ui/views/grid/grid.hpp>

#include "frame_driver.hpp"

namespace {

using namespace vm;

constexpr int kWarmFrames = 4;
const ImVec2 kDisplay{1600, 1000};
constexpr std::uint32_t kWidth = 6000;
constexpr std::uint32_t kHeight = 4000;

// `count` photos of files that do not exist (their thumbnails fail at once), captured one a day.
std::unique_ptr<ui::VelmoraApp> synthetic_app(std::int64_t count) {
    auto session = std::make_unique<engine::Session>();
    for (std::int64_t i = 0; i < count; ++i) {
        const catalog::PhotoId id = session->catalog.alloc_photo_id();
        catalog::Photo p = catalog::Photo::make(
            id, catalog::Source::file(fmt::format("/nonexistent/{}.jpg", i)), fmt::format("IMG_{:06}.jpg", i),
            "JPEG", kWidth, kHeight, "2026-01-01T00:00:00");
        const int day = static_cast<int>(i % 28) + 1;
        const int month = static_cast<int>((i / 28) % 12) + 1;
        const int year = 1800 + static_cast<int>(i / (28 * 12));
        p.captured = fmt::format("{:04}-{:02}-{:02}T12:00:00", year, month, day);
        (void)session->catalog.apply(catalog::Op{catalog::Op::AddPhoto{std::move(p)}});
    }
    auto app = std::make_unique<ui::VelmoraApp>(std::move(session), ui::UiState::make_default(),
                                                std::make_shared<ui::FrameWaker>());
    app->state().view = ui::ViewMode::photoGrid;
    return app;
}

void BM_GridUnchangedFrame(benchmark::State& state) {
    const auto app = synthetic_app(state.range(0));
    bench::ui::FrameDriver driver(*app, kDisplay);
    driver.frames(kWarmFrames);
    if (!app->grid_cache) {
        state.SkipWithError("the grid was not drawn");
        return;
    }
    const ui::grid::GridCache before = *app->grid_cache;
    const std::uint64_t renders = app->renderer().renders_done();
    vm::bench::Laps laps(state, fmt::format("GridUnchangedFrame/{}", state.range(0)));
    for (auto _ : state) {
        laps.next();
        driver.frame();
    }
    laps.done();
    state.counters["layouts"] = static_cast<double>(app->grid_cache->layouts_built - before.layouts_built);
    state.counters["runs"] = static_cast<double>(app->grid_cache->runs_built - before.runs_built);
    state.counters["renders"] = static_cast<double>(app->renderer().renders_done() - renders);
    state.counters["stacks"] = static_cast<double>(app->grid_cache->stacks_built - before.stacks_built);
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

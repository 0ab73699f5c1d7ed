// What the AI-model panels cost every frame while nothing happens: one step of face work over an engine
// whose face work is dormant (it steps the face pump each frame), one step of denoise work between its
// throttled looks and one that steps the denoise pump, and the parked request's retry between its checks.

#include <benchmark/benchmark.h>

#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <memory>
#include <ui/panels/denoise/model_setup.hpp>
#include <ui/panels/denoise/pump.hpp>
#include <ui/panels/denoise/work.hpp>
#include <ui/panels/faces/pump.hpp>
#include <ui/panels/faces/scan.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>

namespace {

using namespace vm;

constexpr double kFarAhead = 1e9;

std::unique_ptr<ui::VelmoraApp> idle_app() {
    return std::make_unique<ui::VelmoraApp>(std::make_unique<engine::Session>(), ui::UiState::make_default(),
                                            std::make_shared<ui::FrameWaker>());
}

void BM_FacePumpDormant(benchmark::State& state) {
    const auto app = idle_app();
    const ui::panels::faces::Activity idle{};
    for (auto _ : state) ui::panels::faces::drive_face_work(*app, idle);
    benchmark::DoNotOptimize(app->face_scan().active);
}
BENCHMARK(BM_FacePumpDormant);

void BM_DenoisePumpBetweenLooks(benchmark::State& state) {
    const auto app = idle_app();
    const ui::panels::faces::Activity idle{};
    app->denoise().next_pump_at = kFarAhead;
    for (auto _ : state) ui::panels::denoise::drive_denoise_work(*app, idle);
    benchmark::DoNotOptimize(app->denoise().queued);
}
BENCHMARK(BM_DenoisePumpBetweenLooks);

void BM_DenoisePumpCommand(benchmark::State& state) {
    const auto app = idle_app();
    const ui::panels::faces::Activity idle{};
    for (auto _ : state) {
        app->denoise().next_pump_at = 0.0;
        ui::panels::denoise::drive_denoise_work(*app, idle);
    }
    benchmark::DoNotOptimize(app->denoise().queued);
}
BENCHMARK(BM_DenoisePumpCommand);

void BM_ParkedRetryBetweenChecks(benchmark::State& state) {
    const auto app = idle_app();
    app->denoise().parked = ui::panels::denoise::model_setup::Request{};
    app->denoise().parked_check_at = kFarAhead;
    for (auto _ : state) ui::panels::denoise::model_setup::pump(*app);
    benchmark::DoNotOptimize(app->denoise().parked);
}
BENCHMARK(BM_ParkedRetryBetweenChecks);

}  // namespace
BENCHMARK_MAIN();

// What the AI-model work costs every frame while nothing happens: a frame's face work over an engine whose
// face work is dormant (the face scan steps its pump each frame), a frame's denoise work between its
// throttled looks and one that steps the denoise pump, and the parked request's retry between its checks.

#include <benchmark/benchmark.h>

#include <engine/commands/denoise/denoise_work.hpp>
#include <engine/jobs/driver.hpp>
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

std::unique_ptr<ui::shell::VelmoraApp> idle_app() {
    return std::make_unique<ui::shell::VelmoraApp>(std::make_unique<engine::Session>(),
                                                   ui::shell::UiState::make_default(),
                                                   std::make_shared<ui::shell::FrameWaker>());
}

// One frame's face work: its pace, the driver's step (the face scan alone in its list) and what it left.
void BM_FacePumpDormant(benchmark::State& state) {
    const auto app = idle_app();
    const ui::panels::faces::Activity idle{};
    for (auto _ : state) {
        ui::panels::faces::pace_face_work(*app, idle);
        app->step_jobs();
        ui::panels::faces::follow_face_work(*app);
    }
    benchmark::DoNotOptimize(ui::panels::faces::scan(*app).active);
}
BENCHMARK(BM_FacePumpDormant);

// The same for the denoise work, whose rhythm is not due at the frame time, which stands still.
void BM_DenoisePumpBetweenLooks(benchmark::State& state) {
    const auto app = idle_app();
    const ui::panels::faces::Activity idle{};
    ui::panels::denoise::pace_denoise_work(*app, idle);
    app->step_jobs();  // its first step: the next is a second ahead
    for (auto _ : state) {
        ui::panels::denoise::pace_denoise_work(*app, idle);
        app->step_jobs();
        ui::panels::denoise::follow_denoise_work(*app);
    }
    benchmark::DoNotOptimize(ui::panels::denoise::work(*app).queued);
}
BENCHMARK(BM_DenoisePumpBetweenLooks);

// The same with a step of the denoise pump in every frame.
void BM_DenoisePumpCommand(benchmark::State& state) {
    const auto app = idle_app();
    const ui::panels::faces::Activity idle{};
    for (auto _ : state) {
        ui::panels::denoise::pace_denoise_work(*app, idle);
        app->jobs().job<engine::cmd::denoise::DenoiseWork>()->hurry(0.0);
        app->step_jobs();
        ui::panels::denoise::follow_denoise_work(*app);
    }
    benchmark::DoNotOptimize(ui::panels::denoise::work(*app).queued);
}
BENCHMARK(BM_DenoisePumpCommand);

void BM_ParkedRetryBetweenChecks(benchmark::State& state) {
    const auto app = idle_app();
    ui::panels::denoise::work(*app).parked = ui::panels::denoise::model_setup::Request{};
    ui::panels::denoise::work(*app).parked_check_at = kFarAhead;
    for (auto _ : state) ui::panels::denoise::model_setup::pump(*app);
    benchmark::DoNotOptimize(ui::panels::denoise::work(*app).parked);
}
BENCHMARK(BM_ParkedRetryBetweenChecks);

}  // namespace
BENCHMARK_MAIN();

#pragma once
// The AI Denoise pump: once per frame it reports the denoise-model downloads and background installs the
// interface watches, and at its own rhythm steps the engine's denoise work at the pace, keeping the step's
// report in `VelmoraApp::denoise()`.

#include <engine/commands/denoise/denoise.hpp>
#include <string>

namespace vm::ui {
class VelmoraApp;
}
namespace vm::ui::panels::faces {
struct Activity;
}

namespace vm::ui::panels::denoise {

// Keeps a step's report in `VelmoraApp::denoise()` and sets the next step's time from `now`.
void take_report(VelmoraApp& app, const engine::cmd::denoise::PumpReport& report, double now);
// A denoise model's installation `id` the control channel started: its list is read again, and its end is
// reported as the interface's own installations are.
void watch_install(VelmoraApp& app, std::string id);
// One step of denoise work at the application's frame time.
void drive_denoise_work(VelmoraApp& app, const faces::Activity& activity);

}  // namespace vm::ui::panels::denoise

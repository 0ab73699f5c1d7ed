#pragma once
// The AI Denoise work: once per frame, before the driver steps its jobs, it reports the denoise-model
// downloads and background installs the interface watches and gives the engine's denoise work (a job of
// the driver, started on the first frame) its pace; after the driver's step it keeps what the work's step
// left in `VelmoraApp::denoise()`.

#include <engine/commands/denoise/denoise.hpp>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell
namespace vm::ui::panels::faces {
struct Activity;
}

namespace vm::ui::panels::denoise {

// Keeps a step's report in `VelmoraApp::denoise()` and asks for the frames the work needs drawn.
void take_report(shell::VelmoraApp& app, const engine::cmd::denoise::PumpReport& report);
// The direct denoise model installation the control channel started ("local-install" in the download
// table): its list is read again, and its progress and its end are reported as the interface's own
// installations are.
void watch_local_install(shell::VelmoraApp& app);
// The frame's denoise work before the driver's step: the downloads reported, the activity noted, the work
// started once and given the frame's pace.
void pace_denoise_work(shell::VelmoraApp& app, const faces::Activity& activity);
// After the driver's step: what a step of the work left this frame is kept.
void follow_denoise_work(shell::VelmoraApp& app);

}  // namespace vm::ui::panels::denoise

#pragma once
// The AI Denoise pump: once per frame it reports the denoise-model downloads and background installs the
// interface watches, and at its own rhythm runs "denoise.pump" with the pace, keeping the answer in
// `VelmoraApp::denoise()`.

#include <json/value.hpp>

namespace vm::ui {
class VelmoraApp;
}
namespace vm::ui::panels::faces {
struct Activity;
}

namespace vm::ui::panels::denoise {

// Copies a "denoise.pump" answer into `VelmoraApp::denoise()` and sets the next pump time from `now`.
void absorb(VelmoraApp& app, const json::Value& answer, double now);
// One step of denoise work at the application's frame time.
void drive_denoise_work(VelmoraApp& app, const faces::Activity& activity);

}  // namespace vm::ui::panels::denoise

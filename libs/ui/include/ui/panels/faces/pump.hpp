#pragma once
// The face pump: once per frame it reports the face-model downloads the interface watches, follows what
// the user does with the window, and at its own rhythm steps the engine's face work at its pace, keeping
// the step's counts in `VelmoraApp::face_scan()` for the panels.

#include <engine/commands/faces/face_recognize.hpp>
#include <json/value.hpp>
#include <string_view>

namespace vm::ui {
class VelmoraApp;
namespace kit::input {
struct FrameInput;
}
}  // namespace vm::ui

namespace vm::ui::panels::faces {

// What the frame's input and the window said about the user.
struct Activity {
    bool busy = false;   // a text, key or wheel event, or a pointer button down
    bool moved = false;  // the pointer moved
    bool focused = true;
    bool minimized = false;
};
// Read from the frame's input and the current GUI context (before its frame begins).
Activity activity_of(const kit::input::FrameInput& input);

// How hard background work may use the machine: "pause", "light", "normal" or "full".
std::string_view scan_pace(const Activity& window, double now, double last_input_at,
                           double last_busy_input_at, bool own_view_in_front);
// Notes the frame's activity in the face scan's two input times.
void track(VelmoraApp& app, const Activity& activity, double now);

// Keeps a step's report in `VelmoraApp::face_scan()` and sets the next step's time from `now`.
void take_report(VelmoraApp& app, const engine::cmd::face_recognize::indexing::PumpReport& report,
                 double now);
// The control channel's "faceScan": the pace last given, the window's focus, the photos still to do and
// the faces indexed.
json::Value scan_report(const VelmoraApp& app);
// The face models changed: their lists are read again.
void models_changed(VelmoraApp& app);
// One step of face work at the application's frame time.
void drive_face_work(VelmoraApp& app, const Activity& activity);

}  // namespace vm::ui::panels::faces

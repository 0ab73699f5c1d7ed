#pragma once
// The face work: once per frame, before the driver steps its jobs, it reports the face-model downloads
// the interface watches, follows what the user does with the window and gives the engine's face scan (a
// job of the driver, started on the first frame) its pace; after the driver's step it keeps what the
// scan's step left in `VelmoraApp::face_scan()` for the panels.

#include <engine/commands/faces/face_scan.hpp>
#include <json/value.hpp>
#include <string_view>

namespace vm::ui {
namespace shell {
class VelmoraApp;
}  // namespace shell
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
void track(shell::VelmoraApp& app, const Activity& activity, double now);

// Keeps what the scan's steps left in `VelmoraApp::face_scan()` and asks for the frame in which its
// rhythm steps it next.
void take_report(shell::VelmoraApp& app, const engine::cmd::face_recognize::ScanReport& report);
// The control channel's "faceScan": the pace last given, the window's focus, the photos still to do and
// the faces indexed.
json::Value scan_report(const shell::VelmoraApp& app);
// The face models changed: their lists are read again.
void models_changed(shell::VelmoraApp& app);
// The frame's face work before the driver's step: the installs and downloads reported, the activity
// noted, the scan started once and given the frame's pace.
void pace_face_work(shell::VelmoraApp& app, const Activity& activity);
// After the driver's step: what a step of the scan left this frame is kept (with the pace it was given),
// and a step that waited for the model asks for a frame soon.
void follow_face_work(shell::VelmoraApp& app);

}  // namespace vm::ui::panels::faces

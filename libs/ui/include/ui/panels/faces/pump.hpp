#pragma once
// The face pump: once per frame it reports the face-model downloads the interface watches, follows what
// the user does with the window, and at its own rhythm hands the engine's face workers their pace with
// "faces.pump", keeping the answer's counts in the application for the panels.

#include <json/value.hpp>
#include <string_view>

namespace vm::ui {
class VelmoraApp;
namespace input {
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
Activity activity_of(const input::FrameInput& input);

// How hard background work may use the machine: "pause", "light", "normal" or "full".
std::string_view scan_pace(const Activity& window, double now, double last_input_at,
                           double last_busy_input_at, bool own_view_in_front);
// Notes the frame's activity in the application's two input times.
void track(VelmoraApp& app, const Activity& activity, double now);

// Copies a "faces.pump" answer into the application and sets the next pump time from `now`.
void absorb(VelmoraApp& app, const json::Value& answer, double now);
// One step of face work at the application's frame time.
void drive_face_work(VelmoraApp& app, const Activity& activity);

}  // namespace vm::ui::panels::faces

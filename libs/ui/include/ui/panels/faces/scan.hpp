#pragma once
// What the face work keeps between frames: the user's last input times (which set the pace of the face
// and AI Denoise work), what the face scan's last step left and at which pace, and the face models' list
// generation with the model downloads the interface started and watches.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::faces {

struct Scan {
    // Input times in seconds of frame time: any input, and the input that keeps the user busy.
    double last_input_at = -std::numeric_limits<double>::infinity();
    double last_busy_input_at = -std::numeric_limits<double>::infinity();
    // The last step's report: whether recognition runs, the faces indexed, the photos still to do and
    // the most of them since the list was last empty.
    bool active = false;
    std::uint64_t indexed_faces = 0;
    std::uint64_t pending_photos = 0;
    std::uint64_t pending_peak = 0;
    // The pace the last due step of the scan was given, and whether the window had the focus then.
    std::string pace = "normal";
    bool focused = true;
    // The pace and focus of this frame, given to the scan before the driver steps it.
    std::string asked_pace = "normal";
    bool asked_focused = true;
    // The scan's due steps, steps and waits for the model already taken.
    std::uint64_t seen_due = 0;
    std::uint64_t seen_steps = 0;
    std::uint64_t seen_waits = 0;
    // Raised after every change of the face models, so that the cached lists are read again.
    std::uint64_t models_generation = 0;
    // The face-model downloads the interface started, whose outcome the pump reports.
    std::vector<std::string> download_ids;
};

// The application's face work state, kept from frame to frame from its first use.
Scan& scan(shell::VelmoraApp& app);
const Scan& scan(const shell::VelmoraApp& app);

}  // namespace vm::ui::panels::faces

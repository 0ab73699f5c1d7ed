#pragma once
// The AI Denoise switch and status line of the Edit panel's Detail section, for the active photo.

#include <catalog/ids.hpp>
#include <cstdint>
#include <string>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::denoise {

// The switch: ticked when on, or while a request for this photo waits for a model; usable when
// `applicable`. A change runs "denoise.toggle".
void detail_toggle(shell::VelmoraApp& app, catalog::PhotoId photo, bool on, bool applicable);
// The status line of the photo's denoised picture and its button.
void detail_status(shell::VelmoraApp& app, catalog::PhotoId photo, double amount);
// The running bar's text: "Making the denoised picture… {}%" ("{} %" in French), or "Starting…" without
// a total.
std::string running_text(std::uint64_t done, std::uint64_t total);
// "In line for AI Denoise ({} ahead)…", or "Next up for AI Denoise…" with none ahead.
std::string queued_text(std::uint64_t ahead);

}  // namespace vm::ui::panels::denoise

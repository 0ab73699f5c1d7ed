#pragma once
// The AI Denoise rows of the Detail section that belong to the AI-model panels: the switch row and
// the status line (panels/denoise/detail), and whether AI denoise applies to a photo at all.

#include <catalog/ids.hpp>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::edit::denoise_rows {

// Whether the session knows a denoise state for the photo (AI denoise applies to it).
bool photo_state(shell::VelmoraApp& app, catalog::PhotoId photo);
// The switch row for `photo`, on or off, usable when `eligible`.
void detail_toggle(shell::VelmoraApp& app, catalog::PhotoId photo, bool on, bool eligible);
// The status line for the amount in force (0 when AI denoise is off).
void detail_status(shell::VelmoraApp& app, catalog::PhotoId photo, double amount);

}  // namespace vm::ui::panels::edit::denoise_rows

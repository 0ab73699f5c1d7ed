#pragma once
// The settings window's Faces tab: the recognition switch, the scan's progress, the detector and the
// recognition model rows, adding a model file, and the catalogue's errors.

namespace vm::ui {
class VelmoraApp;
struct Tokens;
}  // namespace vm::ui

namespace vm::ui::panels::faces {

void settings_tab(VelmoraApp& app, const Tokens& tokens);
// The scan bar's fraction: 1 − pending / max(peak, 1), within [0, 1].
float scan_fraction(unsigned long long pending, unsigned long long peak);

}  // namespace vm::ui::panels::faces

#pragma once
// The settings window's Faces tab as the model tab draws it from the kind's row: the recognition switch,
// the scan's progress, the detector and the recognition model rows, adding a model file, and the
// catalogue's errors.

namespace vm::ui {
class VelmoraApp;
struct Tokens;
}  // namespace vm::ui

namespace vm::ui::panels::models {
struct ModelKind;
}

namespace vm::ui::panels::faces {

// The Faces row of the model tab and dialog.
const models::ModelKind& model_kind();
// The scan bar's fraction: 1 − pending / max(peak, 1), within [0, 1].
float scan_fraction(unsigned long long pending, unsigned long long peak);

}  // namespace vm::ui::panels::faces

#pragma once
// The settings window's Faces tab, the pieces of it that are the Faces kind's own, which the model tab
// draws around the model rows from the kind's row: the recognition switch, the scan's progress, the
// detector and the recognition model sections, adding a model file, and the catalogue's errors.

#include <json/value.hpp>
#include <span>
#include <ui/panels/models/kind.hpp>

namespace vm::ui {
namespace shell {
class VelmoraApp;
}  // namespace shell
namespace kit {
struct Tokens;
}
}  // namespace vm::ui

namespace vm::ui::dialogs::settings::faces_tab {

// The recognition switch and what recognition is doing.
void intro(shell::VelmoraApp& app, const kit::Tokens& tokens, const json::Value& list);
// The detector's section, with a hint while none is installed, and the recognition models' section.
std::span<const panels::models::Section> sections();
// Adding a model file, the catalogue's errors, and the detector that finds the faces.
void after(shell::VelmoraApp& app, const kit::Tokens& tokens, const panels::models::Listed& listed);

// The scan bar's fraction: 1 − pending / max(peak, 1), within [0, 1].
float scan_fraction(unsigned long long pending, unsigned long long peak);

}  // namespace vm::ui::dialogs::settings::faces_tab

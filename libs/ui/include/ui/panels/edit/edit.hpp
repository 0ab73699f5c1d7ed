#pragma once
// The Edit panel: the active photo's develop settings as the histogram, the title and header rows
// (Auto, B&W, Reset), the preview-only notice, the Auto Sync banner and six collapsible sections of
// develop sliders. It changes the library only through commands and the interface only through
// `UiState` (open sections and flyouts, clipping display, armed tool).

#include <catalog/ids.hpp>
#include <cstddef>
#include <string>
#include <string_view>

namespace vm::develop {
struct DevelopSettings;
}
namespace vm::catalog {
struct Photo;
}

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::edit {

// Draws the panel for `photo` into the current area.
void show(shell::VelmoraApp& app, catalog::PhotoId photo);

// A 30-point sub-heading row with `text` (English, translated) 24 points from the left.
void sub_title(std::string_view text);

// What the panel edits in one frame: the photo's settings (the defaults when it has none) with a
// relative white balance at as-shot shown as 6500 K and tint 0, and whether the white balance rows
// show kelvin (a raw photo decoded from its raw data whose balance is not relative).
void shown_settings(const catalog::Photo* photo, develop::DevelopSettings& settings, bool& absolute_wb);

// The B&W button is lit: black-and-white treatment, or the profile "vm.mono" or "vm.bw.*".
bool black_and_white(const develop::DevelopSettings& settings);

// The Auto Sync banner's text in the current language.
std::string auto_sync_text(std::size_t photos);

}  // namespace vm::ui::panels::edit

#pragma once
// The watermark rows of the Export dialog: the Watermark check box, then for a text mark its
// direction, text, size and shadow, for a graphic mark its image and width, and for both the position
// and the opacity. The style (text or graphic) is not part of the mark: a mark with an image is a
// graphic one, otherwise the style last picked in this run (toolkit memory "wm-graphic") holds.

#include <formats/export/options.hpp>
#include <optional>
#include <string>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::dialogs::exports {

// The mark a ticked Watermark check box starts from: "© ", 3.5 % of the short edge, 70 % opaque,
// bottom right, with a shadow.
formats::exports::Watermark default_watermark();

// Whether the section shows the graphic rows for `mark`, given the remembered style.
bool graphic_style(const formats::exports::Watermark& mark, std::optional<bool> remembered);

// Draws the section on `mark` (none: the check box only). `chosen_image` is an image path the file
// chooser answered since the last frame; it replaces the mark's image.
void watermark_section(shell::VelmoraApp& app, std::optional<formats::exports::Watermark>& mark,
                       std::optional<std::string> chosen_image);

}  // namespace vm::ui::dialogs::exports

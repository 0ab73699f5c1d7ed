#pragma once
// Row pieces the file dialogs share (Export and its watermark section, Import, Merge, Rename Photos): a
// slider row that answers the new value, a registered check box, a registered text field of a given
// width, and a "Choose…" button that asks for a file or folder.

#include <develop/controls.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <ui/shell/pick.hpp>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::dialogs::file_rows {

// A slider row of a dialog (registered "slider:{key}"): the new value when it moved in this frame.
std::optional<double> slider(const develop::ControlSpec& spec, double value);

// A check box with a translated label, registered as `name`; answers whether it was clicked.
bool check(std::string_view label, std::string_view name, bool& value);

// A one-line text field `width` points wide (the rest of the line when 0) with toolkit id `id`,
// registered "field:{name}"; answers the field's toolkit id.
std::uint32_t text(std::string_view id, std::string_view name, std::string_view hint, std::string& value,
                   float width);

// The width a right-hand button with this label takes, for right-to-left rows.
float button_width(std::string_view label);

// A "Choose…" button registered as `name`: a click asks for `request` (`pick::ask_for_field`, which makes
// the window modal to the chooser), and the chosen path lands in `answer` for the dialog to take on a
// later frame; disabled while its chooser is open. Drawn only when the host has a file-dialog service.
void choose_button(shell::VelmoraApp& app, std::string_view name, shell::PickRequest request,
                   std::optional<std::string>& answer);

}  // namespace vm::ui::dialogs::file_rows

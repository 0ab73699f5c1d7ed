#pragma once
// Row pieces shared by the Export dialog and its watermark section: a slider row that answers the new
// value, a registered check box, a registered text field of a given width, and a "Choose…" button
// that asks the host's file dialog on its own thread.

#include <base/channel.hpp>
#include <develop/controls.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <ui/shell/pick.hpp>
#include <vector>

namespace vm::ui {
class VelmoraApp;
}

namespace vm::ui::dialogs::rows {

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

// A "Choose…" button registered as `name`: a click hands `request` to the host's file-dialog service
// and keeps the receiving end in `ask` (a second click while one waits does nothing). Drawn only when
// the host has the service.
void choose_button(VelmoraApp& app, std::string_view name, PickRequest request,
                   std::optional<base::Receiver<std::vector<std::string>>>& ask);

// The first path answered on `ask` since the last frame (an empty answer is a cancelled choice and
// gives nothing); the ask ends once answered or broken.
std::optional<std::string> take_answer(std::optional<base::Receiver<std::vector<std::string>>>& ask);

}  // namespace vm::ui::dialogs::rows

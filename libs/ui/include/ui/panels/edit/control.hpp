#pragma once
// The develop slider row and its command bracket: a drag is "develop.beginInteraction", one setter
// command per new value and "develop.endInteraction", so that the engine keeps it as one undo step;
// a click, nudge or typed value sends all three in one frame. Also the button that arms a
// targeted-adjustment tool.

#include <functional>
#include <string>
#include <string_view>
#include <ui/shell/modes.hpp>

namespace vm::develop {
struct ControlSpec;
struct DevelopSettings;
}  // namespace vm::develop

namespace vm::ui {
namespace shell {
class VelmoraApp;
}  // namespace shell
namespace kit::widgets {
struct SliderOut;
}
}  // namespace vm::ui

namespace vm::ui::panels::edit {

// How one new slider value is applied (the command a caller sends for it).
using SetAction = std::function<void(double)>;

// Applies one frame's slider result: the begin (not for a reset) with the control's English label,
// which also makes the control the open one in `UiState::active_control`; `set` for a new value;
// the end for a reset or a stop, which empties `active_control`.
void apply_slider_out(shell::VelmoraApp& app, const develop::ControlSpec& control,
                      const kit::widgets::SliderOut& out, const SetAction& set);

// The slider row of the control `key` showing its value in `settings` (the default when the settings
// have none), sending "develop.set"; a key the control table lacks draws nothing. A disabled row is
// dimmed and sends nothing.
void control(shell::VelmoraApp& app, const develop::DevelopSettings& settings, std::string_view key,
             bool enabled);

// The 26-point button registered as "icon:{the tool's word with ':' as '-'}" that arms the on-image tool
// `kind` (`UiState::tool`), or disarms it when it is armed; `tooltip` is English.
void tat_button(shell::VelmoraApp& app, shell::Tool kind, std::string_view tooltip);

// The automation name part of a tool: its word with every ':' written as '-'.
std::string tool_widget_name(shell::Tool kind);

}  // namespace vm::ui::panels::edit

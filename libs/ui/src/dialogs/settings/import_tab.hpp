#pragma once
// The settings window's Import tab, drawn by the body.

#include <ui/kit/theme.hpp>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::dialogs::settings {

void import_tab(shell::VelmoraApp& app, const kit::Tokens& tokens);

}  // namespace vm::ui::dialogs::settings

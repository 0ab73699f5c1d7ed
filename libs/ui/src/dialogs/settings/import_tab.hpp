#pragma once
// The settings window's Import tab, drawn by the body.

#include <ui/kit/theme.hpp>

namespace vm::ui {
class VelmoraApp;
}

namespace vm::ui::dialogs::settings {

void import_tab(VelmoraApp& app, const kit::Tokens& tokens);

}  // namespace vm::ui::dialogs::settings

#pragma once
// The settings window's model tab of one model kind: its heading, its own pieces, and its model rows by
// role, from the kind's model list.

namespace vm::ui {
namespace shell {
class VelmoraApp;
}  // namespace shell
namespace kit {
struct Tokens;
}
}  // namespace vm::ui

namespace vm::ui::panels::models {
struct ModelKind;
}

namespace vm::ui::dialogs::settings {

void model_tab(shell::VelmoraApp& app, const kit::Tokens& tokens, const panels::models::ModelKind& kind);

}  // namespace vm::ui::dialogs::settings

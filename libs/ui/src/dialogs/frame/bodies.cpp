/*
 * Hands the frame's body call to the dialog, flags and tokens unchanged.
 */
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/frame.hpp>

namespace vm::ui::dialogs {

void body(shell::VelmoraApp& app, Dialog& working, Flags& flags, const kit::Tokens& tokens) {
    working.body(app, flags, tokens);
}

}  // namespace vm::ui::dialogs

#include <memory>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/shell/state.hpp>

namespace vm::ui::dialogs {

void open_dialog(shell::UiState& state, Dialog dialog) {
    state.dialog = std::make_shared<const Dialog>(std::move(dialog));
}

const Dialog* open_dialog_of(const shell::UiState& state) {
    // Every open modal window is a Dialog: this floor is the only one that opens one.
    return static_cast<const Dialog*>(state.dialog.get());
}

std::string title(const Dialog& d, bool sam_by_hand) {
    return d.window_title(sam_by_hand);
}

}  // namespace vm::ui::dialogs

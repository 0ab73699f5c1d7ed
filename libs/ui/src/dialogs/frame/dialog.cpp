#include <memory>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/shell/state.hpp>

namespace vm::ui {

void open_dialog(UiState& state, Dialog dialog) {
    state.dialog = std::make_shared<const Dialog>(std::move(dialog));
}

std::string title(const Dialog& d, bool sam_by_hand) {
    return std::visit(
        [&](const auto& kind) {
            if constexpr (requires { kind.window_title(sam_by_hand); })
                return kind.window_title(sam_by_hand);
            else
                return kind.window_title();
        },
        d.kind);
}

}  // namespace vm::ui

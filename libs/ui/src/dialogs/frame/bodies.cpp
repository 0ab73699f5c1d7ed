#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/frame.hpp>
#include <variant>

namespace vm::ui::dialogs {

void body(VelmoraApp& app, Dialog& working, Flags& flags, const Tokens& tokens) {
    std::visit([&](auto& kind) { kind.body(app, flags, tokens); }, working.kind);
}

}  // namespace vm::ui::dialogs

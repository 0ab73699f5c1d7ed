#include <develop/presets.hpp>
#include <memory>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/import/dialog_state.hpp>
#include <ui/shell/state.hpp>

namespace vm::ui {
namespace dialog {

Import::Import(import::ImportDialog dialog)
    : dialog_(std::make_unique<import::ImportDialog>(std::move(dialog))) {}
Import::Import(const Import& other) : dialog_(std::make_unique<import::ImportDialog>(*other.dialog_)) {}
Import::Import(Import&&) noexcept = default;
Import& Import::operator=(const Import& other) {
    if (this != &other) dialog_ = std::make_unique<import::ImportDialog>(*other.dialog_);
    return *this;
}
Import& Import::operator=(Import&&) noexcept = default;
Import::~Import() = default;

bool operator==(const Import& a, const Import& b) {
    return *a.dialog_ == *b.dialog_;
}

}  // namespace dialog

Dialog Dialog::create_preset() {
    dialog::CreatePreset preset;
    preset.group = "User Presets";
    for (const develop::SettingsGroup group : develop::default_copy_groups())
        preset.groups.emplace_back(develop::group_name(group));
    return Dialog{std::move(preset)};
}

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

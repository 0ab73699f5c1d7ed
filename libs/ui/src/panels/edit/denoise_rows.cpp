/*
 * Forwards the edit panel's denoise questions and rows to the denoise engine state and the denoise
 * panel.
 */
#include <engine/denoise/state.hpp>
#include <ui/panels/denoise/detail.hpp>
#include <ui/panels/edit/denoise_rows.hpp>
#include <ui/shell/app.hpp>

namespace vm::ui::panels::edit::denoise_rows {

// Any kind other than NotApplicable gives true, so a kind added to the enum later counts too
// unless it is excluded here.
bool photo_state(shell::VelmoraApp& app, catalog::PhotoId photo) {
    return engine::denoise::photo_state(app.session(), photo).kind !=
           engine::denoise::PhotoState::Kind::NotApplicable;
}

void detail_toggle(shell::VelmoraApp& app, catalog::PhotoId photo, bool on, bool eligible) {
    panels::denoise::detail_toggle(app, photo, on, eligible);
}

void detail_status(shell::VelmoraApp& app, catalog::PhotoId photo, double amount) {
    panels::denoise::detail_status(app, photo, amount);
}

}  // namespace vm::ui::panels::edit::denoise_rows

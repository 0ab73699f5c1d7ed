/*
 * Runs the interface's frame step with the settings writer behind it, and the ordered shutdown of
 * both.
 */
#include "app.hpp"

#include <base/log.hpp>
#include <engine/session/session.hpp>

namespace vm::app {

using base::log::Level;

void App::logic(double now, const ui::kit::input::FrameInput& input) {
    app_.logic(now, input);
    if (auto notice = prefs_.tick(app_.state(), now, app_.library_problem_shown()))
        app_.add_notice(ui::shell::NoticeKind::SettingsFile, std::move(*notice));
}

void App::on_exit() {
    // Requests still waiting are dropped with the receiver: their connections answer "timeout".
    app_.drop_control();
    // Saved while the library is still open, since the save reads the interface's state. A failure
    // is only logged, so the library is closed either way.
    if (auto error = prefs_.save(app_.state(), app_.library_problem_shown()))
        base::log::record(Level::Error, "velmora", "{}", *error);
    if (auto closed = app_.session().close_library(); !closed)
        base::log::record(Level::Error, "velmora", "saving the library failed: {}",
                          closed.error().to_string());
}

}  // namespace vm::app

/*
 * Runs the program's logic without a window, one frame at a time. Each frame answers queued
 * control requests, then persists the session, then collects its warnings and gives the settings
 * writer its turn, so changes made by a request can be saved in the same frame. Other threads cut
 * the idle wait between frames short through FrameWaker. On exit the settings and the library are
 * each saved once more.
 */
#include "shell.hpp"

#include <base/log.hpp>
#include <engine/session.hpp>
#include <ui/shortcuts.hpp>

namespace vm::app {

using base::log::Level;

// The flag outlasts the notification, so a request made before wait begins still ends that wait at
// once. Several requests before one wait merge into a single wake-up.
void FrameWaker::request() {
    {
        std::lock_guard lock(mutex_);
        requested_ = true;
    }
    cv_.notify_one();
}

void FrameWaker::wait(std::chrono::milliseconds idle) {
    std::unique_lock lock(mutex_);
    // The predicate ignores spurious wake-ups; without a request the wait ends after the idle
    // time.
    cv_.wait_for(lock, idle, [&] { return requested_; });
    requested_ = false;
}

Shell::Shell(std::unique_ptr<engine::Session> session, ui::UiState state, PrefsWriter prefs,
             std::shared_ptr<FrameWaker> waker)
    : session_(std::move(session)),
      state_(std::move(state)),
      prefs_(std::move(prefs)),
      waker_(std::move(waker)) {}

Shell::~Shell() = default;

void Shell::set_library_problem(std::string path, std::string error) {
    library_problem_.emplace(std::move(path), std::move(error));
}

void Shell::add_notice(std::string text) {
    // There is no window to show notices in: they go to the log.
    base::log::record(Level::Warn, "velmora_ui", "{}", text);
    notices_.push_back(std::move(text));
}

void Shell::frame(double now) {
    if (requests_) {
        // Stops once a request sets the quit flag, leaving later ones queued until on_exit drops
        // them.
        while (!state_.quitRequested) {
            auto request = requests_->try_recv();
            if (!request) break;
            json::Value reply = ui::control::handle(*this, request->method, request->params);
            (void)request->reply.send(std::move(reply));  // the connection may be gone already
        }
    }
    session_->persist_if_dirty();
    for (auto& warning : session_->take_library_warnings()) add_notice(std::move(warning));
    if (auto notice = prefs_.tick(state_, now, library_problem_.has_value())) add_notice(std::move(*notice));
}

void Shell::on_exit() {
    // Requests still waiting are dropped with the receiver: their connections answer "timeout".
    requests_.reset();
    // Calls save directly, because tick could still be inside its 3 s interval. A failure is
    // logged and the library is closed all the same.
    if (auto error = prefs_.save(state_, library_problem_.has_value()))
        base::log::record(Level::Error, "velmora", "{}", *error);
    if (auto closed = session_->close_library(); !closed)
        base::log::record(Level::Error, "velmora", "saving the library failed: {}",
                          closed.error().to_string());
}

// A failure is logged, shown in the status and returned with the same text; a success leaves the
// status as it was.
base::expected<json::Value, std::string> Shell::run(std::string_view name, json::Value params) {
    auto result = session_->execute(name, std::move(params));
    if (result) return std::move(*result);
    std::string text = result.error().to_string();
    base::log::record(Level::Warn, "velmora_ui", "{}: {}", name, text);
    state_.status = text;
    return base::unexpected(std::move(text));
}

json::Value Shell::all_commands() {
    json::Value list = json::Value::array();
    for (const auto& info : session_->commands()) {
        json::Value v = info.to_value();
        // The shortcut in force under the user's keymap, not the command's default.
        const auto fallback = info.shortcut ? std::optional<std::string_view>(*info.shortcut)
                                            : std::optional<std::string_view>();
        const auto shortcut = ui::shortcuts::shortcut_of(state_.settings.keymap, info.id, fallback);
        // Set even when there is no shortcut, as null, so it replaces whatever to_value put there.
        v.set("shortcut", shortcut ? json::Value(*shortcut) : json::Value());
        list.push_back(std::move(v));
    }
    return list;
}

}  // namespace vm::app

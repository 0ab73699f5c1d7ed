#pragma once
// The application while it runs: the engine session, the UI state, the control requests and the
// settings writer, driven one frame at a time on the UI thread.
//
// A frame's logic step handles the control requests waiting in the channel, one by one, each
// answered on its own reply channel, then lets the settings writer save when it is due. No other
// thread touches the session or the UI state: server threads only send requests and ask for a
// repaint, which wakes the frame loop at once.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <ui/control.hpp>
#include <ui/state.hpp>
#include <vector>

#include "settings_file.hpp"

namespace vm::engine {
class Session;
}

namespace vm::app {

// Repaint requests from any thread, waited for by the frame loop.
class FrameWaker {
  public:
    void request();
    // Returns when a repaint was requested since the last return, or after `idle`.
    void wait(std::chrono::milliseconds idle);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool requested_ = false;
};

class Shell final : public ui::ControlHost {
  public:
    Shell(std::unique_ptr<engine::Session> session, ui::UiState state, PrefsWriter prefs,
          std::shared_ptr<FrameWaker> waker);
    ~Shell() override;

    void set_control(base::Receiver<ui::ControlRequest> requests) { requests_ = std::move(requests); }
    // The page shown when no library could be opened: the library path and the error text.
    void set_library_problem(std::string path, std::string error);
    void add_notice(std::string text);

    // One frame's logic step at input time `now` (seconds since start).
    void frame(double now);
    bool quit_requested() const { return state_.quitRequested; }
    // The last settings save and the closing of the library.
    void on_exit();

    const ui::UiState& state() const { return state_; }
    const std::vector<std::string>& notices() const { return notices_; }

    // ui::ControlHost
    base::expected<json::Value, std::string> run(std::string_view name, json::Value params) override;
    json::Value all_commands() override;
    void request_quit() override { state_.quitRequested = true; }
    void request_repaint() override { waker_->request(); }

  private:
    std::unique_ptr<engine::Session> session_;
    ui::UiState state_;
    PrefsWriter prefs_;
    std::shared_ptr<FrameWaker> waker_;
    std::optional<base::Receiver<ui::ControlRequest>> requests_;
    std::optional<std::pair<std::string, std::string>> library_problem_;
    std::vector<std::string> notices_;
};

}  // namespace vm::app

#pragma once
// The object the window drives once it exists: the interface's application object and the settings
// writer. Each frame runs the interface's logic, then saves the settings file when the UI state
// changed; at the end of the program it saves the settings a last time and closes the library.

#include <ui/kit/input.hpp>
#include <ui/shell/app.hpp>

#include "settings_file.hpp"

namespace vm::app {

// The window's background behind the panels: RGBA 8, 8, 8, 180.
inline constexpr float kClearColor[4] = {8.0f / 255.0f, 8.0f / 255.0f, 8.0f / 255.0f, 180.0f / 255.0f};

class App {
  public:
    App(ui::shell::VelmoraApp& app, PrefsWriter prefs) : app_(app), prefs_(std::move(prefs)) {}

    ui::shell::VelmoraApp& ui() noexcept { return app_; }
    // The logic step at input time `now` (seconds since start).
    void logic(double now, const ui::kit::input::FrameInput& input);
    // The last settings save and the closing of the library.
    void on_exit();

  private:
    ui::shell::VelmoraApp& app_;
    PrefsWriter prefs_;
};

}  // namespace vm::app

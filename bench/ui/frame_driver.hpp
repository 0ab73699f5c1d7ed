#pragma once
// Interface frames in a GUI context without a window, the processor's part of a frame: the app's logic
// step, then the toolkit frame with the app's interface, ended by Render. Shared by the UI benchmarks.

#include <imgui.h>

#include <optional>
#include <ui/kit/input.hpp>
#include <ui/kit/toolkit.hpp>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::bench::ui {

// The fonts of every benchmark context in the process, built once on first use.
ImFontAtlas* shared_atlas();

class FrameDriver {
  public:
    // Frames of `app` (which outlives the driver) 1/60 s apart; `display`, when given, is the window
    // size set before each frame, otherwise the context keeps its own.
    explicit FrameDriver(vm::ui::shell::VelmoraApp& app, std::optional<ImVec2> display = std::nullopt);

    // One frame, with the input pushed to feed() since the last one.
    void frame();
    // `count` frames, e.g. to warm the caches before timing.
    void frames(int count);

    vm::ui::kit::input::InputFeed& feed() noexcept { return feed_; }

  private:
    vm::ui::shell::VelmoraApp& app_;
    std::optional<ImVec2> display_;
    vm::ui::kit::toolkit::Context ctx_;
    vm::ui::kit::input::InputFeed feed_;
    double now_ = 0.0;
};

}  // namespace vm::bench::ui

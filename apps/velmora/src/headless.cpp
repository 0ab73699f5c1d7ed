#include "headless.hpp"

#include <imgui.h>

#include <chrono>
#include <ui/kit/fonts.hpp>
#include <ui/kit/input.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>

#include "app.hpp"

namespace vm::app {
namespace {
// Frames run at least this often without a window, so timed work (the settings save) happens.
constexpr std::chrono::milliseconds kIdleFrame{100};
constexpr float kMinDelta = 1e-4f;
}  // namespace

void run_headless(App& app, ui::shell::FrameWaker& waker, const std::atomic<bool>& stop, ImFontAtlas& atlas) {
    ui::kit::fonts::build_alpha(atlas);
    ui::kit::toolkit::Context ctx(&atlas);
    ui::kit::input::InputFeed::configure_context();
    ui::kit::input::InputFeed feed;  // synthetic input only: there is no window
    app.ui().render_once_watched();  // a picture nobody looks at is not made
    const auto start = std::chrono::steady_clock::now();
    double last = 0.0;
    while (true) {
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ImGui::GetIO().DeltaTime = std::max(static_cast<float>(now - last), kMinDelta);
        last = now;
        if (auto size = app.ui().take_resize())
            ImGui::GetIO().DisplaySize = ImVec2(size->first, size->second);
        (void)app.ui().take_fullscreen();  // no window to put on the screen
        app.ui().feed_synthetic(feed);
        const ui::kit::input::FrameInput in = feed.feed(app.ui().taken_in_turn());
        app.logic(now, in);
        if (app.ui().quit_requested() || stop.load()) break;
        ImGui::NewFrame();
        app.ui().ui();
        ImGui::Render();
        if (!feed.empty()) waker.request();  // one state change per frame: the rest waits
        waker.wait(kIdleFrame);
    }
}

}  // namespace vm::app

/*
 * Steps the app through frames on a simulated clock that advances 1/60 s per call whatever the
 * real time, passing queued input to the app's logic before the ImGui frame is built.
 */
#include "frame_driver.hpp"

#include <ui/kit/fonts.hpp>
#include <ui/shell/app.hpp>

namespace vm::bench::ui {

namespace {
constexpr double kFrameSeconds = 1.0 / 60.0;
}

ImFontAtlas* shared_atlas() {
    static ImFontAtlas* atlas = [] {
        // Never deleted, so it outlives each context that uses it, even one held in a static
        // object.
        auto* a = new ImFontAtlas();
        vm::ui::kit::fonts::install(*a);
        vm::ui::kit::fonts::build_alpha(*a);
        return a;
    }();
    return atlas;
}

FrameDriver::FrameDriver(vm::ui::shell::VelmoraApp& app, std::optional<ImVec2> display)
    : app_(app), display_(display), ctx_(shared_atlas()) {
    vm::ui::kit::input::InputFeed::configure_context();
}

void FrameDriver::frame() {
    now_ += kFrameSeconds;
    ctx_.make_current();
    if (display_) ImGui::GetIO().DisplaySize = *display_;
    app_.logic(now_, feed_.feed());
    ImGui::NewFrame();
    app_.ui();
    ImGui::Render();
}

void FrameDriver::frames(int count) {
    for (int i = 0; i < count; ++i) frame();
}

}  // namespace vm::bench::ui

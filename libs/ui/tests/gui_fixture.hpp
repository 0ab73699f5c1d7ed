#pragma once
// A GUI context without a window or renderer, on one font atlas built once per test process.

#include <imgui.h>

#include <functional>
#include <memory>
#include <ui/kit/fonts.hpp>
#include <ui/kit/input.hpp>
#include <ui/kit/toolkit.hpp>

namespace vm::ui::testing {

inline ImFontAtlas& shared_atlas() {
    static ImFontAtlas* atlas = [] {
        auto* a = new ImFontAtlas();
        kit::fonts::install(*a);
        kit::fonts::build_alpha(*a);
        return a;
    }();
    return *atlas;
}

struct Gui {
    kit::toolkit::Context ctx{&shared_atlas()};
    Gui() { kit::input::InputFeed::configure_context(); }
    // One frame: `draw` between the frame's start and its end.
    void frame(const std::function<void()>& draw = {}) {
        ctx.make_current();
        ImGui::NewFrame();
        if (draw) draw();
        ImGui::Render();
    }
};

}  // namespace vm::ui::testing

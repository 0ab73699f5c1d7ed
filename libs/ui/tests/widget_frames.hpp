/*
 * Lets a test drive widgets as a user would and look them up by name afterwards. Calls such as
 * move, press, key and tap only queue events; frame() hands them over, draws body and stores what
 * was registered, while click() also runs the frames itself. Lookups therefore answer for the last
 * frame drawn, so run one before the first lookup.
 */
#pragma once
// Frames of one panel window drawing widgets in a GUI context without a window, driven by input
// events, keeping each frame's automation names and accessibility nodes.

#include <imgui.h>

#include <functional>
#include <string_view>
#include <ui/kit/access.hpp>
#include <ui/kit/geometry.hpp>
#include <ui/kit/input.hpp>
#include <ui/kit/widgets.hpp>

#include "gui_fixture.hpp"

namespace vm::ui::testing {

struct WidgetFrames {
    Gui gui;
    kit::input::InputFeed feed;
    std::function<void()> body;
    kit::widgets::Registry names;
    kit::access::Nodes nodes;
    float panel_width = 400.0f;

    void frame() {
        // ImGui::GetIO reads the current context, so this one must be current before the display
        // size is set.
        gui.ctx.make_current();
        ImGui::GetIO().DisplaySize = ImVec2(800, 600);
        feed.feed();
        gui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(panel_width, 600));
            ImGui::Begin(
                "panel", nullptr,
                ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
            if (body) body();
            ImGui::End();
            names = kit::widgets::take_registry();
            nodes = kit::access::take();
        });
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    // Frames until the input list is given out, then one more.
    void settle() {
        do frame();
        while (!feed.empty());
        frame();
    }
    // The reference points into names, which the next frame replaces, so copy the Rect to keep it.
    // An unknown name gives a default Rect; has() tells the two apart.
    const kit::Rect& rect(std::string_view name) const {
        static const kit::Rect none{};
        const auto* e = kit::widgets::find(names, name);
        return e ? e->rect : none;
    }
    bool has(std::string_view name) const { return kit::widgets::find(names, name) != nullptr; }
    static ImVec2 centre(const kit::Rect& r) {
        return ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2);
    }

    void move(ImVec2 p) { feed.push(kit::input::PointerMove{p.x, p.y}); }
    void press(bool down, std::uint8_t mods = 0) { feed.push(kit::input::PointerButton{0, down, mods}); }
    void key(int code, bool down, std::uint8_t mods = 0) {
        feed.push(kit::input::Key{code, 0, down, false, mods});
    }
    void tap(int code, std::uint8_t mods = 0) {
        // The modifier goes down before the key and up after it, so it does not stay held for
        // later input.
        if (mods != 0) feed.push(kit::input::Modifiers{mods});
        key(code, true, mods);
        key(code, false, mods);
        if (mods != 0) feed.push(kit::input::Modifiers{0});
    }
    void click(ImVec2 p) {
        move(p);
        press(true);
        press(false);
        settle();
    }
};

}  // namespace vm::ui::testing

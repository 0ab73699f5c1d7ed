/*
 * Draws one muted line of text with a button while face recognition is off or needs a model, and
 * nothing in any other state; the state that picks the wording is also the one handed to
 * take_step.
 */
#include <imgui.h>

#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/faces/hints.hpp>
#include <ui/shell/app.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::panels::faces {
namespace {

constexpr float kMarginX = 12.0f;
constexpr float kMarginY = 6.0f;
constexpr float kTextSize = 12.5f;

}  // namespace

void setup_banner(shell::VelmoraApp& app) {
    const Setup state = setup(app);
    if (state != Setup::off && state != Setup::needs_model) return;
    const bool off = state == Setup::off;
    const char* text =
        off ? "Face recognition is off. Turn it on to get name suggestions and see look-alike "
              "faces together."
            : "Face recognition needs a model to suggest names: a one-time download, in Settings.";
    const char* label = off ? "Turn on" : "Set up face recognition";
    ImGui::Dummy(ImVec2(0.0f, kMarginY));
    ImGui::Dummy(ImVec2(kMarginX, 0.0f));
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::AlignTextToFramePadding();
    kit::widgets::paint::text_item(kit::widgets::paint::regular(), kTextSize, kit::Tokens::get().text_muted,
                                   text, false);
    ImGui::SameLine();
    const bool clicked = ImGui::Button(label);
    // The rectangle calls refer to the last item, so they must follow the button directly, before
    // the closing margin is added.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    kit::widgets::add(std::string_view("faces:setup"), kit::Rect{min.x, min.y, max.x, max.y});
    ImGui::Dummy(ImVec2(0.0f, kMarginY));
    // The click is acted on last, so the row and its lower margin are laid out whatever take_step
    // does.
    if (clicked) take_step(app, state);
}

}  // namespace vm::ui::panels::faces

/*
 * Draws a task card at the bottom centre of the display, with a text, a progress bar and a cancel
 * button, and returns whether that button was clicked. Position and size are set before the window
 * begins, because ImGui applies them to the next window. Direct callers of the begin function must
 * end the window themselves.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <ui/kit/geometry.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/progress_window.hpp>
#include <ui/kit/widgets.hpp>

namespace vm::ui::kit::widgets {

void begin_progress_window(const std::string& title) {
    constexpr ImGuiWindowFlags kFlags =
        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoScrollbar |
        ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoFocusOnAppearing;
    ImGui::Begin(title.c_str(), nullptr, kFlags);
}

bool task_card(const TaskCard& card) {
    const ImVec2 screen = ImGui::GetIO().DisplaySize;
    // The pivot puts the card's bottom centre on this point: on a display 1000 high, a raise of 40
    // leaves the bottom edge at 960.
    ImGui::SetNextWindowPos(ImVec2(screen.x / 2.0f, screen.y - card.raise), ImGuiCond_Always,
                            ImVec2(0.5f, 1.0f));
    ImGui::SetNextWindowSize(ImVec2(card.width, card.height));
    begin_progress_window(card.title);
    ImGui::PushStyleColor(ImGuiCol_Text, card.text_colour);
    ImGui::TextUnformatted(card.text.c_str());
    ImGui::PopStyleColor();
    ImGui::ProgressBar(card.fraction, ImVec2(card.bar_width, 0.0f), "");
    ImGui::BeginDisabled(!card.cancel_enabled);
    const std::string label = fmt::format("{}##{}", i18n::tr("Cancel"), card.cancel_id);
    const bool clicked = ImGui::Button(label.c_str());
    ImGui::EndDisabled();
    // Still the button's rectangle, as no other item was submitted since.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    add(fmt::format("button:{}", card.cancel_id), Rect{min.x, min.y, max.x, max.y});
    ImGui::End();
    return clicked && card.cancel_enabled;
}

}  // namespace vm::ui::kit::widgets

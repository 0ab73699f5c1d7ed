#include <fmt/format.h>
#include <imgui.h>

#include <ui/kit/geometry.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/progress_window.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>

#include "widget_paint.hpp"

namespace vm::ui::widgets {
namespace {

// The window's width and its place above the screen's bottom edge; it is as tall as its cards.
constexpr float kWindowWidth = 360.0f;
constexpr float kWindowRaise = 80.0f;
constexpr float kBarWidth = 340.0f;
constexpr float kDetailSize = 11.0f;
constexpr float kSeparatorThickness = 1.0f;
constexpr std::string_view kWindowId = "###vm-progress";

// The height of a card's rows, each with the spacing below it.
float card_height(const TaskCard& c) {
    const ImGuiStyle& style = ImGui::GetStyle();
    float h = ImGui::GetTextLineHeightWithSpacing() + ImGui::GetFrameHeightWithSpacing();
    if (!c.detail.empty()) h += kDetailSize + style.ItemSpacing.y;
    if (!c.cancel_id.empty()) h += ImGui::GetFrameHeightWithSpacing();
    return h;
}

// The window's height for `cards`, worked out before they are drawn: a window fitted to what it drew
// would take its new height a frame late and cut off a card that has just come.
float window_height(const std::vector<TaskCard>& cards) {
    const ImGuiStyle& style = ImGui::GetStyle();
    float h = 2.0f * style.WindowPadding.y - style.ItemSpacing.y;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        if (i > 0) h += kSeparatorThickness + style.ItemSpacing.y;
        h += card_height(cards[i]);
    }
    return h;
}

// Draws one card; true when its Cancel button was clicked while enabled.
bool card(const TaskCard& c) {
    ImGui::PushStyleColor(ImGuiCol_Text, c.text_colour);
    ImGui::TextUnformatted(c.text.c_str());
    ImGui::PopStyleColor();
    const ImVec2 top = ImGui::GetItemRectMin();
    ImGui::ProgressBar(c.fraction, ImVec2(kBarWidth, 0.0f), "");
    if (!c.shown_as.empty()) {
        const ImVec2 bottom = ImGui::GetItemRectMax();
        add(c.shown_as, Rect{top.x, top.y, bottom.x, bottom.y});
    }
    if (!c.detail.empty()) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        paint::text_at(*ImGui::GetWindowDrawList(), paint::regular(), kDetailSize, at.x,
                       at.y + kDetailSize / 2.0f, c.detail, Tokens::get().text_muted);
        ImGui::Dummy(ImVec2(kBarWidth, kDetailSize));
    }
    if (c.cancel_id.empty()) return false;
    ImGui::BeginDisabled(!c.cancel_enabled);
    const std::string label = fmt::format("{}##{}", i18n::tr(c.cancel_label), c.cancel_id);
    const bool clicked = ImGui::Button(label.c_str());
    ImGui::EndDisabled();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    add(fmt::format("button:{}", c.cancel_id), Rect{min.x, min.y, max.x, max.y});
    return clicked && c.cancel_enabled;
}

}  // namespace

void begin_progress_window(const std::string& title) {
    constexpr ImGuiWindowFlags kFlags =
        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoScrollbar |
        ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoFocusOnAppearing;
    ImGui::Begin(title.c_str(), nullptr, kFlags);
}

std::optional<std::size_t> task_cards(const std::vector<TaskCard>& cards) {
    if (cards.empty()) return std::nullopt;
    const ImVec2 screen = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(screen.x / 2.0f, screen.y - kWindowRaise), ImGuiCond_Always,
                            ImVec2(0.5f, 1.0f));
    ImGui::SetNextWindowSize(ImVec2(kWindowWidth, window_height(cards)));
    begin_progress_window(fmt::format("{}{}", cards.front().title, kWindowId));
    std::optional<std::size_t> clicked;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        if (i > 0) ImGui::Separator();
        if (card(cards[i])) clicked = i;
    }
    const ImVec2 min = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    add(std::string_view("progress:window"), Rect{min.x, min.y, min.x + size.x, min.y + size.y});
    ImGui::End();
    return clicked;
}

}  // namespace vm::ui::widgets

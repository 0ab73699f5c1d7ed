/*
 * Lays out labelled dialog rows in ImGui: a label column on the left, then the controls as one
 * group. begin_field opens that group and end_field closes it, so the calls must be paired. The
 * choice and text rows report what happened in the current frame; a choice is returned for the
 * caller to apply, while text is edited in place.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <string>
#include <ui/dialogs/frame/frame.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/geometry.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/input.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>

namespace vm::ui::dialogs {
namespace {

constexpr float kLabelWidth = 78.0f;
constexpr float kRowHeight = 24.0f;
constexpr float kLabelGap = 8.0f;
constexpr float kChoiceGap = 4.0f;

}  // namespace

void begin_field(std::string_view label) {
    const kit::Tokens tokens = kit::Tokens::get();
    const std::string shown(kit::i18n::tr(label));
    const ImVec2 size = ImGui::CalcTextSize(shown.c_str());
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // A label wider than its column pushes the controls right instead of running under them: 60 px
    // of text gives 78, 100 px gives 108.
    const float width = std::max(kLabelWidth, size.x + kLabelGap);
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x, at.y + (kRowHeight - size.y) / 2.0f),
                                        tokens.text.packed(), shown.c_str());
    // AddText does not move the cursor, so this blank item reserves the label's space.
    ImGui::Dummy(ImVec2(width, kRowHeight));
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::BeginGroup();
}

void end_field() {
    ImGui::EndGroup();
}

// Returns the index clicked in this frame, or nothing. An empty selected highlights no button,
// because an empty optional equals no index.
std::optional<std::size_t> choice_row(std::string_view label, std::string_view id,
                                      std::span<const std::string_view> labels,
                                      std::optional<std::size_t> selected) {
    return field(label, [&] {
        std::optional<std::size_t> clicked;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (i > 0) ImGui::SameLine(0.0f, kChoiceGap);
            if (kit::widgets::text_button(fmt::format("{}-{}", id, i), labels[i], selected == i).clicked)
                clicked = i;
        }
        return clicked;
    });
}

TextField text_field(std::string_view id, std::string& text, std::string_view hint, bool keep_focus,
                     bool translate_hint) {
    const std::string label = fmt::format("##{}", id);
    // Hashes the same "##id" label in the same ID scope as the input below, so it can be compared
    // with the active item.
    const ImGuiID item = ImGui::GetID(label.c_str());
    // Must precede the input, since the focus request applies to the next widget. Skipping it
    // while the field is active avoids restarting the edit every frame.
    if (keep_focus && ImGui::GetActiveID() != item) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(-FLT_MIN);
    TextField out;
    out.changed = ImGui::InputTextWithHint(
        label.c_str(), std::string(translate_hint ? kit::i18n::tr(hint) : hint).c_str(), &text);
    out.deactivated = ImGui::IsItemDeactivated();
    // Tests the key itself, not this field, so it is also true when Enter is pressed while another
    // item has focus.
    out.enter = ImGui::IsKeyPressed(kit::input::keys::kEnter, false) ||
                ImGui::IsKeyPressed(kit::input::keys::kKeypadEnter, false);
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    kit::widgets::add(fmt::format("field:{}", id), kit::Rect{min.x, min.y, max.x, max.y});
    return out;
}

}  // namespace vm::ui::dialogs

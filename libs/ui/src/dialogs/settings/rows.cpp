/*
 * Small building blocks for the settings tabs: labelled rows, headings, hints, checkboxes, choice
 * buttons and plain buttons. They translate the labels they are given and draw through ImGui at
 * the cursor, so the order of calls is the layout. Checkboxes and buttons also register themselves
 * under a name built from their id, and report a change or click as their return value in the
 * frame it happens.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <ui/dialogs/settings/settings.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/key_text.hpp>
#include <ui/kit/widgets.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::dialogs::settings {
namespace {

constexpr float kLabelWidth = 150.0f;
constexpr float kLabelHeight = 24.0f;
constexpr float kItemGap = 4.0f;
constexpr float kHeadingDrop = 4.0f;
constexpr float kHeadingSize = 12.5f;
constexpr float kHintSize = 11.0f;

}  // namespace

void row(std::string_view label, const kit::Tokens& tokens, const std::function<void()>& content) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float height = std::max(kLabelHeight, ImGui::GetFrameHeight());
    // A label 100 wide leaves the column at 150, while one 170 wide makes it 174 with the gap.
    float width = kLabelWidth;  // at least; a longer translation widens its own row
    if (!label.empty()) {
        const std::string_view shown = kit::i18n::tr(label);
        ImDrawList& dl = *ImGui::GetWindowDrawList();
        ImFont* font = kit::widgets::paint::regular();
        kit::widgets::paint::text_at(dl, font, ImGui::GetFontSize(), at.x, at.y + height / 2.0f, shown,
                                     tokens.text);
        width =
            std::max(width, kit::widgets::paint::text_size(font, ImGui::GetFontSize(), shown).x + kItemGap);
    }
    // The label went straight into the draw list, which doesn't move the cursor; this reserves its
    // space, also for an empty label, so that contents line up.
    ImGui::ItemSize(ImVec2(width, height));
    // Applies to everything `content` draws, and has to be popped after the group ends.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kItemGap, ImGui::GetStyle().ItemSpacing.y));
    ImGui::SameLine(0.0f, kItemGap);
    ImGui::BeginGroup();
    // An empty std::function would throw if called.
    if (content) content();
    ImGui::EndGroup();
    ImGui::PopStyleVar();
}

void heading(const kit::Tokens& tokens, std::string_view text) {
    ImGui::Dummy(ImVec2(0.0f, kHeadingDrop));
    kit::widgets::paint::text_item(kit::widgets::paint::semibold(), kHeadingSize, tokens.text_strong,
                                   kit::i18n::tr(text));
}

void hint(const kit::Tokens& tokens, std::string_view text) {
    // Translates first; text that is already translated goes to hint_shown directly, so that it
    // isn't looked up twice.
    hint_shown(tokens, kit::i18n::tr(text));
}

void hint_shown(const kit::Tokens& tokens, std::string_view shown) {
    kit::widgets::paint::text_item(kit::widgets::paint::regular(), kHintSize, tokens.text_muted,
                                   kit::key_text::keys_in_text(shown, false));
}

bool check(std::string_view id, bool& flag, std::string_view label) {
    // The id after "##" isn't shown, but keeps two boxes with the same label apart.
    const std::string shown = fmt::format("{}##{}", kit::i18n::tr(label), id);
    const bool changed = ImGui::Checkbox(shown.c_str(), &flag);
    kit::widgets::add("check:" + std::string(id), kit::widgets::last_item());
    return changed;
}

bool choices(std::string_view prefix, std::span<const Choice> list, ChoiceValue& value) {
    bool changed = false;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kItemGap, ImGui::GetStyle().ItemSpacing.y));
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) ImGui::SameLine(0.0f, kItemGap);
        // Values of different variant types never compare equal, so a mismatched `value` leaves
        // every button unselected.
        const bool selected = list[i].value == value;
        // Names follow the position: the third choice of "size" is "size-2", so reordering a list
        // renames its buttons.
        const std::string id = fmt::format("{}-{}", prefix, i);
        // Clicking the choice already selected is no change and returns false.
        if (kit::widgets::text_button(id, list[i].label, selected).clicked && !selected) {
            value = list[i].value;
            changed = true;
        }
    }
    ImGui::PopStyleVar();
    return changed;
}

bool choices(std::string_view prefix, std::span<const Choice> list, std::uint32_t& value) {
    ChoiceValue v = value;
    if (!choices(prefix, list, v)) return false;
    // Every choice in the list must hold a std::uint32_t, or std::get throws when it is picked.
    // `value` is written only on a change.
    value = std::get<std::uint32_t>(v);
    return true;
}

bool button(std::string_view id, std::string_view label, bool enabled) {
    const std::string shown = fmt::format("{}##{}", kit::i18n::tr(label), id);
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(shown.c_str());
    ImGui::EndDisabled();
    // EndDisabled adds no item, so the last item is still the button, which is registered even
    // while disabled.
    kit::widgets::add("button:" + std::string(id), kit::widgets::last_item());
    return clicked && enabled;
}

}  // namespace vm::ui::dialogs::settings

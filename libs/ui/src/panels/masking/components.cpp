/*
 * Lists the components of a mask, each with its icon, label, options menu and range controls, and
 * closes with the buttons that extend, invert or delete the mask. A row normally shows its label;
 * while the UI state names it as the one being renamed, it shows a text field instead. A double
 * click or the row's menu sets that state, and the field clears it again. Row actions carry the
 * mask id and the component index, while the closing buttons run commands that name no mask.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <develop/masks.hpp>
#include <engine/commands/masks/masks.hpp>
#include <json/value.hpp>
#include <string>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/masking/masking.hpp>
#include <ui/panels/masking/rules.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/state.hpp>

#include "../../kit/widget_paint.hpp"
#include "parts.hpp"

namespace vm::ui::panels::masking {
namespace {

namespace paint = kit::widgets::paint;

constexpr float kComponentIconSide = 16.0f;
constexpr float kMenuRoom = 30.0f;
constexpr float kButtonsGap = 6.0f;
constexpr float kDeleteWidth = 26.0f;
constexpr float kDeleteHeight = 24.0f;
constexpr float kLabelSize = 13.0f;

// Expects renamingComponent to be set, which component_row checks. The text goes back into the
// state each frame, so it survives until the edit ends.
void rename_editor(shell::VelmoraApp& app, std::uint32_t mask, std::size_t index,
                   const develop::MaskComponent& c) {
    shell::UiState& ui = app.state();
    std::string text = ui.renamingComponent->text;
    // Leaves the room at the right that the menu button takes in other rows; the lower limit keeps
    // the width positive in a very narrow panel.
    const bool lost = edit_field(fmt::format("componentRename:{}", index), text,
                                 std::max(ImGui::GetContentRegionAvail().x - kMenuRoom, 1.0f));
    // Tested before `lost`, so a frame with both drops the text instead of saving it.
    if (escape_pressed()) {
        ui.renamingComponent.reset();
        return;
    }
    ui.renamingComponent->text = text;
    if (!lost) return;
    const std::string name(base::trim(text));
    // Closes the editor before the command, so it is gone whatever the result. The name was copied
    // from the local text first.
    ui.renamingComponent.reset();
    // Skips the command if the name is unchanged. A component without a name of its own has
    // nothing to compare, so its text is sent.
    if (c.name && *c.name == name) return;
    const engine::cmd::masks::ComponentEdit call{
        mask, std::uint64_t{index}, engine::cmd::masks::ComponentAction::Rename, name, std::nullopt};
    (void)app.answer("mask.component", engine::cmd::masks::component(app.session(), call));
}

void component_row(shell::VelmoraApp& app, const develop::Mask& mask, std::size_t index) {
    const kit::Tokens t = kit::Tokens::get();
    const develop::MaskComponent& c = mask.components[index];
    const kit::Rect cell = take(kComponentIconSide, kComponentIconSide);
    kit::icons::paint(*ImGui::GetWindowDrawList(), cell, kind_icon(kind_of(c)), t.text);
    ImGui::SameLine();
    const auto& renaming = app.state().renamingComponent;
    // The index alone is not enough, as other masks have a component with the same index.
    if (renaming && renaming->mask == mask.id && renaming->component == index) {
        rename_editor(app, mask.id, index, c);
        return;
    }
    const std::string name = component_name(c);
    const std::string text = component_text(c);
    // With 200 left in the row the label gets 170, and one_line fits the text to that.
    const float room = std::max(ImGui::GetContentRegionAvail().x - kMenuRoom, 0.0f);
    const std::string shown = kit::widgets::one_line(text, kit::widgets::Font{false, kLabelSize}, room);
    const ImVec2 s = paint::text_size(paint::regular(), kLabelSize, shown);
    const std::string label_name = fmt::format("component:{}", index);
    // The clickable area ends with the text instead of filling the row, and is at least as tall as
    // the icon.
    const kit::Rect r = take(std::min(s.x, room), std::max(s.y, kComponentIconSide));
    paint::text_at(*ImGui::GetWindowDrawList(), paint::regular(), kLabelSize, r.min_x,
                   (r.min_y + r.max_y) / 2.0f, shown, t.text_strong);
    kit::widgets::add(label_name, r);
    const kit::Response resp = kit::interact(id_of(label_name), r, kit::Sense::Click, false);
    // The editor starts from component_name, not from the row's displayed text. It appears in the
    // next frame, because the check for it has already passed.
    if (resp.double_clicked) app.state().renamingComponent = shell::RenamingComponent{mask.id, index, name};
    // A secondary click on the label and the "…" button open this same popup.
    const std::string menu = fmt::format("componentMenu{}", index);
    if (secondary_click(resp)) ImGui::OpenPopup(menu.c_str());
    // The "…" button at the row's right end.
    const float right = ImGui::GetCurrentWindow()->WorkRect.Max.x;
    // Puts the cursor right behind the label so that its position can be measured. The second
    // SameLine adds the gap: with the right edge at 300, a button of 24 and the cursor at 180, it
    // is 96. With no room left the gap is 0.
    ImGui::SameLine(0.0f, 0.0f);
    const float button_w =
        kit::widgets::text_button_width(paint::text_size(paint::semibold(), kLabelSize, "…").x);
    ImGui::SameLine(0.0f, std::max(right - button_w - ImGui::GetCursorScreenPos().x, 0.0f));
    if (kit::widgets::text_button(fmt::format("componentMenu{}", index), "…", false).clicked)
        ImGui::OpenPopup(menu.c_str());
    // Has to come before the popup, whose entries would become the last item.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kit::i18n::tr("Component options").data());
    if (ImGui::BeginPopup(menu.c_str())) {
        component_row_menu(app, mask.id, index, name, mask.components.size());
        ImGui::EndPopup();
    }
}

void closing_row(shell::VelmoraApp& app, const develop::Mask& mask) {
    ImGui::Dummy(ImVec2(0.0f, kButtonsGap));
    // Gives wrapped lines the same gap as the one above the buttons and keeps the horizontal
    // spacing. The matching pop is at the end of the function.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, kButtonsGap));
    const float right = ImGui::GetCurrentWindow()->WorkRect.Max.x;
    bool first = true;
    // Each button goes on the current line while it fits, else on the next.
    const auto place = [&](float width) {
        if (!first) {
            ImGui::SameLine();
            // With right at 300, a cursor at 260 and a width of 60 the button would end at 320, so
            // it moves to the next line.
            if (ImGui::GetCursorScreenPos().x + width > right) ImGui::NewLine();
        }
        first = false;
    };
    // Measures the translated label, so wrapping follows the language in use.
    const auto width_of = [](std::string_view text) {
        return kit::widgets::text_button_width(
            paint::text_size(paint::semibold(), kLabelSize, kit::i18n::tr(text)).x);
    };
    // `op` is handed to component_menu. The popup has an id separate from the button's.
    struct Combine {
        std::string_view id, label, op, popup;
    };
    constexpr std::array<Combine, 3> kCombine{{{"maskAddComp", "Add", "add", "maskAddCompMenu"},
                                               {"maskSubComp", "Subtract", "subtract", "maskSubCompMenu"},
                                               {"maskIntComp", "Intersect", "intersect", "maskIntCompMenu"}}};
    for (const Combine& c : kCombine) {
        place(width_of(c.label));
        const std::string popup(c.popup);
        if (kit::widgets::text_button(c.id, c.label, false).clicked) ImGui::OpenPopup(popup.c_str());
        if (ImGui::BeginPopup(popup.c_str())) {
            component_menu(app, c.op);
            ImGui::EndPopup();
        }
    }
    place(width_of("Invert"));
    // The button shows the mask's current state, so it looks pressed while the mask is inverted.
    if (kit::widgets::text_button("maskInvert", "Invert", mask.invert).clicked)
        (void)app.run("mask.invert", json::Value::object());
    place(kDeleteWidth);
    if (kit::widgets::icon_button("maskDelete", kDeleteWidth, kDeleteHeight, kit::Icon::Trash, false, true,
                                  "Delete mask")
            .clicked)
        (void)app.run("mask.delete", json::Value::object());
    ImGui::PopStyleVar();
}

}  // namespace

void components(shell::VelmoraApp& app, const develop::Mask& mask) {
    for (std::size_t i = 0; i < mask.components.size(); ++i) {
        // Keeps widgets with equal names in different rows apart; the range controls are inside
        // the same scope as their row.
        ImGui::PushID(static_cast<int>(i));
        component_row(app, mask, i);
        range_controls(app, i, mask.components[i].shape);
        ImGui::PopID();
    }
    closing_row(app, mask);
}

}  // namespace vm::ui::panels::masking

/*
 * Supplies the small ImGui pieces that the masking sections are built from: laid-out rectangles,
 * wrapped labels, a self-focusing text field, and menu entries that can run a command. Most
 * drawing pieces also register their rectangle with kit::widgets::add under a name, right after
 * the item is laid out, because ImGui's item rectangle refers to the latest item only. Nothing is
 * kept here between frames; IDs depend on ImGui's current ID stack, so callers must use the same
 * scope each time.
 */
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <develop/masks.hpp>
#include <develop/schema.hpp>
#include <json/schema.hpp>
#include <json/value.hpp>
#include <string>
#include <ui/kit/input.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/masking/masking.hpp>
#include <ui/shell/app.hpp>

#include "../../kit/widget_paint.hpp"
#include "parts.hpp"

namespace vm::ui::panels::masking {

// The cursor is read first because ItemSize advances it. ItemSize reserves space without
// submitting an item, so ImGui's last-item queries do not describe this rectangle; use the
// returned one.
kit::Rect take(float w, float h) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::ItemSize(ImVec2(w, h));
    return kit::Rect{at.x, at.y, at.x + w, at.y + h};
}

std::uint32_t id_of(std::string_view name) {
    return ImGui::GetID(name.data(), name.data() + name.size());
}

bool secondary_click(const kit::Response& r) {
    return r.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
}

void label(std::string_view text, float size, std::uint32_t colour, std::string_view name) {
    ImFont* font = kit::widgets::paint::regular();
    // ImGui treats a wrap width of zero or less as no wrapping, so the floor of 1 keeps wrapping
    // on in a column with no room left.
    const float wrap = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const ImVec2 s = font->CalcTextSizeA(size, FLT_MAX, wrap, text.data(), text.data() + text.size());
    const kit::Rect r = take(s.x, s.y);
    ImGui::GetWindowDrawList()->AddText(font, size, ImVec2(r.min_x, r.min_y), colour, text.data(),
                                        text.data() + text.size(), wrap);
    if (!name.empty()) kit::widgets::add(name, r);
}

bool edit_field(std::string_view name, std::string& text, float width, const char* hint) {
    const std::string id = "##" + std::string(name);
    // Hashed from the same string and in the same scope as the field below, so it can be compared
    // with the active ID before the field exists in this frame. The focus request applies to the
    // next widget and must therefore precede it.
    const ImGuiID gui_id = ImGui::GetID(id.c_str());
    // The field takes the keyboard as soon as it is shown, and again while it is empty.
    if (ImGui::GetActiveID() != gui_id && (hint == nullptr || text.empty())) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(std::max(width, 1.0f));
    if (hint != nullptr)
        ImGui::InputTextWithHint(id.c_str(), hint, &text);
    else
        ImGui::InputText(id.c_str(), &text);
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    kit::widgets::add(name, kit::Rect{lo.x, lo.y, hi.x, hi.y});
    return ImGui::IsItemDeactivated();
}

bool escape_pressed() {
    // The false turns off key repeat, so holding the key counts once.
    return ImGui::IsKeyPressed(kit::input::keys::kEscape, false);
}

bool menu_entry(std::string_view text, bool enabled, std::string_view name) {
    const std::string shown(text);
    const bool clicked = ImGui::Selectable(
        shown.c_str(), false, enabled ? ImGuiSelectableFlags_None : ImGuiSelectableFlags_Disabled);
    if (!name.empty()) {
        const ImVec2 lo = ImGui::GetItemRectMin();
        const ImVec2 hi = ImGui::GetItemRectMax();
        kit::widgets::add(name, kit::Rect{lo.x, lo.y, hi.x, hi.y});
    }
    return clicked && enabled;
}

bool submenu_entry(std::string_view text, std::string_view name) {
    const std::string shown(text);
    const bool open = ImGui::BeginMenu(shown.c_str());
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    kit::widgets::add(name, kit::Rect{lo.x, lo.y, hi.x, hi.y});
    return open;
}

void mask_menu(shell::VelmoraApp& app, std::string_view label_text, bool enabled, std::string_view command,
               json::Value params) {
    // The id becomes part of the registered name: id 7 with "Invert Mask" gives maskMenu:7:Invert
    // Mask, and a missing id leaves that part empty. The name is built before params is moved into
    // the command, since `id` points into it.
    const auto* id = params.find("id");
    const std::string name =
        "maskMenu:" +
        (id != nullptr && id->is_number() ? std::to_string(static_cast<std::uint64_t>(id->number_as_f64()))
                                          : std::string()) +
        ":" + std::string(label_text);
    if (menu_entry(label_text, enabled, name)) {
        (void)app.run(command, std::move(params));
        ImGui::CloseCurrentPopup();
    }
}

// Looks a field up by its key by turning the whole struct into JSON first. An unknown key or a
// member that is not a number reads as 0, so a misspelt key looks like a neutral value.
double local_get(const develop::LocalAdjustments& adjustments, std::string_view key) {
    const json::Value v = json::to_value(adjustments);
    const json::Value* member = v.find(key);
    return member != nullptr && member->is_number() ? member->number_as_f64() : 0.0;
}

}  // namespace vm::ui::panels::masking

#pragma once
// A menu entry of the inspector's cards: the translated label, registered as "menuItem:{english}".

#include <imgui.h>

#include <string>
#include <string_view>
#include <ui/kit/i18n.hpp>
#include <ui/kit/widgets.hpp>

namespace vm::ui::panels {

inline bool menu_entry(std::string_view english) {
    const bool chosen = ImGui::MenuItem(std::string(kit::i18n::tr(english)).c_str());
    kit::widgets::add("menuItem:" + std::string(english),
                      kit::Rect{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                                ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y});
    return chosen;
}

}  // namespace vm::ui::panels

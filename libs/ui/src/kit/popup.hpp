#pragma once
// The menu pop-ups of the bars: the toolkit's click-to-open pop-up with the menus' own padding (the
// panels they open from have none).

#include <imgui.h>

namespace vm::ui::kit::widgets {

inline constexpr float kMenuPaddingX = 8.0f;
inline constexpr float kMenuPaddingY = 6.0f;

// Begins the pop-up `id` when open; the caller ends it with ImGui::EndPopup.
inline bool begin_menu(const char* id) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kMenuPaddingX, kMenuPaddingY));
    const bool open = ImGui::BeginPopup(id);
    ImGui::PopStyleVar();
    return open;
}

}  // namespace vm::ui::kit::widgets

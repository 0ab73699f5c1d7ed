#include <imgui.h>

#include <ui/kit/progress_window.hpp>

namespace vm::ui::widgets {

void begin_progress_window(const std::string& title) {
    constexpr ImGuiWindowFlags kFlags =
        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoScrollbar |
        ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoFocusOnAppearing;
    ImGui::Begin(title.c_str(), nullptr, kFlags);
}

}  // namespace vm::ui::widgets

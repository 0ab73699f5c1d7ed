#include "modal_layer.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <ui/kit/memory.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>

namespace vm::ui::kit::modal {
namespace {

constexpr std::uint8_t kDimAlpha = 140;

kit::widgets::Registry& registry() {
    return kit::toolkit::memory().get_or_default<kit::widgets::Registry>(kit::widgets::kRegistryKey);
}

}  // namespace

bool dim_layer(std::string_view id) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, Rgba{0, 0, 0, kDimAlpha}.packed());
    const std::string name(id);
    // In front of every window drawn so far (the panels, an open menu), so that it paints over them and the
    // pointer finds it, not them; the modal window drawn next comes in front of it.
    ImGui::Begin(name.c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    const bool pressed = ImGui::IsWindowHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    ImGui::End();
    keyboard::modal_drawn();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    return pressed;
}

Names::Names() : size_(registry().size()) {}

void Names::end(bool hidden) const {
    auto& names = registry();
    if (hidden && names.size() > size_) names.resize(size_);
}

}  // namespace vm::ui::kit::modal

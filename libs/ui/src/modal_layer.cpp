/*
 * Dims the main viewport behind a modal, and withdraws the widget names that hidden content
 * registered. `Names` notes the registry's length when constructed, so it has to exist before that
 * content is drawn, and `end` runs after it.
 */
#include "modal_layer.hpp"

#include <imgui.h>

#include <string>
#include <ui/memory.hpp>
#include <ui/theme.hpp>
#include <ui/toolkit.hpp>
#include <ui/widgets.hpp>

namespace vm::ui::modal {
namespace {

// 140 of 255 is about 55 percent black.
constexpr std::uint8_t kDimAlpha = 140;

widgets::Registry& registry() {
    return toolkit::memory().get_or_default<widgets::Registry>(widgets::kRegistryKey);
}

}  // namespace

void dim_layer(std::string_view id) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, Rgba{0, 0, 0, kDimAlpha}.packed());
    const std::string name(id);
    // Clicking the layer must not raise it above the dialog, hence the flag against coming to the
    // front on focus.
    ImGui::Begin(name.c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoFocusOnAppearing);
    ImGui::End();
    ImGui::PopStyleColor();
    // The count has to match the three style variables pushed above.
    ImGui::PopStyleVar(3);
}

Names::Names() : size_(registry().size()) {}

void Names::end(bool hidden) const {
    auto& names = registry();
    // The size test keeps `resize` from growing a registry that has become shorter in the
    // meantime.
    if (hidden && names.size() > size_) names.resize(size_);
}

}  // namespace vm::ui::modal

#include <imgui.h>

#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>

namespace vm::ui::widgets {

void add(std::string name, const Rect& rect) {
    toolkit::memory().get_or_default<Registry>(kRegistryKey).push_back(Entry{std::move(name), rect});
}

Rect last_item() {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    return Rect{min.x, min.y, max.x, max.y};
}

Registry take_registry() {
    Registry taken;
    taken.swap(toolkit::memory().get_or_default<Registry>(kRegistryKey));
    return taken;
}

const Entry* find(const Registry& registry, std::string_view name) {
    for (auto it = registry.rbegin(); it != registry.rend(); ++it)
        if (it->name == name) return &*it;
    return nullptr;
}

}  // namespace vm::ui::widgets

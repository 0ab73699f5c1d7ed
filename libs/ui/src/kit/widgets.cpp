/*
 * Records named rectangles in a registry held in the toolkit's memory, so that a drawn item can be
 * found by name and scrolled to. `add` appends while widgets draw, `take_registry` hands the list
 * over and leaves an empty one, and `find` and `scroll_into_view` work on the entries.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>

namespace vm::ui::kit::widgets {

void add(std::string name, const Rect& rect) {
    Pane pane;
    // Without a context or a vertical scroll range the pane stays at its defaults.
    if (const ImGuiWindow* window = ImGui::GetCurrentContext() ? ImGui::GetCurrentWindowRead() : nullptr;
        window != nullptr && window->ScrollMax.y > 0.0f)
        pane = Pane{window->ID, window->InnerClipRect.Min.y, window->InnerClipRect.Max.y, window->Scroll.y,
                    window->ScrollMax.y};
    kit::toolkit::memory()
        .get_or_default<Registry>(kRegistryKey)
        .push_back(Entry{std::move(name), rect, pane});
}

// Returns the change in scroll, not the target. For a pane 100 to 300, scroll 50 of 80, an item at
// 320 to 360 wants 60 but gets 30.
float scroll_into_view(const Entry& entry) {
    const Pane& p = entry.pane;
    if (p.id == 0) return 0.0f;
    float wanted = 0.0f;
    if (entry.rect.max_y > p.bottom)
        wanted = std::min(entry.rect.max_y - p.bottom, entry.rect.min_y - p.top);
    else if (entry.rect.min_y < p.top)
        wanted = entry.rect.min_y - p.top;
    return std::clamp(p.scroll + wanted, 0.0f, p.scroll_max) - p.scroll;
}

Rect last_item() {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    return Rect{min.x, min.y, max.x, max.y};
}

Registry take_registry() {
    Registry taken;
    taken.swap(kit::toolkit::memory().get_or_default<Registry>(kRegistryKey));
    return taken;
}

// Searches from the back, so the latest of several equal names wins; the pointer refers into
// `registry`.
const Entry* find(const Registry& registry, std::string_view name) {
    for (auto it = registry.rbegin(); it != registry.rend(); ++it)
        if (it->name == name) return &*it;
    return nullptr;
}

}  // namespace vm::ui::kit::widgets

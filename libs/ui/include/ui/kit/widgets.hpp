#pragma once
// The widget registry: every interactive widget records its automation name and rectangle each time
// it is drawn; the list of one frame is taken whole at the end of the frame's drawing, and the
// control channel reaches widgets through the list of the last drawn frame.

#include <cstdint>
#include <string>
#include <string_view>
#include <ui/kit/geometry.hpp>
#include <ui/kit/memory.hpp>
#include <utility>
#include <vector>

namespace vm::ui::kit::widgets {

// The scrolling window a widget lies in: its id, the top and bottom of its visible part, and its
// scroll then and at most. Id 0 for a widget in a window that does not scroll.
struct Pane {
    std::uint32_t id = 0;
    float top = 0.0f;
    float bottom = 0.0f;
    float scroll = 0.0f;
    float scroll_max = 0.0f;
    bool operator==(const Pane&) const = default;
};

struct Entry {
    Entry() = default;
    Entry(std::string name_, const Rect& rect_, const Pane& pane_ = {})
        : name(std::move(name_)), rect(rect_), pane(pane_) {}
    std::string name;  // verbatim
    Rect rect;
    Pane pane;
    bool operator==(const Entry&) const = default;
};

// How far `entry`'s pane scrolls down (up when negative) to show the whole widget, or as much of it as
// its scroll range lets; 0 when it is in view.
float scroll_into_view(const Entry& entry);
using Registry = std::vector<Entry>;

// The key of the frame's list in the GUI context's memory.
inline constexpr std::uint64_t kRegistryKey = memory_key("vm-registry");

// Appends to the current context's list.
void add(std::string name, const Rect& rect);
inline void add(std::string_view name, const Rect& rect) {
    add(std::string(name), rect);
}
// The window rectangle of the toolkit item drawn last in the current context.
Rect last_item();
// Moves the current context's list out, leaving an empty one.
Registry take_registry();

// The entry registered last under exactly `name`, or null.
const Entry* find(const Registry& registry, std::string_view name);

}  // namespace vm::ui::kit::widgets

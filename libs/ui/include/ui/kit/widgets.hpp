#pragma once
// The widget registry: every interactive widget records its automation name and rectangle each time
// it is drawn; the list of one frame is taken whole at the end of the frame's drawing, and the
// control channel reaches widgets through the list of the last drawn frame.

#include <string>
#include <string_view>
#include <ui/kit/geometry.hpp>
#include <ui/kit/memory.hpp>
#include <vector>

namespace vm::ui::widgets {

struct Entry {
    std::string name;  // verbatim
    Rect rect;
    bool operator==(const Entry&) const = default;
};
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

}  // namespace vm::ui::widgets

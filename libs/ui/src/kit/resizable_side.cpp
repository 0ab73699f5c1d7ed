/*
 * Draws a side panel on the left or right of an area and lets the user drag its inner edge to
 * change the width. The width limits and the rectangle are worked out first, then the panel window
 * is drawn with the caller's body inside, and last a transparent window over the edge catches the
 * drag. No width is stored here: the caller has to keep the one reported and pass it in again.
 */
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <ui/kit/resizable_side.hpp>
#include <ui/kit/widgets.hpp>

namespace vm::ui::kit::side {
namespace {

// Width of the grip along the panel's inner edge, inside the panel.
constexpr float kGripWidth = 5.0f;

// A click in the panel must not raise it over its own grip.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;
// The grip may come to the front: the toolkit puts a window that never does behind all others.
constexpr ImGuiWindowFlags kGripFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                                        ImGuiWindowFlags_NoBackground;

void begin_fixed(const char* id, const Rect& r, ImGuiWindowFlags flags) {
    ImGui::SetNextWindowPos(ImVec2(r.min_x, r.min_y));
    ImGui::SetNextWindowSize(ImVec2(r.width(), r.height()));
    ImGui::Begin(id, nullptr, flags);
}

}  // namespace

// The minimum wins over lack of room: for a range of 200 to 500, 350 left over gives 350, but 120
// left over gives 200.
float usable_max(const WidthRange& range, float avail_width, float other) noexcept {
    return std::min(range.max, std::max(range.min, avail_width - other - kKeepFree));
}

// The cap applies to the shown width only, so a stored 400 shown as 350 returns to 400 once there
// is room. A stored value that is not finite falls back to the default.
float shown_width(const WidthRange& range, float stored, float maxw) noexcept {
    const float w = std::isfinite(stored) ? std::clamp(stored, range.min, range.max) : range.def;
    return std::min(w, maxw);
}

float dragged_width(bool left, const Rect& avail, float pointer_x, const WidthRange& range,
                    float maxw) noexcept {
    const float raw = left ? pointer_x - avail.min_x : avail.max_x - pointer_x;
    // The upper bound is raised to the minimum if needed, as clamp requires ordered bounds. A
    // right panel in an area ending at 1000, with the pointer at 740.4, becomes 260 wide if the
    // limits allow.
    return std::clamp(std::round(raw), range.min, std::max(range.min, maxw));
}

Rect side_rect(bool left, const Rect& avail, float width) noexcept {
    // Keeps the panel inside the area; a negative area width counts as zero.
    width = std::clamp(width, 0.0f, std::max(avail.width(), 0.0f));
    return left ? Rect{avail.min_x, avail.min_y, avail.min_x + width, avail.max_y}
                : Rect{avail.max_x - width, avail.min_y, avail.max_x, avail.max_y};
}

namespace detail {

SideWidth resizable_side(bool left, std::string_view name, const Rect& avail, const PanelFrame& frame,
                         const WidthRange& range, float width, float other, void* context, BodyFn body) {
    const float maxw = usable_max(range, avail.width(), other);
    const Rect r = side_rect(left, avail, shown_width(range, width, maxw));
    const std::string id(name);

    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, frame.fill.packed());
    ImGui::PushStyleColor(ImGuiCol_Border, frame.stroke.packed());
    begin_fixed(id.c_str(), r, kPanelFlags);
    // Begin has already read these styles, so they are popped here to leave the body with the
    // usual ones.
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(4);
    kit::widgets::add("panel:" + id, r);
    body(context);
    ImGui::End();

    // The grip: a window of its own over the inner edge, so that it stands above the panel's scroll areas.
    const Rect grip = left ? Rect{r.max_x - kGripWidth, r.min_y, r.max_x, r.max_y}
                           : Rect{r.min_x, r.min_y, r.min_x + kGripWidth, r.max_y};
    const std::string handle = id + "__resize";
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0.0f, 0.0f));
    begin_fixed((handle + "_grip").c_str(), grip, kGripFlags);
    ImGui::PopStyleVar(3);
    // ImGui asserts on a button of zero size, hence the minimum of 1.
    ImGui::InvisibleButton(handle.c_str(),
                           ImVec2(std::max(grip.width(), 1.0f), std::max(grip.height(), 1.0f)));
    const bool active = ImGui::IsItemActive();
    // While active, the cursor stays even if the pointer runs ahead of the grip.
    if (active || ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    SideWidth out;
    // A mere click does not pass the drag threshold and so leaves the width alone.
    if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && ImGui::IsMousePosValid()) {
        out.changed = true;
        out.width = dragged_width(left, avail, ImGui::GetIO().MousePos.x, range, maxw);
    }
    ImGui::End();
    return out;
}

}  // namespace detail
}  // namespace vm::ui::kit::side

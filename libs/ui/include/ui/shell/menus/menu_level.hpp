#pragma once
// One level of an open menu: a list of rows never taller than the window allows, scrolled by arrow
// strips above and below it when it does not fit; its rows; and the submenu rows that open a child
// level beside them. Called inside the drawing step, in an open menu pop-up of the current context.

#include <cstdint>
#include <functional>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <ui/kit/geometry.hpp>
#include <ui/shell/menus/menu_node.hpp>
#include <vector>

namespace vm::ui::shell::menubar {

// The item a click chose: its command id and parameters; the bar runs it after drawing.
struct Chosen {
    std::string id;
    json::Value params;
};

}  // namespace vm::ui::shell::menubar

namespace vm::ui::shell::menu_level {

// Distance kept from the window's content area at top and bottom.
inline constexpr float kEdgeGap = 6.0f;
// The list's least height; the tolerance before strips appear; a strip's height.
inline constexpr float kMinimumHeight = 64.0f;
inline constexpr float kTolerance = 0.5f;
inline constexpr float kStripHeight = 16.0f;
// Scrolling speed while the pointer rests on a strip, points per second; frame time bounds.
inline constexpr float kScrollSpeed = 600.0f;
inline constexpr float kMinimumStep = 1.0f / 120.0f;
inline constexpr float kMaximumStep = 0.1f;
// The menu pop-ups' top and bottom margins.
inline constexpr float kMenuMargin = 6.0f;

// Where a level was opened from: its submenu row and the frame number it was stored in.
struct Anchor {
    kit::Rect row;
    int pass = 0;
};

std::optional<Anchor> anchor(std::uint32_t depth);
void set_anchor(std::uint32_t depth, const kit::Rect& row, int pass);

// How high the list of a level may be (before strips), from the content area's top and bottom, the
// top limit, the remembered content height and the anchor that counts (depth 2 and more).
float list_height(float area_top, float area_bottom, std::optional<float> top_limit,
                  std::optional<float> content, const std::optional<Anchor>& anchor, std::uint32_t depth);

// Draws one level: `content` once, inside the level's scroll area; `width` is the rows' width.
void level(std::uint32_t depth, std::optional<float> top_limit, float width,
           const std::function<void()>& content);

}  // namespace vm::ui::shell::menu_level

namespace vm::ui::shell::menubar {

// The width the rows of `nodes` need (at least 220 points when `minimum` is set).
float rows_width(const std::vector<MenuNode>& nodes, bool minimum = true);

// The rows of `nodes` in order; a clicked item fills `chosen` and closes the menu.
void nodes_ui(const std::vector<MenuNode>& nodes, std::optional<Chosen>& chosen, std::uint32_t depth,
              std::optional<float> top_limit);

// A submenu row registered as "menusub:{name}", whose open child level (depth + 1) shows `content`.
void submenu(std::string_view name, std::string_view label, std::uint32_t depth,
             std::optional<float> top_limit, float child_width, const std::function<void()>& content);

}  // namespace vm::ui::shell::menubar

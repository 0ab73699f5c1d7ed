#pragma once
// The bar across the top of the main window: the brand mark, the sidebar toggle, back and forward,
// the in-window menu bar (without a native one), the search field centred in the bar with the
// filter-bar button beside it, and at the right activity, export, keyboard shortcuts and the
// library's storage state with the unsaved-changes mark.
//
// The window keeps its own title bar here: the bar reserves no room for window buttons and is not a
// window handle.

#include <cstddef>
#include <string>
#include <string_view>
#include <ui/kit/geometry.hpp>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::topbar {

inline constexpr float kLeftMargin = 10.0f;
inline constexpr float kRightMargin = 12.0f;
inline constexpr float kBrandWidth = 1400.0f;  // the brand mark shows from this content width on

// The search field's horizontal extent in a content rectangle from `left` to `right`; with the
// in-window menu bar (`menu_width` wide) the field also keeps clear of it where it can.
struct SearchField {
    float min_x = 0.0f;
    float max_x = 0.0f;
    float width() const noexcept { return max_x - min_x; }
};
SearchField search_field(float left, float right, bool native_menu, float menu_width);
bool brand_shown(float content_width, bool native_menu);

// Tooltips of the filter-bar button and of the storage button while `n` changes are unsaved.
std::string filter_tooltip(std::size_t n);
std::string unsaved_tooltip(std::size_t n, std::string_view error);

// Draws the bar into the current window, whose rectangle is `bar`.
void show(shell::VelmoraApp& app, const kit::Rect& bar);

}  // namespace vm::ui::views::topbar

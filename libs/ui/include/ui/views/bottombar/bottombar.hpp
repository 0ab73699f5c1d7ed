#pragma once
// The bar along the bottom of the main window between the side panels: the view switcher and the sort
// menu at the left, the action pill (rating, flags, copy or paste of the edit settings) in the middle,
// and at the right the controls of the current view (view toggles and zoom choices for the loupe-like
// views, auto-advance for Compare and Survey, the thumbnail-size slider for the grid-like views).

#include <catalog/sort.hpp>
#include <cstdint>
#include <json/value.hpp>
#include <string>
#include <string_view>
#include <ui/kit/geometry.hpp>
#include <ui/shell/state.hpp>
#include <vector>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::bottombar {

inline constexpr float kMargin = 12.0f;
inline constexpr float kThumbMin = 90.0f;
inline constexpr float kThumbMax = 480.0f;

// Where the action pill stands between the left group's end `gl` and the right group's start `gr`
// around the bar's centre `cx`, for a copy label `copy_text_width` wide. A pill too narrow for the
// copy and gear buttons shows the stars and flags only.
struct Pill {
    bool shown = false;
    bool full = false;
    float x0 = 0.0f;
    float width = 0.0f;
    float copy_width = 0.0f;  // the copy button's width in a full pill
};
Pill pill(float gl, float gr, float cx, float copy_text_width);

// "Fit", "Fill" or the whole percentage ("33%"), translated.
std::string zoom_label(const shell::Zoom& zoom);
// "Click {}:1" / "Clic {}:1" with the whole ratio.
std::string click_zoom_label(std::uint32_t click_zoom);
// The thumbnail size for a pointer at `x` over a slider from `left` to `right`, 90 … 480.
float thumb_size_at(float x, float left, float right);

// One row of the sort menu: a caption, a separator or an entry that runs `command` with `params`.
struct SortRow {
    enum class Kind : std::uint8_t { Caption, Separator, Entry };
    Kind kind = Kind::Entry;
    std::string_view label;  // English
    std::string name;        // automation name of an entry: "sort:{}"
    std::string_view command;
    json::Value params;
    bool selected = false;
    bool enabled = true;
};
std::vector<SortRow> sort_rows(const catalog::Sort& sort);

// Draws the bar into the current window, whose rectangle is `bar`.
void show(shell::VelmoraApp& app, const kit::Rect& bar);
// The sort menu's body, in the open popup.
void sort_menu(shell::VelmoraApp& app);

}  // namespace vm::ui::views::bottombar

#pragma once

#include <functional>
// The filter bar: rating, flag and colour-label buttons, the type, edited, camera, lens and keyword
// drop-downs and the save, clear and preset buttons, in one row from 1240 points of width, else two.
// It changes the library filter only through commands run by the application.

#include <string_view>
#include <ui/kit/theme.hpp>
#include <ui/views/filterbar/choices.hpp>
#include <vector>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::filterbar {

inline constexpr float kOneRowWidth = 1240.0f;
inline constexpr float kOneRowHeight = 40.0f;
inline constexpr float kTwoRowHeight = 72.0f;

// The bar's height for an available width.
constexpr float bar_height(float width) noexcept {
    return width >= kOneRowWidth ? kOneRowHeight : kTwoRowHeight;
}

// Draws the bar at the current window's layout cursor across its available width.
void show(shell::VelmoraApp& app);
// A section caption: the translated text, size 12, in the hint colour.
void caption(std::string_view text);
// The options of a drop-down, made only while its menu is open.
using PickerOptions = std::function<std::vector<PickerOption>()>;
// One drop-down with id "filter-{key}" whose menu sends the chosen option's parameters.
void picker(shell::VelmoraApp& app, std::string_view key, std::string_view caption, bool active,
            const PickerOptions& options);
// The body of the preset menu: the presets by name (click applies, context menu deletes), then saving
// the current filter as a preset while `filter_active`.
void preset_menu(shell::VelmoraApp& app, kit::Rgba hint, bool filter_active);

}  // namespace vm::ui::views::filterbar

#pragma once
// The small floating window of the long tasks' progress (import, scan, export, Lightroom catalog, the
// preview cache being cleared): fixed, without a title bar, and never taking the focus when it appears,
// so that a click or a drag under way and the keyboard focus of a text field are kept while it shows up.
// `begin_progress_window` leaves the placing and the filling to the caller, who ends it with
// ImGui::End(); `task_cards` is the one window of the tasks under way at the bottom centre of the screen,
// a card for each.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::ui::widgets {

void begin_progress_window(const std::string& title);

// One task's card: a line of text, a bar filled to `fraction` (0 to 1), a muted line under it when
// `detail` is not empty, and a Cancel button when the task can be stopped, whose place is registered
// as "button:<cancel_id>".
struct TaskCard {
    std::string title{};  // the task's name, "Importing": the window is named after its first card's
    std::string text{};
    std::uint32_t text_colour = 0;  // packed
    float fraction = 0.0f;
    std::string detail{};
    // The name the text and the bar are registered under together (none: empty), for a task without a
    // Cancel button.
    std::string_view shown_as{};
    std::string_view cancel_id{};              // none: no Cancel button
    std::string_view cancel_label = "Cancel";  // English, shown through the message catalogue
    bool cancel_enabled = true;
};
// Draws one window at the bottom centre of the screen holding `cards` one above the other, in order,
// registered as "progress:window"; none drawn when there is none. The index of the card whose Cancel button
// was clicked while enabled.
std::optional<std::size_t> task_cards(const std::vector<TaskCard>& cards);

}  // namespace vm::ui::widgets

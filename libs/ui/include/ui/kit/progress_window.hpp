#pragma once
// The small floating window of a long task's progress (import, scan, export, catalog import): fixed,
// without a title bar, and never taking the focus when it appears, so that a click or a drag under way
// and the keyboard focus of a text field are kept while it shows up. `begin_progress_window` leaves the
// placing and the filling to the caller, who ends it with ImGui::End(); `task_card` is the whole window
// of a task shown at the bottom centre of the screen.

#include <cstdint>
#include <string>
#include <string_view>

namespace vm::ui::kit::widgets {

void begin_progress_window(const std::string& title);

// A task's card at the bottom centre, `raise` above the screen's bottom edge: a line of text, a bar
// filled to `fraction` (0 to 1) and a Cancel button, whose place is registered as "button:<cancel_id>".
struct TaskCard {
    std::string title;  // the window's name, "Importing###vm-importing"
    float width = 0.0f;
    float height = 0.0f;
    float raise = 0.0f;
    float bar_width = 0.0f;
    std::string text;
    std::uint32_t text_colour = 0;  // packed
    float fraction = 0.0f;
    std::string_view cancel_id;
    bool cancel_enabled = true;
};
// Draws the card; true when its Cancel button was clicked while enabled.
bool task_card(const TaskCard& card);

}  // namespace vm::ui::kit::widgets

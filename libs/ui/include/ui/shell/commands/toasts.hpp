#pragma once
// How long the commands' own toasts show.

namespace vm::ui::commands {

// Toasts of the view, display and panel commands last this long after the current frame.
inline constexpr double kToastSeconds = 1.4;

}  // namespace vm::ui::commands

#pragma once
// When the X server sent each pointer button event that the window library reads: the library hands its
// callbacks no event time, and the time it is read at can lie a slow frame after the time it was sent.

struct GLFWwindow;

namespace vm::app::x_button_times {

// Starts recording the server times of the button events read on the window library's X display;
// nothing when it runs on none.
void install();

// The time in seconds of the X server's clock of the button event being reported for `window`
// (`button` numbered as the window library numbers it, `pressed` for a press); 0 when it was not
// recorded. Without the X display: when the program received it, in seconds of the library's clock.
double time_of(GLFWwindow* window, int button, bool pressed);

}  // namespace vm::app::x_button_times

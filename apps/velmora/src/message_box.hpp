#pragma once
// A native message box at error level with one OK button: `zenity --error` when it is on PATH. The
// texts go as arguments, never through a shell, and are shown as plain text.

#include <string>

namespace vm::app {

// Shows the box and waits until it is closed; false when no box could be shown.
bool show_error_box(const std::string& title, const std::string& body);

}  // namespace vm::app

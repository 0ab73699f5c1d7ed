#pragma once
// The History card: the active photo's develop-history steps, newest first; a click goes back to a
// step, a secondary click opens the step menu.

namespace vm::catalog {
struct Photo;
}

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::activity {

// Draws the card for `photo` (the active photo's record) in the current window.
void activity(shell::VelmoraApp& app, const catalog::Photo& photo);

}  // namespace vm::ui::panels::activity

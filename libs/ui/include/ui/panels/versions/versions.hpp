#pragma once
// The Versions card: creates versions of the active photo's settings, lists the named or the automatic
// ones newest first with a small preview, marks those equal to the current settings, previews one in
// the main view while the pointer rests on it, restores, renames, updates and deletes.

#include <string>
#include <string_view>

namespace vm::catalog {
struct Photo;
}

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::versions {

// A version's creation time as the card shows it: in English "Jan 5, 2026, 2:32 PM" (the month cut to
// three letters, the clock without seconds); in French the interface's long date and time.
std::string version_time(std::string_view created);

// Draws the card for `photo` (the active photo's record) in the current window.
void versions(shell::VelmoraApp& app, const catalog::Photo& photo);

}  // namespace vm::ui::panels::versions

#pragma once
// The library that could not be opened: the full-window page that offers ways on, and the banner of a
// temporary session in which nothing is saved.

#include <optional>
#include <string>
#include <ui/kit/geometry.hpp>
#include <ui/shell/library_problem.hpp>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::dialogs::library_problem {

// The page over the whole window, while a problem is recorded outside a temporary session.
void show(shell::VelmoraApp& app);
// The banner across `area` (the top of the window), in a temporary session.
void banner(shell::VelmoraApp& app, const kit::Rect& area);
// Tries to open `path` (or lets the user choose a folder when none): the page goes on success, shows
// the new error on failure and stays as it is when nothing was opened.
void open(shell::VelmoraApp& app, const std::optional<std::string>& path);
// Continues without a library: the banner replaces the page and the waiting launch paths are
// imported into the session.
void continue_without_saving(shell::VelmoraApp& app);

}  // namespace vm::ui::dialogs::library_problem

#pragma once
// Switching the open library while the program runs: the bodies of "app.newLibrary" and
// "app.openLibrary". Given no "path", both ask the host's file dialog for it and answer null: the
// command runs again with the chosen path on a later frame. Otherwise they answer {"path", "photos"}
// for the library now open, or an error text.

#include <base/expected.hpp>
#include <json/value.hpp>
#include <string>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::dialogs::settings {

using LibraryAnswer = base::expected<json::Value, std::string>;

// Creates a library at params "path" (else asks for it in a save dialog): its extension made ".vmlx"
// (any letter case kept, another extension replaced), refused when anything exists there; then opens it.
LibraryAnswer new_library(shell::VelmoraApp& app, const json::Value& params);

// Opens params "path" (resolved to a library folder when "fromDialog" is true; without a path a folder
// dialog asks for one and answers with "fromDialog" true). Refused while a Lightroom catalog task runs.
// Closes the current
// library, opens the new one and, on success, drops every texture and render of the renderer and
// stores the path as "libraryPath". When the new library cannot be opened the previous one is opened
// again and the error returned; when that fails too, the library-problem page takes over.
LibraryAnswer open_library(shell::VelmoraApp& app, const json::Value& params);

}  // namespace vm::ui::dialogs::settings

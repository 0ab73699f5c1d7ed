#pragma once
// Export of chosen photos to a folder in one call: the body of the UI commands "app.export" and
// "app.exportPrevious", and the export dialog's typed call.

#include <base/expected.hpp>
#include <engine/export/request.hpp>
#include <json/value.hpp>
#include <string>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::dialogs::exports {

// Exports the photos of `params` ("ids"), else the selection (those in the view first, in view order),
// else the active photo, with the options of `params` over an optional "preset", into "dir", the
// remembered folder or the default one (or at the exact "path"), through the host's file writer.
// On success the parameters (without "ids" and "path", with the folder used) are remembered in the
// library's preferences. The result is {"files": one result per photo}; with "background": true the
// prepared batch goes to the background export task and the result is its answer.
base::expected<json::Value, std::string> export_active(shell::VelmoraApp& app, const json::Value& params);
// The same for what the export dialog asks, its answer and refusals those of "app.export".
base::expected<json::Value, std::string> export_asked(shell::VelmoraApp& app, engine::exports::ExportAsk ask);

// "Kestrane Ruzidav Exports" inside "Pictures" of HOME; empty when HOME is unset or empty.
std::string default_export_dir();

}  // namespace vm::ui::dialogs::exports

#pragma once
// Export of chosen photos to a folder in one call, without a dialog: the body of the UI commands
// "app.export" and "app.exportPrevious".

#include <base/expected.hpp>
#include <engine/export/batch.hpp>
#include <formats/export/options.hpp>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vm::ui {
class VelmoraApp;
}

namespace vm::ui::control {

// Exports the photos of `params` ("ids"), else the selection (those in the view first, in view order),
// else the active photo, with the options of `params` over an optional "preset", into "dir", the
// remembered folder or the default one (or at the exact "path"), through the host's file writer.
// On success the parameters (without "ids" and "path", with the folder used) are remembered in the
// library's preferences. The result is {"files": one result per photo}; with "background": true the
// prepared batch goes to the background export task and the result is its answer.
base::expected<json::Value, std::string> export_active(VelmoraApp& app, const json::Value& params);

// An export of `export_active` set up on the session's thread, nothing written yet: the photos
// prepared, where their files go, and the parameters remembered once the batch has run.
struct ActiveExport {
    std::vector<engine::exports::PreparedExport> prepared;
    engine::exports::ExportOptions options;
    engine::exports::Destination destination;
    json::Value remembered;
};
// The same checks and preparation as `export_active`, for a caller that runs the batch on a thread of
// its own (stopping at the first failing photo, as `export_active` does) and then calls
// `remember_active`; none for a background export, which `export_active` starts itself.
base::expected<std::optional<ActiveExport>, std::string> prepare_active(VelmoraApp& app,
                                                                        const json::Value& params);
// The result of a batch that ran: {"files": one result per photo}.
json::Value files_json(std::vector<json::Value> files);
// Keeps the parameters of an export that ran for the next one; a preferences file that cannot be
// written is no failure.
void remember_active(VelmoraApp& app, json::Value remembered);

// "Kestrane Ruzidav Exports" inside "Pictures" of HOME; empty when HOME is unset or empty.
std::string default_export_dir();

}  // namespace vm::ui::control

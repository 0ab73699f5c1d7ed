#pragma once
// The background export as the interface shows it: the engine's export run goes on on its worker while
// its card is drawn in the progress window (dialogs/jobs) with its Cancel button; once the run has ended it
// shows the summary toast and keeps the run's report ("cancelled", "files") for automation.
//
//   export_task::start(app, std::move(run));  // each frame: step(app), then progress_card(app) when drawing

#include <base/expected.hpp>
#include <cstddef>
#include <engine/export/batch.hpp>
#include <engine/export/run.hpp>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <ui/kit/progress_window.hpp>
#include <vector>

namespace vm::ui {
class VelmoraApp;
}

namespace vm::ui::export_task {

// The background export the application holds while its batch runs.
struct ExportTask {
    engine::exports::ExportRun run;

    // {"current", "done", "total"}.
    json::Value status() const;
};

// Starts the run on its worker: {"background": true, "total": n}. Refused with "an export is already
// running" or "no background writer", or the system's text when no thread can start; a refused run is
// dropped unwritten.
base::expected<json::Value, std::string> start(VelmoraApp& app, engine::exports::ExportRun run);
// The same for a batch prepared by the caller.
base::expected<json::Value, std::string> start(VelmoraApp& app,
                                               std::vector<engine::exports::PreparedExport> prepared,
                                               formats::exports::ExportOptions options,
                                               engine::exports::Destination destination);

// Steps the run: once its ending has arrived, shows the summary toast and keeps the report. Once per
// frame, with the logic.
void step(VelmoraApp& app);
// While the run goes on, its card in the progress window ("Exporting {} of {}", the file in hand, Cancel
// or "Stopping…"); asks for a frame within 100 ms. Once per frame, when drawing.
std::optional<widgets::TaskCard> progress_card(VelmoraApp& app);
// Stops the run after the photo in hand.
void cancel(VelmoraApp& app);

// The summary of a finished batch, in the current language.
std::string summary(const engine::exports::ExportTally& tally);

}  // namespace vm::ui::export_task

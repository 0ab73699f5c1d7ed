#pragma once
// The background export as the interface shows it: the engine's export run, handed to the application's
// job driver (engine/jobs/driver.hpp), which starts it on its worker and steps it, while each frame the
// progress window is drawn with its Cancel button; once the run has ended it shows the summary toast and
// keeps the run's report ("cancelled", "files") for automation.
//
//   dialogs::exports::start_task(app, std::move(run));  // each frame: step_task(app), then
//   draw_task_progress(app) when drawing

#include <base/expected.hpp>
#include <cstddef>
#include <engine/export/batch.hpp>
#include <engine/export/run.hpp>
#include <json/value.hpp>
#include <string>
#include <vector>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::dialogs::exports {

// The background export while it runs: {"current", "done", "total"}; null when none runs.
json::Value task_status(const shell::VelmoraApp& app);
// Whether the background export runs.
bool task_running(const shell::VelmoraApp& app);

// Hands the run to the driver, which starts it on its worker: {"background": true, "total": n}. Refused with
// "an export is already running" or "no background writer", or the system's text when no thread can start; a
// refused run is dropped unwritten.
base::expected<json::Value, std::string> start_task(shell::VelmoraApp& app, engine::exports::ExportRun run);
// The same for a batch prepared by the caller.
base::expected<json::Value, std::string> start_task(shell::VelmoraApp& app,
                                                    std::vector<engine::exports::PreparedExport> prepared,
                                                    formats::exports::ExportOptions options,
                                                    engine::exports::Destination destination);

// Takes the run's ending once the driver has stepped it to its end: shows the summary toast and keeps the
// report. Once per frame, with the logic.
void step_task(shell::VelmoraApp& app);
// While the run goes on, draws the progress window and asks for a frame within 100 ms. Once per frame,
// when drawing.
void draw_task_progress(shell::VelmoraApp& app);

// The summary of a finished batch, in the current language.
std::string batch_summary(const engine::exports::ExportTally& tally);

}  // namespace vm::ui::dialogs::exports

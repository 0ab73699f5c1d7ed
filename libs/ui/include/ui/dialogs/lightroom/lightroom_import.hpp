#pragma once
// Lightroom Classic catalogs brought in as a catalog task of the interface: the engine's catalog run
// (an inspection, or an import it reads and prepares on a worker, commits in one step on the UI thread
// and whose index it writes on another worker), handed to the application's job driver
// (engine/jobs/driver.hpp), which starts it and steps it once a frame; `tick` takes its ending. With its
// progress window and the toast of its ending. `command` answers "library.inspectLightroom" and
// "library.importLightroom" (start, status, cancel, wait) before the engine does.
//
//   dialogs::lightroom::command(app, "library.importLightroom", {"path": "/x/Cat.lrcat"});
//   // each frame: tick(app) in the logic step, progress(app) in the drawing step

#include <base/expected.hpp>
#include <chrono>
#include <engine/lightroom/run.hpp>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::dialogs::lightroom {

using Kind = engine::lightroom_job::RunKind;
using Phase = engine::lightroom_job::RunPhase;

// The catalog task the interface holds while its run, the driver's, goes on.
struct LightroomTask {
    Kind kind = Kind::Inspect;
};

inline constexpr std::chrono::seconds kWaitLimit{600};

// The two commands (see the header comment); the answer or the error text.
base::expected<json::Value, std::string> command(shell::VelmoraApp& app, std::string_view name,
                                                 const json::Value& params);
// Nothing, or why no catalog task may start now.
std::optional<std::string> busy(shell::VelmoraApp& app);
// Steps the task's run and runs `tick` until the task ends or `limit` passed: the task's result.
base::expected<json::Value, std::string> wait_for(shell::VelmoraApp& app, std::chrono::milliseconds limit);

// When the driver has stepped the task's run to its end, ends the task. Once per frame, after the
// driver's step.
void tick(shell::VelmoraApp& app);
// Ends the task with `result`: kept as the last result, the task removed, the message as a toast.
void terminal(shell::VelmoraApp& app, Kind kind, json::Value result);
// The progress window, drawn while a task exists.
void progress(shell::VelmoraApp& app);

// The toast of an ended task, in the current language.
std::string message(Kind kind, const json::Value& result);

}  // namespace vm::ui::dialogs::lightroom

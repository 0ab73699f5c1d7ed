#pragma once
// An import run in the interface: the task the application holds, which makes the engine's import run
// and hands it to the application's job driver (engine/jobs/driver.hpp), which starts it (its worker
// "vm-import" prepares the files batch by batch) and steps it each frame, committing at most four
// batches; the per-frame tick reads its counts and takes its ending: the end of the run (the run's one undo
// step in the interface language, the photos shown, the report toast). Everything runs on the UI thread.
//
//   dialogs::import::start_paths(app, {"/card/DCIM"});   // next frames: dialogs::import::tick(app)
//
// The worker's batches and the journal's writes wake the frame loop's logic without asking for a drawn
// frame: a batch is committed as soon as it arrives, batches that wait are committed four a step of the
// loop, and the window is drawn at most every kDrawGap meanwhile.

#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <chrono>
#include <cstdint>
#include <engine/commands/library/library_import.hpp>
#include <engine/import/options.hpp>
#include <engine/import/run.hpp>
#include <json/value.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::dialogs::import {

struct ImportDialog;

// Batches committed per frame at most, and the time after which a frame commits no further batch (a
// batch's journal write and disk sync run on the session's journal writer, not in the frame): a frame
// steps the run once.
using engine::import::kBatchesPerStep;
using engine::import::kCommitBudget;
// The least time between two drawn frames while a run adds photos: its progress and the photos it adds
// are drawn ten times a second, and the cores the drawing would take go to the worker and the commits.
// Input is drawn at once.
inline constexpr std::chrono::milliseconds kDrawGap{100};

struct ImportTask {
    std::optional<catalog::PhotoId> first_photo;
    std::vector<std::string> paths;
    std::vector<catalog::PhotoId> existing;
    engine::cmd::library::ImportAsk ask;  // what the import is asked for, without its paths
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    std::uint64_t committed = 0;  // files of the batches committed to the library (the progress shown)
    std::uint64_t imported = 0;
    std::uint64_t restored = 0;
    std::uint64_t duplicates = 0;
    std::uint64_t failed = 0;
    std::uint64_t moved = 0;
    std::uint64_t kept = 0;
    bool browse = false;
    bool started = false;  // its run was handed to the application's job driver, which steps it
    bool cancelled = false;
    bool auto_import = false;

    // A task for `paths` as `ask` asks; its run's commits make one undo step of their own.
    static ImportTask make(std::vector<std::string> paths, engine::cmd::library::ImportAsk ask);
    // {"cancelled", "done", "imported", "total"}.
    json::Value status() const;
};

// Starts an import of the dialog's chosen files with its options: {"importing": n}.
base::expected<json::Value, std::string> start(shell::VelmoraApp& app, const ImportDialog& dialog);
// Starts an import that adds the files and folders in place: {"importing": n}.
base::expected<json::Value, std::string> start_paths(shell::VelmoraApp& app, std::vector<std::string> paths);
// Starts the run of a waiting task, commits what the worker prepared and ends a finished run.
void tick(shell::VelmoraApp& app);
// kDrawGap while a task adds photos to the library (not a browsed folder's); none otherwise (a browse's
// batches waiting are committed four a drawn frame).
std::optional<std::chrono::milliseconds> draw_gap(const shell::VelmoraApp& app);
// Cancels the running task (its batches sent so far are still committed).
void cancel(shell::VelmoraApp& app);
// The photos of `ids` the catalog holds in Recently Deleted, ascending, each once.
std::vector<catalog::PhotoId> deleted_of(shell::VelmoraApp& app, const std::vector<catalog::PhotoId>& ids);
// The progress window, drawn while a task exists.
void progress(shell::VelmoraApp& app);

// The texts of a run, in the current language: the progress window's line, the undo label, the report.
std::string progress_text(const ImportTask& task);
std::string undo_label(std::uint64_t imported, std::uint64_t restored);
std::string report_text(const ImportTask& task, std::size_t in_recently_deleted);

}  // namespace vm::ui::dialogs::import

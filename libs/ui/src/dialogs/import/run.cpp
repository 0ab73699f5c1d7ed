/*
 * Carries an import from the dialog's confirmation to its closing report. start() and
 * start_paths() merely leave an ImportTask in the app's long operations; tick(), called from the
 * frame loop, turns it into a run for the job driver, copies the run's counts back and reports
 * when the ending arrives. The progress window and its texts read that task, not the run. cancel()
 * marks the task and tells a started run to stop, but the task stays until tick() has collected
 * the ending.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <base/log.hpp>
#include <base/utf8.hpp>
#include <engine/commands/library/library.hpp>
#include <engine/commands/library/library_import.hpp>
#include <engine/import/run.hpp>
#include <engine/jobs/driver.hpp>
#include <engine/session/session.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/frame.hpp>
#include <ui/dialogs/import/body.hpp>
#include <ui/dialogs/import/dialog_state.hpp>
#include <ui/dialogs/import/run.hpp>
#include <ui/dialogs/long_ops.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/progress_window.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/shell/toast.hpp>

#include "words.hpp"

namespace vm::ui::dialogs::import {
namespace {

using base::log::Level;
using engine::import::ImportRun;
using words::plural;

constexpr std::string_view kLogTarget = "velmora_ui::import";
constexpr std::string_view kImportRunning = "an import is running";
constexpr auto kTickDelay = std::chrono::milliseconds(100);
constexpr float kWindowWidth = 340.0f;
constexpr float kWindowHeight = 80.0f;
constexpr float kWindowRaise = 80.0f;
constexpr float kBarWidth = 320.0f;

// The log gets the message in English wording, the toast a translated frame around the same
// message.
void toast_failure(shell::VelmoraApp& app, const std::string& message) {
    base::log::record(Level::Warn, kLogTarget, "import: {}", message);
    app.toast_for(kit::i18n::format("Import failed: {}", message), shell::kConfirmToastSeconds);
}

// The undo step's words in the interface's language.
engine::import::UndoWords undo_words() {
    const engine::import::UndoWords& english = engine::import::kEnglishUndoWords;
    return {kit::i18n::tr(english.restore), kit::i18n::tr(english.add_restore), kit::i18n::tr(english.add)};
}

// Has the engine check what the task asks for, makes its run and hands it to the driver, which starts its
// worker and steps it; false (toasted) when that fails.
bool start_run(shell::VelmoraApp& app, ImportTask& task) {
    engine::Session& session = app.session();
    // A copy is given away and the task keeps its own, because the report still reads the mode
    // from it.
    engine::cmd::library::ImportAsk ask = task.ask;
    ask.paths = task.paths;
    auto request = engine::cmd::library::import_request(session, std::move(ask));
    if (!request) {
        toast_failure(app, request.error().to_string());
        return false;
    }
    // The run's end makes its undo step in the interface's language; the dialog shows its photos itself.
    auto run = ImportRun::make(session, std::move(*request),
                               {.batches = engine::import::RunShape::Batches::PerSlice,
                                .selecting = engine::import::RunShape::Selecting::AsItIs,
                                .undo_words = undo_words});
    // A task cancelled before its run started stops before its first batch.
    if (task.cancelled) run.cancel();
    if (task.auto_import) run.keep_selection(session.selection());
    auto started = app.jobs().start_job(session, std::move(run), app.logic_waker());
    if (!started) {
        toast_failure(app, started.error());
        return false;
    }
    // The run has its own copy of the paths, and `total` already holds their number.
    task.paths.clear();
    task.started = true;
    return true;
}

// What the run brought, as the report shows it.
void copy_tally(ImportTask& task, const engine::import::RunTally& tally) {
    task.imported = tally.imported;
    task.restored = tally.restored;
    task.duplicates = tally.duplicates;
    task.failed = tally.failed;
    task.moved = tally.moved;
    task.kept = tally.kept;
    task.existing = tally.existing;
    task.first_photo = tally.first_photo;
}

// The run's counts, as the progress window and the report show them.
void copy_progress(ImportTask& task, const ImportRun& run) {
    copy_tally(task, run.tally());
    task.committed = run.committed();
    const engine::jobs::Progress progress = run.progress();
    // The total starts as the number of chosen paths and can grow but not shrink: with 10 paths
    // and a run that reports 0 so far, the window goes on showing 10.
    task.total = std::max(task.total, progress.total);
    task.done = progress.done;
}

// The files the progress window counts: those the library holds by now, not the ones the worker has
// only prepared.
std::uint64_t shown_count(const ImportTask& task) {
    // Capped, so 12 committed of a total of 10 reads "10 of 10" and the bar does not pass its end.
    return std::min(task.committed, task.total);
}

// Shows the library photos a run that brought nothing new matched; false when it shows none.
bool show_existing(shell::VelmoraApp& app, const ImportTask& task) {
    const auto deleted = deleted_of(app, task.existing);
    // Photos in Recently Deleted take precedence: if one of four matches is there, that one is
    // shown and the other three are not, since a single source is opened.
    std::vector<catalog::PhotoId> photos = deleted.empty() ? task.existing : deleted;
    std::sort(photos.begin(), photos.end());
    photos.erase(std::unique(photos.begin(), photos.end()), photos.end());
    // Ids the catalog no longer knows are dropped, so the count in the toast matches the photos
    // that can be selected.
    std::erase_if(photos, [&](catalog::PhotoId id) { return app.session().catalog().photo(id) == nullptr; });
    if (photos.empty()) return false;
    using Kind = engine::LibrarySource::Kind;
    const engine::cmd::library::SourceChoice source{.kind =
                                                        deleted.empty() ? Kind::All : Kind::RecentlyDeleted};
    // The source is switched before selecting, so the selection is made in the view that holds the
    // photos. If the switch fails, the caller falls back to the ordinary report.
    if (!app.answer("library.source", engine::cmd::library::show_source(app.session(), source))) return false;
    (void)app.answer("library.select", engine::cmd::library::select(app.session(), {.ids = photos}));
    app.state().leftPanel = true;
    const std::uint64_t n = photos.size();
    std::string text;
    if (!deleted.empty())
        text = kit::i18n::format(
            "Already in the library, in Recently Deleted: {} photo{} selected · right-click ▸ Restore, or "
            "Delete Permanently to import afresh",
            n, plural(n));
    else
        text = kit::i18n::format("Already in the library: {} photo{} selected in All Photos", n, plural(n));
    app.toast_for(std::move(text), shell::kErrorToastSeconds);
    return true;
}

// Chooses how loudly to finish. An automatic import speaks up when it added something, a browsed
// folder when files could not be read, and an import by the user selects its first photo and gives
// the full report.
void end_run(shell::VelmoraApp& app, const ImportTask& task) {
    if (task.auto_import) {
        if (task.imported > 0)
            app.toast_for(
                kit::i18n::format("Auto Import: added {} photo{}", task.imported, plural(task.imported)),
                shell::kConfirmToastSeconds);
        return;
    }
    if (task.browse) {
        if (task.failed > 0)
            app.toast_for(kit::i18n::format("{} photo{} not readable", task.failed, plural(task.failed)),
                          shell::kConfirmToastSeconds);
        return;
    }
    if (task.first_photo) {
        (void)app.answer("library.select",
                         engine::cmd::library::select(app.session(), {.ids = {*task.first_photo}}));
    }
    // show_existing() changes the view and the selection, so it comes last in the condition and
    // runs when nothing was imported, restored, failed or cancelled.
    if (task.imported == 0 && task.restored == 0 && task.failed == 0 && !task.cancelled &&
        show_existing(app, task))
        return;
    app.toast_for(report_text(task, deleted_of(app, task.existing).size()), shell::kConfirmToastSeconds);
}

}  // namespace

ImportTask ImportTask::make(std::vector<std::string> paths, engine::cmd::library::ImportAsk ask) {
    ImportTask task;
    // Counted before the paths are moved, so the progress window has a total before the run
    // exists.
    task.total = paths.size();
    task.paths = std::move(paths);
    task.ask = std::move(ask);
    return task;
}

// A snapshot for callers outside the interface. `done` is the run's own progress, which can be
// ahead of the committed count in the window.
json::Value ImportTask::status() const {
    json::Value v = json::Value::object();
    v.set("cancelled", cancelled);
    v.set("done", done);
    v.set("imported", imported);
    v.set("total", total);
    return v;
}

// Checks the choices, makes the album if one is asked for, and leaves a task; no file is read
// here. The answer holds the number of photos handed over, not of those imported.
base::expected<json::Value, std::string> start(shell::VelmoraApp& app, const ImportDialog& dialog) {
    auto paths = dialog.selected_paths();
    if (paths.empty()) return base::unexpected(std::string("no photos selected"));
    // One import at a time, so that each is its own undo step: the control channel's may be running.
    if (app.jobs().import_running()) return base::unexpected(std::string(kImportRunning));
    // The organisation is checked before an album is made, so that a refusal leaves no album behind.
    const OrganizeParam organize = dialog.transfer ? dialog.organize_param() : OrganizeParam{};
    if (organize.error) return base::unexpected(*organize.error);
    std::optional<catalog::AlbumId> album = dialog.album;
    // An existing album wins over a typed name; a blank name means no album.
    if (!album) {
        const std::string_view name = base::trim(dialog.new_album);
        if (!name.empty()) {
            auto made = engine::cmd::library::create_album(app.session(), {.name = std::string(name)});
            if (!made) return base::unexpected(made.error().to_string());
            album = *made;
        }
    }
    using engine::import::ImportMode;
    using engine::import::OnDeleted;
    engine::cmd::library::ImportAsk ask;
    ask.mode = !dialog.transfer        ? ImportMode::Add
               : dialog.move_originals ? ImportMode::Move
                                       : ImportMode::Copy;
    ask.keywords = dialog.keywords();
    ask.on_deleted = dialog.on_deleted == "restore" ? OnDeleted::Restore
                     : dialog.on_deleted == "fresh" ? OnDeleted::Fresh
                                                    : OnDeleted::Skip;
    ask.album = album;
    ask.preset = dialog.preset;
    ask.metadata_preset = dialog.metadata_preset;
    // Destination, folders, renaming and DNG conversion apply to files that are copied or moved.
    // Blank texts are not passed on, so the engine sees them as not given.
    if (dialog.transfer) {
        if (const auto dest = base::trim(dialog.destination); !dest.empty())
            ask.destination = std::string(dest);
        ask.organize = organize.value;
        if (const auto rename = base::trim(dialog.rename_template); !rename.empty())
            ask.rename = std::string(rename);
        // Conversion is for copies: with moving chosen, a tick left in the box has no effect.
        ask.dng = dialog.convert_dng && !dialog.move_originals;
    }
    // Taken before the paths are moved into the task.
    const std::uint64_t n = paths.size();
    long_ops(app).import = ImportTask::make(std::move(paths), std::move(ask));
    app.renderer().forget_imports();
    json::Value out = json::Value::object();
    out.set("importing", n);
    return out;
}

// Starts an import without the dialog, with the default options. Waiting tasks count as running
// too, and so does a scan for the dialog; a scan that browses a folder does not stand in the way.
base::expected<json::Value, std::string> start_paths(shell::VelmoraApp& app, std::vector<std::string> paths) {
    LongOps& ops = long_ops(app);
    if (ops.import || (ops.scan && !ops.scan->browse) || app.jobs().import_running())
        return base::unexpected(std::string(kImportRunning));
    const std::uint64_t n = paths.size();
    ops.import = ImportTask::make(std::move(paths), {});
    json::Value out = json::Value::object();
    out.set("importing", n);
    return out;
}

void tick(shell::VelmoraApp& app) {
    LongOps& ops = long_ops(app);
    // The thumbnails behind the progress window take what the run leaves (a browsed folder's cells are
    // the picture the user waits for, and are not held).
    app.renderer().hold_for_import(ops.import && !ops.import->browse);
    if (!ops.import) return;
    engine::jobs::Driver& driver = app.jobs();
    // Asks for another tick within 100 ms, so the import goes on and its counts move without any
    // input from the user.
    app.waker()->request_after(kTickDelay);
    if (!ops.import->started) {
        if (!start_run(app, *ops.import)) {
            ops.import.reset();
            return;
        }
        // The driver steps the run from the next frame on, which comes at once.
        app.waker()->wake();
        return;
    }
    // The ending is asked for before the job, because a started task with neither is treated as an
    // error further down.
    if (auto ending = driver.take_ending<engine::import::ImportRun>()) {
        // The task is taken out first, so the app has no import any more while end_run() runs its
        // commands and toasts.
        ImportTask task = std::move(*ops.import);
        ops.import.reset();
        // The last progress copied may be older than the end, so the report takes its counts from
        // the ending.
        copy_tally(task, ending->tally);
        end_run(app, task);
        return;
    }
    const ImportRun* run = driver.job<engine::import::ImportRun>();
    if (run == nullptr) {
        // Nothing else ends the driver's import of the interface; a task without it is dropped.
        base::log::record(Level::Error, kLogTarget, "import: the run ended without its ending");
        ops.import.reset();
        return;
    }
    // Batches left waiting get the next step of the frame loop at once: a browsed folder's with a drawn
    // frame (its cells are the picture the user waits for), the others without one, drawn every kDrawGap.
    if (run->batches_waiting()) {
        if (ops.import->browse)
            app.waker()->request();
        else
            app.waker()->wake();
    }
    copy_progress(*ops.import, *run);
}

// No gap is given without an import or while browsing; other imports answer the gap to keep
// between drawn frames.
std::optional<std::chrono::milliseconds> draw_gap(const shell::VelmoraApp& app) {
    const auto& task = long_ops(app).import;
    if (!task || task->browse) return std::nullopt;
    return kDrawGap;
}

void cancel(shell::VelmoraApp& app) {
    auto& task = long_ops(app).import;
    if (!task) return;
    // The mark disables the button, changes the window's text and, if no run exists yet, makes
    // start_run() cancel it before handing it over.
    task->cancelled = true;
    if (!task->started) return;
    if (ImportRun* run = app.jobs().job<engine::import::ImportRun>()) run->cancel();
}

// Returns the ids whose photo is in the catalog and marked deleted, sorted and without repeats:
// {7, 3, 7} gives {3, 7} when both are. Callers can therefore use its size as a number of photos.
std::vector<catalog::PhotoId> deleted_of(shell::VelmoraApp& app, const std::vector<catalog::PhotoId>& ids) {
    std::vector<catalog::PhotoId> out;
    for (const auto id : ids) {
        const auto photo = app.session().catalog().photo(id);
        if (photo && photo->deleted) out.push_back(id);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void progress(shell::VelmoraApp& app) {
    const auto& task = long_ops(app).import;
    if (!task) return;
    const bool clicked =
        kit::widgets::task_card({.title = fmt::format("{}###vm-importing", kit::i18n::tr("Importing")),
                                 .width = kWindowWidth,
                                 .height = kWindowHeight,
                                 .raise = kWindowRaise,
                                 .bar_width = kBarWidth,
                                 .text = progress_text(*task),
                                 .text_colour = kit::Tokens::get().text_strong.packed(),
                                 .fraction = static_cast<float>(shown_count(*task)) /
                                             static_cast<float>(std::max<std::uint64_t>(task->total, 1)),
                                 .cancel_id = "importCancel",
                                 .cancel_enabled = !task->cancelled});
    if (clicked) cancel(app);
}

std::string progress_text(const ImportTask& task) {
    // Shown until the ending is collected, since a cancelled run still has to come to its stop.
    if (task.cancelled) return std::string(kit::i18n::tr("Stopping…"));
    const std::uint64_t done = shown_count(task);
    if (task.browse) return kit::i18n::format("Reading photos… {} of {}", done, task.total);
    return kit::i18n::format("Adding photos… {} of {}", done, task.total);
}

std::string undo_label(std::uint64_t imported, std::uint64_t restored) {
    return engine::import::undo_label(imported, restored, undo_words());
}

// Joins the parts in a fixed order and leaves out those with a zero count, except the imported
// count and, for a move, the moved one. A cancelled import still names the photos added before it
// stopped.
std::string report_text(const ImportTask& task, std::size_t in_recently_deleted) {
    const std::uint64_t n = task.imported;
    std::string text = task.cancelled ? kit::i18n::format("Import cancelled · {} photo{} added", n, plural(n))
                                      : kit::i18n::format("Imported {} photo{}", n, plural(n));
    if (task.restored > 0) text += kit::i18n::format(" · {} restored from Recently Deleted", task.restored);
    if (task.ask.mode == engine::import::ImportMode::Move) {
        text += kit::i18n::format(" · {} moved", task.moved);
        if (task.kept > 0)
            text += kit::i18n::format(" · {} original{} left at the source", task.kept, plural(task.kept));
    }
    if (task.duplicates > 0) {
        text += kit::i18n::format(" · {} duplicate{} skipped", task.duplicates, plural(task.duplicates));
        // Stands inside the duplicates part because it says how many of the matched photos are in
        // Recently Deleted.
        if (in_recently_deleted > 0)
            text += kit::i18n::format(" ({} in Recently Deleted)", in_recently_deleted);
    }
    if (task.failed > 0) text += kit::i18n::format(" · {} not readable", task.failed);
    return text;
}

}  // namespace vm::ui::dialogs::import

namespace vm::ui {

std::string dialogs::import::Import::window_title() const {
    return "Import Photos";
}

void dialogs::import::Import::body(shell::VelmoraApp& app, dialogs::Flags&, const kit::Tokens&) {
    dialogs::import::body(app, get());
    // Read after the body is drawn, when the cursor stands below its last item.
    dialogs::import::note_dialog_bottom(ImGui::GetCursorScreenPos().y);
}

dialogs::ButtonRow dialogs::import::Import::buttons() const {
    // The label is made from the current state, so it can follow the choices in the dialog.
    return dialogs::ButtonRow::ok_cancel(dialogs::import::confirm_label(get()));
}

dialogs::Answer dialogs::import::Import::confirm(shell::VelmoraApp& app) const {
    // A refusal such as "no photos selected" is returned to the dialog frame as the answer, in
    // place of the count.
    return dialogs::import::start(app, get());
}

}  // namespace vm::ui

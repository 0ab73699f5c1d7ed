#pragma once
// An import run in the interface: the task the application holds, the worker "vm-import" that expands
// the sources and prepares them batch by batch, the per-frame tick that commits at most four batches
// through the session, and the end of the run (one undo step, the photos shown, the report toast).
// Everything but the worker runs on the UI thread.
//
//   import::start_paths(app, {"/card/DCIM"});   // next frames: import::tick(app)

#include <atomic>
#include <base/channel.hpp>
#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <chrono>
#include <cstdint>
#include <engine/import/options.hpp>
#include <engine/import/transfer.hpp>
#include <engine/view.hpp>
#include <json/value.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::ui {
class VelmoraApp;
}

namespace vm::ui::import {

struct ImportDialog;

// Batches committed per frame at most, and the time after which a frame commits no further batch (a
// batch's journal write and disk sync run on the session's journal writer, not in the frame).
inline constexpr std::size_t kBatchesPerFrame = 4;
inline constexpr std::chrono::milliseconds kCommitBudget{8};
// Seconds a report toast stays; the "already in the library" messages stay longer.
inline constexpr double kToastSeconds = 1.4;
inline constexpr double kExistingToastSeconds = 6.0;

// A started run. Destroying it raises the worker's stop flag.
struct ImportRun {
    std::optional<catalog::AlbumId> album;
    base::Receiver<engine::import::Prepared> receiver;
    engine::import::ImportOptions options;
    std::string imported_at;
    std::optional<std::string> album_name;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<std::atomic<std::uint64_t>> total_counter;
    std::shared_ptr<std::atomic<std::uint64_t>> done_counter;
    // A batch committed to the catalog whose changes are not all in the journal yet: it is counted only
    // once the journal's sequence number reaches `journal_end`.
    struct Unsaved {
        std::uint64_t journal_end = 0;
        std::uint64_t items = 0;
        json::Value report;
    };
    std::vector<Unsaved> unsaved;  // oldest first
    // The library the batches are written to, and the retry time of the last failed save the run saw.
    std::uint64_t library_gen = 0;
    std::optional<std::chrono::steady_clock::time_point> failure_seen;

    ImportRun(base::Receiver<engine::import::Prepared> rx, std::shared_ptr<std::atomic<bool>> stop_flag)
        : receiver(std::move(rx)), cancel(std::move(stop_flag)) {}
    ImportRun(ImportRun&&) noexcept = default;
    // The run replaced is stopped as if destroyed.
    ImportRun& operator=(ImportRun&& other) noexcept {
        if (this != &other) {
            stop();
            album = std::move(other.album);
            receiver = std::move(other.receiver);
            options = std::move(other.options);
            imported_at = std::move(other.imported_at);
            album_name = std::move(other.album_name);
            cancel = std::move(other.cancel);
            total_counter = std::move(other.total_counter);
            done_counter = std::move(other.done_counter);
            unsaved = std::move(other.unsaved);
            library_gen = other.library_gen;
            failure_seen = other.failure_seen;
        }
        return *this;
    }
    ~ImportRun() { stop(); }

  private:
    void stop() noexcept {
        if (cancel) cancel->store(true);
    }
};

struct ImportTask {
    std::optional<catalog::PhotoId> first_photo;
    std::optional<engine::Selection> saved_selection;
    std::optional<ImportRun> run;
    std::vector<std::string> paths;
    std::vector<catalog::PhotoId> existing;
    json::Value params = json::Value::object();  // the import parameters without "paths"
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    std::uint64_t committed = 0;  // files of the batches committed to the library (the progress shown)
    std::uint64_t imported = 0;
    std::uint64_t restored = 0;
    std::uint64_t duplicates = 0;
    std::uint64_t failed = 0;
    std::uint64_t moved = 0;
    std::uint64_t kept = 0;
    std::uint64_t undo_mark = 0;
    bool browse = false;
    bool cancelled = false;
    bool auto_import = false;

    // A task for `paths` with `params`, counting from the session's undo-stack length `undo_mark`.
    static ImportTask make(std::vector<std::string> paths, json::Value params, std::uint64_t undo_mark);
    // {"cancelled", "done", "imported", "total"}.
    json::Value status() const;
};

// Starts an import of the dialog's chosen files with its options: {"importing": n}.
base::expected<json::Value, std::string> start(VelmoraApp& app, const ImportDialog& dialog);
// Starts an import that adds the files and folders in place: {"importing": n}.
base::expected<json::Value, std::string> start_paths(VelmoraApp& app, std::vector<std::string> paths);
// Starts the run of a waiting task, commits what the worker prepared and ends a finished run.
void tick(VelmoraApp& app);
// Cancels the running task (its batches sent so far are still committed).
void cancel(VelmoraApp& app);
// The photos of `ids` the catalog holds in Recently Deleted, ascending, each once.
std::vector<catalog::PhotoId> deleted_of(VelmoraApp& app, const std::vector<catalog::PhotoId>& ids);
// The progress window, drawn while a task exists.
void progress(VelmoraApp& app);

// The texts of a run, in the current language: the progress window's line, the undo label, the report.
std::string progress_text(const ImportTask& task);
std::string undo_label(std::uint64_t imported, std::uint64_t restored);
std::string report_text(const ImportTask& task, std::size_t in_recently_deleted);

}  // namespace vm::ui::import

#pragma once
// One import run, as "library.import" and the import dialog both drive it: set up from the command's
// parameters, its files prepared either all at once on the calling thread or slice by slice on the
// worker "vm-import", each prepared batch committed through the session with its album, counted once
// the journal holds it, and ended in one undo step labelled by what came in. The run alone reads the
// journal's sequence numbers.
//
//   auto run = import::ImportRun::make(session, std::move(request));
//   // the command, on the session's thread:
//   auto out = run.run_here(session);
//   run.finish(session, undo_mark, import::kEnglishUndoWords, true);
//   // the dialog, frame after frame once `run.spawn(session, wake)` started the worker:
//   run.commit_next(session);  run.take_saved(session);  if (run.finished()) run.finish(…);
//   // the command with its files prepared on the worker, once `run.prepare_whole(session, wake)` started it:
//   if (run.whole_ready()) { auto out = run.commit_whole(session);  run.finish(…); }

#include <atomic>
#include <base/channel.hpp>
#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <chrono>
#include <cstdint>
#include <engine/command.hpp>
#include <engine/commands/library_import.hpp>
#include <engine/import/commit.hpp>
#include <engine/import/job.hpp>
#include <engine/import/transfer.hpp>
#include <engine/view.hpp>
#include <functional>
#include <json/value.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vm::engine {
class Session;
}

namespace vm::engine::import {

// What the committed batches of a run brought, from their reports.
struct RunTally {
    std::uint64_t imported = 0;
    std::uint64_t restored = 0;
    std::uint64_t duplicates = 0;
    std::uint64_t failed = 0;
    std::uint64_t moved = 0;
    std::uint64_t kept = 0;
    // The first photo of the first batch that brought any: its first new photo, else its first restored.
    std::optional<catalog::PhotoId> first_photo;
    // The library photos the duplicates matched, in report order.
    std::vector<catalog::PhotoId> existing;

    // Adds one batch's report (as `import_batch_done` gives it); its kept originals are logged.
    void take_in(const json::Value& report);
};

class ImportRun {
  public:
    // The outcome of one `commit_next`.
    enum class Step { Committed, Failed, Nothing, Finished };

    // A run of the request; nothing starts or changes yet.
    static ImportRun make(Session& session, cmd::library::ImportRequest request);

    ImportRun(ImportRun&&) noexcept;
    ImportRun& operator=(ImportRun&&) noexcept;
    // Raises the worker's stop flag; batches it still sends are rolled back.
    ~ImportRun();

    // The whole run on the calling thread, as one batch: prepared, committed and counted. The result is
    // the batch's report with its album; a failure of the pipeline or of the album is returned unchanged.
    CommandResult run_here(Session& session);

    // The same run with its files prepared on the worker "vm-import" instead of the calling thread: sets
    // up the job and starts the worker over the request's paths; `wake` is called (from any thread) once
    // the prepared files wait. The job's refusal, or a thread that cannot start, is the error.
    Expected<void> prepare_whole(Session& session, std::function<void()> wake);
    // Whether the worker is done: its prepared files wait (or the fault that stopped it).
    bool whole_ready();
    // Once `whole_ready`: the result `run_here` would have given, the prepared files committed as one
    // batch. When the catalog changed meanwhile, files it has come to hold count as duplicates first; a
    // library closed or replaced meanwhile takes nothing (what a move placed is taken back).
    CommandResult commit_whole(Session& session);
    // The result of a command that committed the whole run and left its save to the journal writer
    // (`persist_later`), kept until the journal holds the changes: `saved_result` gives it then, or the
    // save's failure as the command's error when the append failed meanwhile; none while it is written.
    void hold_until_saved(Session& session, CommandResult result);
    std::optional<CommandResult> saved_result(Session& session);

    // Sets up the job and starts the worker over the request's paths; `wake` is called (from any
    // thread) when a batch waits or a journal append of the run ends. The job's refusal or a thread that
    // cannot start is the plain message.
    base::expected<void, std::string> spawn(Session& session, std::function<void()> wake);
    // Commits the oldest batch the worker sent, if one waits: Committed, Failed (its files counted as
    // failed), Nothing (none waits yet) or Finished (the worker is done and nothing is left to commit).
    Step commit_next(Session& session);
    // Counts the committed batches whose changes the journal holds. When a save failed since the last
    // look, the batches not on disk count as failed, as a batch does whose save fails within its step.
    void take_saved(Session& session);
    // The worker is done, every batch committed and counted.
    bool finished() const;

    // After each batch the selection goes back to `selection` (the album step selects the batch's
    // first photo): an automatic import leaves the selection as it was.
    void keep_selection(Selection selection) { kept_selection_ = std::move(selection); }

    // Stops the worker after its current slice; what it sent so far is still committed.
    void cancel();
    bool cancelled() const;

    // The ending: the undo steps pushed since `undo_mark` become one step labelled in `words`; with
    // `select`, the run's first photo becomes the only selected one.
    void finish(Session& session, std::size_t undo_mark, const UndoWords& words, bool select) const;

    const RunTally& tally() const { return tally_; }
    // Files found so far and files dealt with by the worker; files of the committed batches.
    std::uint64_t total() const;
    std::uint64_t done() const;
    // The worker's count of files dealt with, readable after the run has moved.
    std::shared_ptr<const std::atomic<std::uint64_t>> done_counter() const { return done_; }
    std::uint64_t committed() const { return committed_; }
    const cmd::library::ImportRequest& request() const { return request_; }

  private:
    // A batch committed to the catalog whose changes are not all in the journal yet: it is counted only
    // once the journal's sequence number reaches `journal_end`.
    struct Unsaved {
        std::uint64_t journal_end = 0;
        std::uint64_t items = 0;
        json::Value report;
    };

    // What the worker of `prepare_whole` sends once: the job back (its probes return to the session)
    // with the files prepared, or the fault that stopped it.
    struct Whole {
        ImportJob job;
        Prepared prepared;
    };
    using WholeOutcome = base::expected<Whole, std::string>;

    ImportRun() = default;
    CommandResult commit_batch(Session& session, Prepared batch);
    CommandResult commit_report(Session& session, Expected<ImportReport> report);

    cmd::library::ImportRequest request_;
    std::string imported_at_;
    std::optional<base::Receiver<Prepared>> receiver_;
    std::optional<base::Receiver<WholeOutcome>> whole_;
    std::optional<WholeOutcome> arrived_;  // what the worker of `prepare_whole` sent
    std::optional<CommandResult> held_;    // the result `hold_until_saved` keeps
    std::uint64_t held_end_ = 0;           // the journal's sequence number once it holds that commit
    std::uint64_t revision_ = 0;           // the catalog's when `prepare_whole` started
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> total_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::uint64_t>> done_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::function<void()> wake_;
    std::vector<Unsaved> unsaved_;  // oldest first
    // The library the batches are written to, and the retry time of the last failed save the run saw.
    std::uint64_t library_gen_ = 0;
    std::optional<std::chrono::steady_clock::time_point> failure_seen_;
    std::uint64_t committed_ = 0;
    bool worker_done_ = false;
    std::optional<Selection> kept_selection_;
    RunTally tally_;
};

}  // namespace vm::engine::import

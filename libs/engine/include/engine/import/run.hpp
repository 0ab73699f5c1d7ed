#pragma once
// One import run, as "library.import", the control channel's later answer of it and the import dialog
// all drive it: set up from the command's parameters, its files prepared on the worker "vm-import"
// (or, for the command, on the calling thread), each prepared batch committed through the session with
// its album, counted once the journal holds it, and ended in one undo step labelled by what came in,
// the run's first photo then selected when its shape asks for it. The run alone reads the journal's
// sequence numbers.
//
//   auto run = import::ImportRun::make(session, std::move(request), shape);
//   // the command, on the session's thread:
//   auto out = run.run_on_this_thread(session);
//   // on the worker, stepped frame after frame (the job contract, engine/jobs/job.hpp):
//   run.start(session, wake);  …  if (auto ending = run.step(session)) …
#include <atomic>
#include <base/channel.hpp>
#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <chrono>
#include <cstdint>
#include <engine/commands/command.hpp>
#include <engine/commands/library/library_import.hpp>
#include <engine/import/commit.hpp>
#include <engine/import/job.hpp>
#include <engine/import/transfer.hpp>
#include <engine/jobs/job.hpp>
#include <engine/view/view.hpp>
#include <functional>
#include <json/value.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// How a run's files come in and how its end reads.
struct RunShape {
    enum class Batches : std::uint8_t {
        One,       // every file prepared before one commit: the command's reply is the run's
        PerSlice,  // each slice committed as the worker sends it, a frame's share at a time
    };
    enum class Selecting : std::uint8_t {
        FirstPhoto,  // the run's first photo becomes the only selected one at its end
        AsItIs,      // the end leaves the selection to the caller
    };
    Batches batches = Batches::One;
    Selecting selecting = Selecting::FirstPhoto;
    // The words of the run's undo step, read when the run ends.
    UndoWords (*undo_words)() = [] { return kEnglishUndoWords; };
};

// Batches a step of a run committed per slice commits at most, and the time after which a step commits
// no further batch (a batch's journal write and disk sync run on the session's journal writer).
inline constexpr std::size_t kBatchesPerStep = 4;
inline constexpr std::chrono::milliseconds kCommitBudget{8};

// How a run ended.
struct ImportEnding {
    // One batch: the command's reply (the batch's report with its album), or the error that stopped it,
    // or the failure to save it. Per slice: an empty object.
    CommandResult reply;
    RunTally tally;
};

class ImportRun final : public jobs::Job<ImportEnding> {
  public:
    // A run of the request; nothing starts or changes yet. The undo steps pushed from now on (a run of
    // one batch: from its commit on) become the run's step.
    static ImportRun make(Session& session, cmd::library::ImportRequest request, RunShape shape = {});

    ImportRun(ImportRun&&) noexcept;
    ImportRun& operator=(ImportRun&&) noexcept;
    // Raises the worker's stop flag; batches it still sends are rolled back.
    ~ImportRun() override;

    // The whole run on the calling thread as one batch, prepared, committed, counted and ended: the
    // batch's report with its album; a failure of the pipeline or of the album is returned unchanged.
    CommandResult run_on_this_thread(Session& session);

    // A run of one batch commits it recorded in the command journal as `command` run with `params` (none:
    // not recorded); its save goes to the journal writer, and its ending comes once the journal holds it.
    void journal_as(std::string_view command, std::optional<json::Value> params);
    // After each batch the selection goes back to `selection` (the album step selects the batch's first
    // photo): an automatic import leaves the selection as it was.
    void keep_selection(Selection selection) { kept_selection_ = std::move(selection); }

    // Sets up the job and starts the worker over the request's paths. The job's refusal, or a thread that
    // cannot start, is the text.
    base::expected<void, std::string> start(Session& session, std::function<void()> wake) override;
    // One batch: once its files are prepared, commits them as the command commits them, then hands over
    // the reply once saved. When the catalog changed meanwhile, files it has come to hold count as
    // duplicates first; a library closed or replaced meanwhile takes nothing (what a move placed is
    // taken back). Per slice: commits the batches that wait (kBatchesPerStep, kCommitBudget), counts
    // those the journal holds (a failed save counts the batches not on disk as failed) and ends the run
    // once the worker is done and every batch counted.
    std::optional<ImportEnding> step(Session& session) override;
    // Files dealt with by the worker of those found so far.
    jobs::Progress progress() const override;
    // Stops the worker after its current slice; what it sent so far is still committed.
    void cancel() override { counters_.cancel(); }
    bool cancelled() const override { return counters_.cancelled(); }

    // A run of one batch: its files are prepared (or the fault that stopped the worker has come), so that
    // the next step commits them.
    bool all_prepared();
    // A run per slice: the last step left batches waiting, which the next step takes.
    bool batches_waiting() const { return batches_waiting_; }

    const RunTally& tally() const { return tally_; }
    // Files of the committed batches.
    std::uint64_t committed() const { return committed_; }
    // The worker's count of files dealt with, readable after the run has moved.
    std::shared_ptr<const std::atomic<std::uint64_t>> done_counter() const { return counters_.done_count(); }

  private:
    // The outcome of one `commit_next`.
    enum class Batch { Committed, Failed, Nothing, Finished };

    // A batch committed to the catalog whose changes are not all in the journal yet: it is counted only
    // once the journal's sequence number reaches `journal_end`.
    struct Unsaved {
        std::uint64_t journal_end = 0;
        std::uint64_t items = 0;
        json::Value report;
    };

    // What the worker of a run of one batch sends once: the job back (its probes return to the session)
    // with the files prepared, or the fault that stopped it.
    struct Whole {
        ImportJob job;
        Prepared prepared;
    };
    using WholeOutcome = base::expected<Whole, std::string>;

    ImportRun() = default;
    base::expected<void, std::string> start_per_slice(Session& session);
    base::expected<void, std::string> start_one_batch(Session& session);
    std::optional<ImportEnding> step_per_slice(Session& session);
    std::optional<ImportEnding> step_one_batch(Session& session);
    // The prepared files of a run of one batch committed as one batch.
    CommandResult commit_all_prepared(Session& session);
    // Keeps the reply of the committed batch until the journal holds it; `saved_reply` gives it then, or
    // the save's failure as the command's error when the append failed meanwhile.
    void hold_until_saved(Session& session, CommandResult reply);
    std::optional<CommandResult> saved_reply(Session& session);
    Batch commit_next(Session& session);
    void count_saved(Session& session);
    CommandResult commit_batch(Session& session, Prepared batch);
    CommandResult commit_report(Session& session, Expected<ImportReport> report);
    // The run's undo step (its commits went into it) is labelled by what came in and closed; the first
    // photo is selected as the shape says.
    void end_in_one_undo_step(Session& session) const;

    cmd::library::ImportRequest request_;
    RunShape shape_;
    std::string command_ = "library.import";
    std::optional<json::Value> journal_;
    std::uint64_t job_ = 0;  // the session's job whose undo step the run's commits go into
    std::string imported_at_;
    jobs::Counters counters_;
    std::optional<base::Receiver<Prepared>> receiver_;
    std::optional<base::Receiver<WholeOutcome>> whole_;
    std::optional<WholeOutcome> arrived_;  // what the worker of a run of one batch sent
    std::optional<CommandResult> held_;    // the reply `hold_until_saved` keeps
    std::uint64_t held_end_ = 0;           // the journal's sequence number once it holds that commit
    std::uint64_t revision_ = 0;           // the catalog's when the worker of one batch started
    std::function<void()> wake_;
    std::vector<Unsaved> unsaved_;  // oldest first
    // The library the batches are written to, and the retry time of the last failed save the run saw.
    std::uint64_t library_gen_ = 0;
    std::optional<std::chrono::steady_clock::time_point> failure_seen_;
    std::uint64_t committed_ = 0;
    bool started_ = false;
    bool whole_committed_ = false;
    bool worker_done_ = false;
    bool batches_waiting_ = false;
    std::optional<Selection> kept_selection_;
    RunTally tally_;
};

}  // namespace vm::engine::import

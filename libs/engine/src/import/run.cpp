#include <fmt/format.h>

#include <algorithm>
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <catalog/journal.hpp>
#include <engine/import/job.hpp>
#include <engine/import/one_call.hpp>
#include <engine/import/options.hpp>
#include <engine/import/pipeline.hpp>
#include <engine/import/run.hpp>
#include <engine/session/guard.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <engine/store/journal_writer.hpp>
#include <filesystem>
#include <system_error>
#include <thread>

#include "messages.hpp"
#include "session/change_queue.hpp"
#include "session/open_library.hpp"
#include "session/work_state.hpp"

namespace vm::engine::import {
namespace {

constexpr std::string_view kImportThread = "vm-import";
constexpr std::string_view kNoFiles = "the import ended before its files were prepared";
constexpr std::string_view kLibraryGone = "the library was closed while the import prepared its files";

using base::log::Level;

std::uint64_t array_length(const json::Value& report, std::string_view key) {
    const json::Value* v = report.find(key);
    return v != nullptr && v->is_array() ? v->as_array().size() : 0;
}

std::optional<std::uint64_t> whole_of(const json::Value* v) {
    if (v == nullptr || v->kind() != json::Kind::U64) return std::nullopt;
    return v->as_u64();
}

std::string text_or_empty(const json::Value& entry, std::string_view key) {
    const json::Value* v = entry.find(key);
    return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// The journal's sequence number once every change applied so far is written, and the one up to which
// changes are written now (an append still running on the journal writer not counted).
std::uint64_t journal_queued_end(const Session& s) {
    const auto* library = OpenLibrary{s}.record();
    if (!library || !library->journal) return 0;
    const auto* writer = OpenLibrary{s}.journal_writer();
    const std::uint64_t end = writer && writer->busy() ? writer->to_seq() : library->journal->seq();
    return end + ChangeQueue{s}.size();
}

std::uint64_t journal_written_end(const Session& s) {
    const auto* library = OpenLibrary{s}.record();
    if (!library || !library->journal) return 0;
    const auto* writer = OpenLibrary{s}.journal_writer();
    return writer && writer->busy() ? writer->from_seq() : library->journal->seq();
}

// The worker: expands the sources, then prepares and sends one batch per slice until done or stopped.
// The slices go through a pipeline, so that the copies of the next slice run while a slice's slowest
// copy finishes; each batch is sent as soon as its own copies are done, in order. The sender and the
// pipeline are gone before the last wake, also when a fault ends the worker (see ImportRun::start_per_slice).
void work(ImportJob job, std::vector<std::string> paths, base::Sender<Prepared> sender,
          std::shared_ptr<std::atomic<bool>> cancel, const std::function<void()>& wake) {
    {
        const base::Sender<Prepared> tx = std::move(sender);
        const std::vector<std::filesystem::path> sources(paths.begin(), paths.end());
        const auto expanded = ImportJob::expand(job, sources);
        const std::uint64_t size = batch_size();
        const auto& files = expanded.files;
        // Slices the pipeline still holds when the receiving end is gone are rolled back with it.
        PreparePipeline pipe(job, *cancel);
        bool open = true;
        // Sends the slices that are ready; with `behind`, waits for each while a later one is queued.
        const auto send_ready = [&](std::size_t behind) {
            while (open && pipe.size() > 0) {
                auto batch = pipe.take(pipe.size() > behind);
                if (!batch) return;
                auto sent = tx.send(std::move(*batch));
                if (!sent) {
                    Prepared::rollback(sent.error());
                    open = false;
                    return;
                }
                wake();
            }
        };
        for (std::size_t at = 0; at < files.size() && open; at += size) {
            if (cancel->load(std::memory_order_relaxed)) break;
            const std::size_t end = std::min<std::size_t>(files.size(), at + size);
            const std::vector<std::filesystem::path> slice(files.begin() + static_cast<std::ptrdiff_t>(at),
                                                           files.begin() + static_cast<std::ptrdiff_t>(end));
            auto added = guard::run("import", [&] {
                pipe.add(slice);
                return true;
            });
            if (!added) break;  // the guard logged it; the slices before it still go out
            send_ready(1);
        }
        send_ready(0);
    }
    wake();
}

// The worker of a run prepared whole: expands the sources and prepares every file as one batch, then
// sends the job back with it. A batch nobody receives is rolled back.
template <class Outcome>
void work_whole(ImportJob job, const std::vector<std::string>& paths, const base::Sender<Outcome>& tx,
                const std::atomic<bool>& cancel) {
    const std::vector<std::filesystem::path> sources(paths.begin(), paths.end());
    const auto expanded = ImportJob::expand(job, sources);
    auto prepared = ImportJob::prepare_files(job, expanded.files, cancel);
    auto sent = tx.send(typename Outcome::value_type{std::move(job), std::move(prepared)});
    if (!sent && sent.error()) Prepared::rollback(sent.error()->prepared);
}

}  // namespace

void RunTally::take_in(const json::Value& report) {
    imported += array_length(report, "imported");
    restored += array_length(report, "restored");
    duplicates += array_length(report, "duplicates");
    failed += array_length(report, "failed");
    moved += array_length(report, "moved");
    kept += array_length(report, "kept");
    if (const json::Value* dups = report.find("duplicates"); dups != nullptr && dups->is_array())
        for (const auto& d : dups->as_array())
            if (const auto id = whole_of(d.find("existing"))) existing.push_back(catalog::PhotoId{*id});
    if (const json::Value* list = report.find("kept"); list != nullptr && list->is_array())
        for (const auto& k : list->as_array())
            base::log::record(Level::Warn, kLogTarget, "import: kept {}: {}", text_or_empty(k, "path"),
                              text_or_empty(k, "reason"));
    if (first_photo) return;
    for (const std::string_view key : {"imported", "restored"}) {
        const json::Value* list = report.find(key);
        if (list == nullptr || !list->is_array() || list->as_array().empty()) continue;
        if (const auto id = whole_of(&list->as_array().front())) first_photo = catalog::PhotoId{*id};
        return;
    }
}

ImportRun ImportRun::make(Session& session, cmd::library::ImportRequest request, RunShape shape) {
    ImportRun run;
    run.request_ = std::move(request);
    run.shape_ = shape;
    run.job_ = session.new_job();
    run.library_gen_ = session.library_gen();
    if (const auto* library = OpenLibrary{session}.record()) run.failure_seen_ = library->append_retry_at;
    return run;
}

ImportRun::ImportRun(ImportRun&&) noexcept = default;
ImportRun& ImportRun::operator=(ImportRun&&) noexcept = default;
ImportRun::~ImportRun() = default;

CommandResult ImportRun::run_on_this_thread(Session& session) {
    auto out = [&] {
        const Session::JobCommits into(session, job_);
        return commit_report(session, import_with(session, request_.paths, request_.options));
    }();
    if (out) end_in_one_undo_step(session);
    return out;
}

void ImportRun::journal_as(std::string_view command, std::optional<json::Value> params) {
    command_ = std::string(command);
    journal_ = std::move(params);
}

base::expected<void, std::string> ImportRun::start(Session& session, std::function<void()> wake) {
    wake_ = std::move(wake);
    auto started =
        shape_.batches == RunShape::Batches::One ? start_one_batch(session) : start_per_slice(session);
    started_ = started.has_value();
    return started;
}

std::optional<ImportEnding> ImportRun::step(Session& session) {
    if (!started_) return std::nullopt;
    return shape_.batches == RunShape::Batches::One ? step_one_batch(session) : step_per_slice(session);
}

jobs::Progress ImportRun::progress() const {
    return jobs::Progress::of_items(counters_.done(), counters_.total());
}

base::expected<void, std::string> ImportRun::start_one_batch(Session& session) {
    auto job = ImportJob::make(session, request_.options);
    if (!job) return base::unexpected(std::move(job.error()));
    // Counted into the session's progress record, as the run on the calling thread counts.
    auto [total, done] = WorkState{session}.count_import();
    job->total = std::move(total);
    job->done = std::move(done);
    counters_.count_in(job->total, job->done);
    auto [tx, rx] = base::channel<WholeOutcome>();
    auto started = base::spawn_guarded_detached(
        kImportThread,
        [job = std::move(*job), paths = request_.paths, tx = tx, cancel = counters_.stop_flag(),
         wake = wake_]() mutable {
            work_whole(std::move(job), paths, tx, *cancel);
            if (wake) wake();
        },
        // The fault that stopped the preparation is the run's answer.
        [tx = tx, wake = wake_](std::string fault) {
            base::log::record(Level::Error, kLogTarget, "import: {}", fault);
            (void)tx.send(base::unexpected(std::move(fault)));
            if (wake) wake();
        });
    if (!started) return base::unexpected(fmt::format("could not start: {}", started.error()));
    whole_.emplace(std::move(rx));
    library_gen_ = session.library_gen();
    revision_ = session.catalog().revision;
    return {};
}

bool ImportRun::all_prepared() {
    if (arrived_) return true;
    if (!whole_) return false;
    auto got = whole_->try_recv();
    if (!got && got.error() == base::RecvError::empty) return false;
    whole_.reset();
    arrived_.emplace(got ? std::move(*got) : WholeOutcome(base::unexpected(std::string(kNoFiles))));
    return true;
}

std::optional<ImportEnding> ImportRun::step_one_batch(Session& session) {
    if (!whole_committed_) {
        if (!all_prepared()) return std::nullopt;
        // Committed as the command commits when it runs on the calling thread, in one step, recorded in
        // the command journal as the run's shape says.
        auto reply = session.run_command(command_, std::move(journal_), [&](Session& s) -> CommandResult {
            auto out = [&] {
                const Session::JobCommits into(s, job_);
                return commit_all_prepared(s);
            }();
            if (out) end_in_one_undo_step(s);
            return out;
        });
        journal_.reset();
        hold_until_saved(session, std::move(reply));
        whole_committed_ = true;
    }
    auto saved = saved_reply(session);
    if (!saved) return std::nullopt;
    return ImportEnding{std::move(*saved), tally_};
}

CommandResult ImportRun::commit_all_prepared(Session& session) {
    if (!all_prepared()) return base::unexpected(EngineError::message(std::string(kNoFiles)));
    WholeOutcome got = std::move(*arrived_);
    arrived_.reset();
    if (!got)
        return base::unexpected(EngineError::message(guard::failure_text("`library.import`", got.error())));
    Whole& whole = *got;
    // Its save goes to the journal writer, so that the caller's frame does not wait for the disk.
    ChangeQueue{session}.write_in_background();
    ImportJob::give_back_probes(session, whole.job);
    if (session.library_gen() != library_gen_) {
        Prepared::rollback(whole.prepared);
        return base::unexpected(EngineError::message(std::string(kLibraryGone)));
    }
    if (session.catalog().revision != revision_) Prepared::revalidate_add(whole.prepared, session);
    return commit_report(
        session, commit_prepared(session, whole.job.options, whole.job.now, std::move(whole.prepared)));
}

void ImportRun::hold_until_saved(Session& session, CommandResult reply) {
    const auto* library = OpenLibrary{session}.record();
    const bool journaled = reply && library && library->journal;
    held_end_ = journaled ? journal_queued_end(session) : 0;
    held_ = std::move(reply);
    if (!journaled) return;
    library_gen_ = session.library_gen();
    failure_seen_ = library->append_retry_at;
    // The end of the append asks for a wake-up, which looks again.
    if (wake_) OpenLibrary{session}.notify_journal_writes(wake_);
}

std::optional<CommandResult> ImportRun::saved_reply(Session& s) {
    if (!held_) return std::nullopt;
    const auto take = [&]() -> std::optional<CommandResult> {
        CommandResult out = std::move(*held_);
        held_.reset();
        OpenLibrary{s}.notify_journal_writes({});
        return out;
    };
    if (held_end_ == 0) return take();
    (void)s.settle_background_append(false);
    // A library closed or replaced since then wrote its changes when it closed.
    const auto* library = OpenLibrary{s}.record();
    const bool same_library = s.library_gen() == library_gen_ && library && library->journal;
    if (!same_library || journal_written_end(s) >= held_end_) return take();
    const auto retry = library->append_retry_at;
    if (retry && retry != failure_seen_) {
        held_ = CommandResult(
            base::unexpected(EngineError::unsaved(library->unsaved_error.value_or(std::string()))));
        return take();
    }
    return std::nullopt;
}

CommandResult ImportRun::commit_report(Session& session, Expected<ImportReport> report) {
    if (!report) return base::unexpected(std::move(report.error()));
    committed_ += report->scanned;
    auto out =
        cmd::library::import_batch_done(session, std::move(*report), request_.album, request_.album_name);
    if (!out) return out;
    tally_.take_in(*out);
    worker_done_ = true;
    return out;
}

base::expected<void, std::string> ImportRun::start_per_slice(Session& session) {
    auto job = ImportJob::make(session, request_.options);
    if (!job) return base::unexpected(std::move(job.error()));
    request_.options = job->options;
    imported_at_ = job->now;
    counters_.count_in(job->total, job->done);
    auto [tx, rx] = base::channel<Prepared>();
    auto started = base::spawn_guarded_detached(
        kImportThread,
        [job = std::move(*job), paths = request_.paths, tx = std::move(tx), cancel = counters_.stop_flag(),
         wake = wake_]() mutable {
            work(std::move(job), std::move(paths), std::move(tx), std::move(cancel), wake);
        },
        [wake = wake_](const std::string& fault) {
            base::log::record(Level::Error, kLogTarget, "import: {}", fault);
            wake();
        });
    if (!started) return base::unexpected(fmt::format("could not start: {}", started.error()));
    receiver_.emplace(std::move(rx));
    library_gen_ = session.library_gen();
    if (const auto* library = OpenLibrary{session}.record()) failure_seen_ = library->append_retry_at;
    return {};
}

// Batches are committed one by one until kBatchesPerStep are done, none waits, or the commits of this
// step took its share; batches left waiting get the next step at once. The run ends once its last
// batches are on disk.
std::optional<ImportEnding> ImportRun::step_per_slice(Session& session) {
    const Session::JobCommits into(session, job_);
    count_saved(session);
    const auto begun = std::chrono::steady_clock::now();
    std::size_t taken = 0;
    bool more = true;  // the loop stopped with batches possibly waiting
    while (taken < kBatchesPerStep) {
        if (taken > 0 && std::chrono::steady_clock::now() - begun >= kCommitBudget) break;
        const Batch batch = commit_next(session);
        if (batch == Batch::Nothing || batch == Batch::Finished) {
            if (batch == Batch::Finished && taken == 0 && worker_done_ && unsaved_.empty()) {
                batches_waiting_ = false;
                end_in_one_undo_step(session);
                return ImportEnding{json::Value::object(), tally_};
            }
            more = false;
            break;
        }
        ++taken;
    }
    batches_waiting_ = more;
    count_saved(session);
    return std::nullopt;
}

CommandResult ImportRun::commit_batch(Session& session, Prepared batch) {
    return session.run_command("library.import", std::nullopt, [&](Session& s) -> CommandResult {
        ChangeQueue{s}.write_in_background();
        auto report = commit_prepared(s, request_.options, imported_at_, std::move(batch));
        if (!report) return base::unexpected(std::move(report.error()));
        return cmd::library::import_batch_done(s, std::move(*report), request_.album, request_.album_name);
    });
}

// A batch's journal write and disk sync are left to the session's journal writer, so that the caller
// goes on while the disk syncs; the batch is counted once the journal holds it.
ImportRun::Batch ImportRun::commit_next(Session& session) {
    if (!receiver_) return Batch::Finished;
    auto got = receiver_->try_recv();
    if (!got) {
        if (got.error() != base::RecvError::disconnected) return Batch::Nothing;
        worker_done_ = true;
        return Batch::Finished;
    }
    const std::uint64_t items = got->items.size();
    committed_ += got->scanned;
    auto result = commit_batch(session, std::move(*got));
    if (kept_selection_) session.select(*kept_selection_);
    if (!result) {
        base::log::record(Level::Warn, kLogTarget, "import: {}", result.error().to_string());
        tally_.failed += items;
        return Batch::Failed;
    }
    // The album the first batch made takes the next batches at once.
    if (const auto album = whole_of(result->find("album"))) request_.album = catalog::AlbumId{*album};
    unsaved_.push_back({journal_queued_end(session), items, std::move(*result)});
    // The end of each append asks for a wake-up, which counts what it wrote.
    if (wake_) OpenLibrary{session}.notify_journal_writes(wake_);
    return Batch::Committed;
}

void ImportRun::count_saved(Session& s) {
    if (unsaved_.empty()) return;
    (void)s.settle_background_append(false);
    // A library closed or replaced since then wrote its changes when it closed.
    const auto* library = OpenLibrary{s}.record();
    const bool same_library = s.library_gen() == library_gen_ && library && library->journal;
    const std::uint64_t written = same_library ? journal_written_end(s) : 0;
    std::size_t taken = 0;
    while (taken < unsaved_.size() && (!same_library || unsaved_[taken].journal_end <= written))
        tally_.take_in(unsaved_[taken++].report);
    unsaved_.erase(unsaved_.begin(), unsaved_.begin() + static_cast<std::ptrdiff_t>(taken));
    const auto retry = same_library ? library->append_retry_at : decltype(failure_seen_){};
    if (!unsaved_.empty() && retry && retry != failure_seen_) {
        failure_seen_ = retry;
        const std::string text =
            EngineError::unsaved(library->unsaved_error.value_or(std::string())).to_string();
        for (const auto& batch : unsaved_) {
            base::log::record(Level::Warn, kLogTarget, "import: {}", text);
            tally_.failed += batch.items;
        }
        unsaved_.clear();
    }
    if (unsaved_.empty()) OpenLibrary{s}.notify_journal_writes({});
}

void ImportRun::end_in_one_undo_step(Session& session) const {
    session.end_job(job_, undo_label(tally_.imported, tally_.restored, shape_.undo_words()));
    if (shape_.selecting == RunShape::Selecting::FirstPhoto && tally_.first_photo)
        session.select(Selection::single(*tally_.first_photo));
}

}  // namespace vm::engine::import

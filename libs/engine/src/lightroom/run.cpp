// One catalog task: its workers, the commit on the session's thread and the one ending of the import.
#include <fmt/format.h>

#include <base/log.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <engine/import/job.hpp>
#include <engine/lightroom/run.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <system_error>
#include <utility>

namespace vm::engine::lightroom_job {
namespace {

namespace lrcat = lightroom_catalog;

// Runs a catalog inspection or import, either straight through on the calling thread or as a
// background task that the session's thread polls. start launches a detached worker that reads or
// prepares and sends one message back; step receives it without blocking and either ends the run
// or commits the import. A commit starts a second worker that finishes the index, whose message
// step also picks up. The result is stored once and handed over once. Cancelling goes through a
// shared flag, and the workers hold their own copies of what they need.
constexpr std::string_view kInspectCommand = "library.inspectLightroom";
constexpr std::string_view kImportCommand = "library.importLightroom";

json::Value error_result(std::string text) {
    json::Value v = json::Value::object();
    v.set("error", std::move(text));
    return v;
}

json::Value cancelled_result() {
    json::Value v = json::Value::object();
    v.set("cancelled", true);
    return v;
}

// The ending of an import that was committed: its report, or the report beside what went wrong
// after the commit (the save, the index).
json::Value import_ending(json::Value report, std::optional<std::string> error,
                          std::optional<std::string> index_warning) {
    // A clean import answers with the bare report. Once something went wrong after the commit, the
    // report moves under its own key beside error or indexWarning, so the caller can still see
    // what was imported.
    if (!error && !index_warning) return report;
    json::Value v = json::Value::object();
    v.set("report", std::move(report));
    if (error) v.set("error", std::move(*error));
    if (index_warning) v.set("indexWarning", std::move(*index_warning));
    return v;
}

// A collection the user sees: one whose "systemOnly" does not hold a number other than 0.
bool user_collection(const lrcat::CatalogRow& row) {
    const lrcat::Cell* c = row.find("systemOnly");
    if (c == nullptr) return true;
    if (const auto* i = std::get_if<std::int64_t>(c)) return *i == 0;
    if (const auto* d = std::get_if<double>(c)) return *d == 0.0;
    return true;
}

std::string_view kind_word(RunKind kind) {
    return kind == RunKind::Inspect ? "inspect" : "import";
}

std::string_view phase_word(RunPhase phase) {
    switch (phase) {
        case RunPhase::Reading:
            return "reading";
        case RunPhase::Committing:
            return "committing";
        default:
            return "finalizing";
    }
}

// The worker's answer for a fault inside its body: the fault's text, labelled.
std::string guarded(std::string_view label, const std::string& fault) {
    base::log::record(base::log::Level::Error, kLogTarget, "thread '{}': {} faulted: {}",
                      base::current_thread_name().value_or("unnamed"), label, fault);
    return fmt::format("{} failed: {}", label, fault);
}

// A worker's clean-up after a fault inside its body: it answers `Message` with the fault's text,
// labelled, and wakes the session's thread.
template <class Message>
auto answer_fault(std::string_view label, base::Sender<RunMessage> sender, std::function<void()> wake) {
    // The label is kept as a view and has to outlive the detached thread, which the literals
    // passed by the callers do. The sender and wake are copies for the same reason.
    return [label, sender = std::move(sender), wake = std::move(wake)](std::string fault) {
        (void)sender.send(RunMessage{Message{base::unexpected(guarded(label, fault))}});
        if (wake) wake();
    };
}

// Starts `work` on a named detached thread, answering a fault as `Message` (see answer_fault); the
// system's text when it cannot start.
template <class Message, class Work>
std::optional<std::string> start_worker(std::string_view name, std::string_view label, Work work,
                                        const base::Sender<RunMessage>& sender,
                                        const std::function<void()>& wake) {
    // Message picks which alternative of RunMessage carries the fault, so step handles it just
    // like an ordinary failure of that worker.
    if (auto started =
            base::spawn_guarded_detached(name, std::move(work), answer_fault<Message>(label, sender, wake));
        !started)
        return std::move(started.error());
    return std::nullopt;
}

// A stop error of the reader or the job, or a stop that was asked for.
bool stopped(const std::atomic<bool>& cancel, const std::string& text) {
    // The text is searched because errors cross the channel as plain strings and no longer carry a
    // kind.
    return cancel.load() || text.find("cancelled") != std::string::npos;
}

}  // namespace

// Reports without changing anything. Every catalog photo is checked, so a path shared by a photo
// and its virtual copies is listed as missing once for each of them.
json::Value inspection_report(const lrcat::CatalogImport& catalog) {
    std::uint64_t collections = 0;
    for (const auto& row : catalog.collections) collections += user_collection(row) ? 1 : 0;
    json::Value missing = json::Value::array();
    for (const auto& photo : catalog.photos) {
        std::error_code ec;
        // With ec given, a path that cannot be examined does not throw; it gives false and is
        // listed as missing.
        if (!std::filesystem::is_regular_file(photo.path, ec)) missing.push_back(photo.path);
    }
    json::Value warnings = json::Value::array();
    for (const auto& w : catalog.warnings) warnings.push_back(w);
    json::Value v = json::Value::object();
    v.set("collections", collections);
    v.set("missing", std::move(missing));
    v.set("photos", static_cast<std::uint64_t>(catalog.photos.size()));
    v.set("warnings", std::move(warnings));
    return v;
}

CatalogRun CatalogRun::inspect(std::string path) {
    CatalogRun run;
    run.kind_ = RunKind::Inspect;
    run.path_ = std::move(path);
    return run;
}

// Nothing is read yet; this only ties the job to the session and its library. An error here means
// there is no run to start.
Expected<CatalogRun> CatalogRun::import(Session& session, std::string path, bool update_existing) {
    auto job = LightroomJob::make(session, path, update_existing);
    if (!job) return base::unexpected(std::move(job.error()));
    CatalogRun run;
    run.kind_ = RunKind::Import;
    run.path_ = std::move(path);
    // The run takes over the job's own counters, so progress shows what prepare counts.
    run.counters_.count_in(job->import_job.total, job->import_job.done);
    // Shared because the worker may still be preparing when the run is gone, and step needs the
    // job afterwards to give its probes back.
    run.job_ = std::make_shared<LightroomJob>(std::move(*job));
    return run;
}

CatalogRun::CatalogRun(CatalogRun&&) noexcept = default;
CatalogRun& CatalogRun::operator=(CatalogRun&&) noexcept = default;
CatalogRun::~CatalogRun() = default;

// Does the whole task in one call: prepare, commit, save, then the index. Failures up to the save
// are returned as errors; a failure of the index is only a warning in the result.
CommandResult CatalogRun::run_on_this_thread(Session& session) {
    if (kind_ == RunKind::Inspect) {
        auto read = lrcat::read_with_progress(path_, *counters_.stop_flag(), *counters_.total_count(),
                                              *counters_.done_count());
        if (!read) return base::unexpected(cmd::bad(kInspectCommand, std::move(read.error())));
        return inspection_report(*read);
    }
    auto prepared = job_->prepare(*counters_.stop_flag());
    // The probes of the run go back to the session for the next scan or import.
    import::ImportJob::give_back_probes(session, job_->import_job);
    // Checked only after the probes went back, so a failed preparation returns them too.
    if (!prepared) return base::unexpected(std::move(prepared.error()));
    auto committed = commit_prepared(session, std::move(*prepared));
    if (!committed) return base::unexpected(std::move(committed.error()));
    // The journal holds the import before the index names its photos.
    if (session.library_on_disk())
        if (auto saved = session.persist(); !saved) return base::unexpected(std::move(saved.error()));
    // Reached only when the save worked or there was nothing on disk to save to. The import stands
    // by now, so a failure here must not make it look undone.
    auto written = std::move(committed->first).finish();
    return import_ending(std::move(committed->second), std::nullopt,
                         written ? std::nullopt : std::optional(written.error().to_string()));
}

// Returns as soon as the worker is launched. Later outcomes, faults in the worker included, arrive
// through step; only a thread that cannot start is reported here.
base::expected<void, std::string> CatalogRun::start(Session&, std::function<void()> wake) {
    wake_ = std::move(wake);
    auto [sender, receiver] = base::channel<RunMessage>();
    if (kind_ == RunKind::Inspect) {
        // The worker captures copies and not this, because it is detached and the run may be moved
        // or destroyed while it works.
        auto work = [path = path_, cancel = counters_.stop_flag(), total = counters_.total_count(),
                     done = counters_.done_count(), sender = sender, wake = wake_]() {
            auto catalog = lrcat::read_with_progress(path, *cancel, *total, *done);
            Inspected message{catalog ? base::expected<json::Value, std::string>(inspection_report(*catalog))
                                      : base::unexpected(std::move(catalog.error()))};
            (void)sender.send(RunMessage{std::move(message)});
            if (wake) wake();
        };
        if (auto failed = start_worker<Inspected>("vm-lightroom-inspect", "Lightroom inspect",
                                                  std::move(work), sender, wake_))
            return base::unexpected(fmt::format("could not start Lightroom inspect: {}", *failed));
    } else {
        // Holding the job by shared pointer keeps its catalog path, counters and folders alive
        // until prepare returns.
        auto work = [job = job_, cancel = counters_.stop_flag(), sender = sender, wake = wake_]() {
            auto p = job->prepare(*cancel);
            ImportPrepared message{p ? base::expected<std::shared_ptr<PreparedLightroom>, std::string>(
                                           std::make_shared<PreparedLightroom>(std::move(*p)))
                                     : base::unexpected(p.error().to_string())};
            // Sending fails once the receiver is gone, for example because the run was destroyed.
            // The error then holds the unsent message, which is the only way left to reach the
            // prepared files.
            auto sent = sender.send(RunMessage{std::move(message)});
            // Nobody will commit it: its placed files go.
            if (!sent)
                if (auto* back = std::get_if<ImportPrepared>(&sent.error());
                    back != nullptr && back->prepared)
                    (*back->prepared)->rollback();
            if (wake) wake();
        };
        if (auto failed = start_worker<ImportPrepared>("vm-lightroom-import", "Lightroom import",
                                                       std::move(work), sender, wake_))
            return base::unexpected(fmt::format("could not start Lightroom import: {}", *failed));
    }
    // Stored only after the worker has started, so step has nothing to poll after a failed start.
    // The local sender goes at the end of this method, which leaves the worker side holding the
    // channel open.
    receiver_.emplace(std::move(receiver));
    return {};
}

// Dropping the receiver stops further polling and makes a late send fail, which a worker can
// notice.
void CatalogRun::end(json::Value result) {
    result_ = std::move(result);
    receiver_.reset();
}

// Meant to be called repeatedly on the session's thread. It handles at most one message per call
// and returns the ending a single time; other calls return nothing.
std::optional<CatalogEnding> CatalogRun::step(Session& session) {
    const auto handed = [&]() -> std::optional<CatalogEnding> {
        // The result is copied out and stays in the run; handed_over_ is what prevents a second
        // ending.
        if (!result_ || handed_over_) return std::nullopt;
        handed_over_ = true;
        return CatalogEnding{kind_, *result_};
    };
    if (result_ || !receiver_) return handed();
    auto received = receiver_->try_recv();
    if (!received) {
        // A disconnected channel means the worker is gone without an answer, so the run ends with
        // an error instead of being polled for ever. An empty channel just means waiting on.
        if (received.error() == base::RecvError::disconnected) end(error_result(std::string(kStopped)));
        return handed();
    }
    const std::shared_ptr<std::atomic<bool>>& stop = counters_.stop_flag();
    // The message has been taken out of the channel, so the branches may drop or replace receiver_
    // while they work on it.
    std::visit(
        [&](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, Inspected>) {
                // A stop wins over both outcomes: even a finished report is answered as cancelled
                // if the flag was set before it was received.
                if (!m.report)
                    end(stopped(*stop, m.report.error()) ? cancelled_result()
                                                         : error_result(m.report.error()));
                else
                    end(stop->load() ? cancelled_result() : std::move(*m.report));
            } else if constexpr (std::is_same_v<M, ImportPrepared>) {
                // The worker is done with the job: its probes go back to the session.
                if (job_) import::ImportJob::give_back_probes(session, job_->import_job);
                // No prepared files arrive with an error, so there is nothing to roll back in this
                // branch.
                if (!m.prepared) {
                    end(stopped(*stop, m.prepared.error()) ? cancelled_result()
                                                           : error_result(m.prepared.error()));
                    return;
                }
                std::shared_ptr<PreparedLightroom> p = std::move(*m.prepared);
                // Read once, so the decision to roll back and the ending chosen for it agree even
                // if the flag changes in between.
                const bool cancel = stop->load();
                // Tested before the command is run, so a stopped import or one prepared for
                // another library does not reach the session as a command. From here on a stop
                // request no longer takes effect.
                if (cancel || p->cancelled || !p->library_token.matches(session)) {
                    p->rollback();
                    end(cancel ? cancelled_result() : error_result(std::string(kOtherLibrary)));
                    return;
                }
                commit(session, std::move(p));
            } else {
                finalized(std::move(m.outcome));
            }
        },
        *received);
    return handed();
}

// The commit of a prepared import, in one step through the session; the index is written only once
// the journal holds the import, on its own worker.
void CatalogRun::commit(Session& session, std::shared_ptr<PreparedLightroom> prepared) {
    // From here the run either ends within this method or leaves a new receiver for the finalizing
    // worker.
    phase_ = RunPhase::Committing;
    // Filled inside the command right after the commit succeeds, so it also tells a commit that
    // failed from one that went through but whose command then reported an error.
    std::optional<LightroomArchiveFinalization> finalization;
    json::Value report;
    auto committed = session.run_command(kImportCommand, std::nullopt, [&](Session& s) -> CommandResult {
        auto done = commit_prepared(s, std::move(*prepared));
        if (!done) return base::unexpected(std::move(done.error()));
        finalization = std::move(done->first);
        // Copied, because the command's own result takes the original on the next line and the
        // ending needs the report as well.
        report = done->second;
        return std::move(done->second);
    });
    phase_ = RunPhase::Finalizing;
    // Nothing was committed. The command's error is the reason if it has one; otherwise a fixed
    // text stands in, so the run still ends with an error.
    if (!finalization) {
        end(error_result(committed ? std::string(kNotCommitted) : committed.error().to_string()));
        return;
    }
    // Committed but not saved: an index naming photos the journal does not hold is not written.
    if (!committed) {
        // The pending file may stay behind. At the next opening settle_pending_index keeps from it
        // just the ids the library really holds.
        end(import_ending(std::move(report), committed.error().to_string(), std::nullopt));
        return;
    }
    // The second worker gets a channel of its own, which replaces the one the preparing worker
    // used.
    auto [sender, receiver] = base::channel<RunMessage>();
    // The lambda is mutable because finish consumes the finalization it holds.
    auto work = [finalization = std::move(*finalization), sender = sender, wake = wake_]() mutable {
        auto written = std::move(finalization).finish();
        Finalized message{written ? base::expected<void, std::string>()
                                  : base::unexpected(written.error().to_string())};
        (void)sender.send(RunMessage{std::move(message)});
        if (wake) wake();
    };
    if (auto failed = start_worker<Finalized>("vm-lightroom-finalize", "Lightroom archive finalization",
                                              std::move(work), sender, wake_)) {
        // The import is committed and saved, so a worker that cannot start only costs a warning
        // beside the report.
        end(import_ending(std::move(report), std::nullopt,
                          fmt::format("could not start Lightroom archive finalization: {}", *failed)));
        return;
    }
    receiver_.emplace(std::move(receiver));
    // The report waits here until the worker answers, and finalized then joins it with the
    // outcome.
    report_ = std::move(report);
    if (wake_) wake_();
}

// Last step of an import. A failed index becomes a warning, since the journal already holds the
// imported photos.
void CatalogRun::finalized(base::expected<void, std::string> outcome) {
    end(import_ending(std::move(report_), std::nullopt,
                      outcome ? std::nullopt : std::optional<std::string>(std::move(outcome.error()))));
}

// Reads the counters the worker updates, so it can be asked while preparing is still going on.
jobs::Progress CatalogRun::progress() const {
    return jobs::Progress::of_items(counters_.done(), counters_.total(), std::string(phase_word(phase_)));
}

json::Value CatalogRun::status() const {
    json::Value v = json::Value::object();
    v.set("cancelled", cancelled());
    v.set("done", counters_.done());
    v.set("kind", std::string(kind_word(kind_)));
    v.set("path", path_);
    v.set("phase", std::string(phase_word(phase_)));
    v.set("running", true);
    v.set("total", counters_.total());
    return v;
}

}  // namespace vm::engine::lightroom_job

/*
 * Runs a prepared export batch, either on the calling thread or on a detached worker that sends
 * its outcome back through a channel. After a start, the owner calls step until it yields an
 * ending; the worker calls `wake` when there is something to collect. Progress and the cancel flag
 * sit in a shared block that both sides hold, so the run can be destroyed while the worker goes
 * on. The prepared photos are moved into the batch, so a run is good for one start.
 */
#include <fmt/format.h>

#include <base/log.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <engine/export/prepare.hpp>
#include <engine/export/run.hpp>
#include <engine/session/session.hpp>
#include <system_error>
#include <thread>
#include <utility>

namespace vm::engine::exports {

using formats::exports::ExportOptions;

namespace {

constexpr std::string_view kRunThread = "export";
constexpr std::string_view kRunLogTarget = "velmora_engine::export";
// A worker that ended without sending its outcome (a fault it logged).
constexpr std::string_view kNoAnswer = "the export ended without an answer";

}  // namespace

// The total is the caller's number and is not counted from the files.
ExportTally ExportTally::of(const std::vector<PhotoResult>& files, std::size_t total, bool cancelled) {
    ExportTally tally;
    tally.total = total;
    tally.cancelled = cancelled;
    for (const PhotoResult& file : files) {
        switch (file.kind) {
            case PhotoResult::Kind::Written:
                ++tally.written;
                break;
            case PhotoResult::Kind::Skipped:
                ++tally.skipped;
                break;
            case PhotoResult::Kind::Failed:
                // The count is compared before it grows, so only the first failure in file order
                // stores its error.
                if (tally.failed++ == 0) tally.first_error = file.error;
                break;
        }
    }
    return tally;
}

// The batch is prepared before the options are moved on, because preparing still reads them. What
// is to be remembered is attached last, as `of` doesn't take it.
base::expected<ExportRun, std::string> ExportRun::make(Session& session, ExportRequest request,
                                                       FileWriter writer, Writing writing) {
    auto prepared = prepare_batch(session, request.ids, request.options);
    if (!prepared) return base::unexpected(std::move(prepared.error()));
    ExportRun run = of(std::move(*prepared), std::move(request.options), std::move(request.destination),
                       std::move(writer), writing);
    run.remembered_ = std::move(request.remembered);
    return run;
}

ExportRun ExportRun::of(std::vector<PreparedExport> prepared, ExportOptions options, Destination destination,
                        FileWriter writer, Writing writing) {
    ExportRun run;
    run.total_ = prepared.size();
    run.prepared_ = std::move(prepared);
    run.options_ = std::move(options);
    run.destination_ = std::move(destination);
    run.writer_ = std::move(writer);
    run.writing_ = writing;
    return run;
}

// The moved-from run is left without its shared block, so its destructor doesn't cancel the worker
// that now belongs to the new run.
ExportRun::ExportRun(ExportRun&&) noexcept = default;

ExportRun& ExportRun::operator=(ExportRun&& other) noexcept {
    if (this != &other) {
        // The worker of the run being replaced holds its own reference to the shared block. It has
        // to be told to stop before this side lets go of the block.
        if (shared_) shared_->cancel.store(true);
        prepared_ = std::move(other.prepared_);
        options_ = std::move(other.options_);
        destination_ = std::move(other.destination_);
        writer_ = std::move(other.writer_);
        writing_ = other.writing_;
        remembered_ = std::move(other.remembered_);
        total_ = other.total_;
        shared_ = std::move(other.shared_);
        receiver_ = std::move(other.receiver_);
    }
    return *this;
}

// Raises the flag without waiting for the worker, which owns its copies of what it uses. A run
// that writes as the command ignores the flag and finishes its batch.
ExportRun::~ExportRun() {
    if (shared_) shared_->cancel.store(true);
}

// Takes effect once: the stored parameters are cleared afterwards, and a failure to save them
// doesn't fail the export.
void ExportRun::remember(Session& session) {
    if (!remembered_) return;
    (void)session.remember_export(std::move(*remembered_));
    remembered_.reset();
}

// Blocks until the batch is done. Its progress callback returns true each time, so the cancel flag
// has no effect here, and the parameters are remembered only if the batch wasn't refused.
base::expected<json::Value, std::string> ExportRun::run_on_this_thread(Session& session) {
    const std::shared_ptr<Shared> shared = shared_;
    const exports::Progress progress = [&shared](std::size_t index, const std::string& name) {
        std::lock_guard lock(shared->mutex);
        shared->at = index;
        shared->current = name;
        return true;
    };
    auto files =
        run_batch(std::move(prepared_), options_, destination_, writer_, path_exists, true, progress);
    if (!files) return base::unexpected(std::move(files.error()));
    json::Value out = json::Value::object();
    out.set("files", results_json(*files));
    remember(session);
    return out;
}

base::expected<void, std::string> ExportRun::start(Session& session, std::function<void()> wake) {
    // A whole run disregards cancelling; a background run checks the flag at each progress call.
    const bool whole = writing_ == Writing::AsTheCommand;
    auto [sender, receiver] = base::channel<Outcome>();
    auto started = base::spawn_guarded_detached(
        kRunThread,
        [prepared = std::move(prepared_), options = options_, destination = destination_, writer = writer_,
         whole, shared = shared_, sender = std::move(sender), wake]() mutable {
            const exports::Progress progress = [&shared, whole](std::size_t index, const std::string& name) {
                {
                    // Index and name change under one lock, so progress() can't pair the number of
                    // one photo with the name of another.
                    std::lock_guard lock(shared->mutex);
                    shared->at = index;
                    shared->current = name;
                }
                return whole || !shared->cancel.load();
            };
            // A run that is gone wants no answer.
            (void)sender.send(
                run_batch(std::move(prepared), options, destination, writer, path_exists, whole, progress));
            if (wake) wake();
        },
        // A fault inside the batch ends only the batch: nothing is sent, and the step reports the stop.
        [wake](std::string message) {
            // The message goes only to the log. The sender goes away unused, which take_outcome
            // reports as an export without an answer, and the owner is still woken to find that
            // out.
            base::log::record(base::log::Level::Error, kRunLogTarget, "thread '{}': export batch failed: {}",
                              base::current_thread_name().value_or(kRunThread), message);
            if (wake) wake();
        });
    if (!started) return base::unexpected(std::move(started.error()));
    // Kept only once the thread has started, so after a failed start step has nothing to wait for.
    receiver_.emplace(std::move(receiver));
    // A background run is remembered as soon as it starts. One that writes as the command waits
    // for step to see it finish.
    if (!whole) remember(session);
    return {};
}

// Nothing means no run or no answer yet. An error means that the worker ended without sending; a
// value is the batch's own outcome, which may itself be an error.
std::optional<base::expected<ExportRun::Outcome, std::string>> ExportRun::take_outcome() {
    if (!receiver_) return std::nullopt;
    auto received = receiver_->try_recv();
    if (!received && received.error() == base::RecvError::empty) return std::nullopt;
    // Dropped before the result is handed out, so an ending is delivered once and later calls
    // return nothing.
    receiver_.reset();
    if (!received) return base::unexpected(std::string(kNoAnswer));
    return std::move(*received);
}

json::Value ExportRun::background_reply() const {
    json::Value answer = json::Value::object();
    answer.set("background", true);
    answer.set("total", static_cast<std::uint64_t>(total_));
    return answer;
}

// Doesn't block. The three layers are peeled in turn: whether an answer came, whether the worker
// sent one, and whether the batch accepted its work.
std::optional<ExportEnding> ExportRun::step(Session& session) {
    auto taken = take_outcome();
    if (!taken) return std::nullopt;
    ExportEnding ending;
    if (!*taken) {
        ending.error = std::move(taken->error());
        return ending;
    }
    if (!**taken) {
        ending.kind = ExportEnding::Kind::Failed;
        ending.error = std::move((*taken)->error());
        return ending;
    }
    ending.kind = ExportEnding::Kind::Finished;
    ending.files = std::move(***taken);
    ending.tally = ExportTally::of(ending.files, total_, cancelled());
    ending.report = json::Value::object();
    // Only the report of a background run has this key, as the other kind can't be cut short.
    if (writing_ == Writing::InBackground) ending.report.set("cancelled", ending.tally.cancelled);
    ending.report.set("files", results_json(ending.files));
    if (writing_ == Writing::AsTheCommand) remember(session);
    return ending;
}

jobs::Progress ExportRun::progress() const {
    // After the run has been moved from, there is no shared block and progress reads as 0 of the
    // total.
    if (!shared_) return jobs::Progress::of_items(0, total_);
    std::lock_guard lock(shared_->mutex);
    return jobs::Progress::of_items(shared_->at, total_, shared_->current);
}

void ExportRun::cancel() {
    if (shared_) shared_->cancel.store(true);
}

bool ExportRun::cancelled() const {
    return shared_ && shared_->cancel.load();
}

}  // namespace vm::engine::exports

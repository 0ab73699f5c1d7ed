/*
 * Runs a planned merge on a background thread and brings its outcome back to the thread that owns
 * the session. The expected order is plan, start, step until it yields an outcome, then finish to
 * put the result in the library. The worker and the owner share the progress record under a mutex,
 * a stop flag and a one-way channel. MergeIntoLibrary joins the last two steps, so its caller
 * polls a single method.
 */
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <engine/merge/merge_options.hpp>
#include <engine/merge/merge_run.hpp>
#include <engine/session/session.hpp>
#include <system_error>
#include <thread>

namespace vm::engine::merge {
namespace {

constexpr std::string_view kMergeThread = "photo-merge";
constexpr std::string_view kMergeLogTarget = "velmora_engine::merge";
constexpr std::string_view kStoppedText = "the merge stopped unexpectedly";

}  // namespace

Expected<MergeRun> MergeRun::plan(Session& session, std::string_view command, const json::Value& params,
                                  const std::vector<catalog::PhotoId>& photos, bool preview) {
    auto parsed = parse(command, params);
    if (!parsed) return base::unexpected(parsed.error());
    auto job = session.plan_merge(parsed->options, parsed->flags, photos, preview);
    if (!job) return base::unexpected(job.error());
    return of(std::string(command), std::move(*job));
}

MergeRun MergeRun::of(std::string command, MergeJob job) {
    MergeRun run;
    run.command_ = std::move(command);
    run.job_ = std::move(job);
    return run;
}

MergeRun::MergeRun(MergeRun&&) noexcept = default;
MergeRun& MergeRun::operator=(MergeRun&&) noexcept = default;
MergeRun::~MergeRun() = default;

void MergeRun::keep_stages_in(std::shared_ptr<MergeCache> cache) {
    job_.cache = std::move(cache);
}

// MergeJob::run consumes its job, so a copy is run and job_ stays usable for finish. The callback
// always answers true, so nothing cancels this run.
MergeOutcome MergeRun::run_on_this_thread() const {
    MergeJob copy = job_;
    return std::move(copy).run([](float, std::string_view) { return true; });
}

base::expected<void, std::string> MergeRun::start(Session&, std::function<void()> wake) {
    auto [sender, receiver] = base::channel<MergeOutcome>();
    // A run that was dropped wants no answer.
    auto started = base::spawn_guarded_detached(
        kMergeThread,
        [job = job_, progress = progress_, cancel = counters_.stop_flag(), sender = sender, wake]() mutable {
            const ::vm::merge::Progress report = [&progress, &cancel](float fraction,
                                                                      std::string_view stage) {
                {
                    std::lock_guard lock(progress->mutex);
                    progress->fraction = fraction;
                    progress->stage = std::string(stage);
                }
                // A false answer asks the merge to stop; the flag is read anew at each report.
                return !cancel->load();
            };
            (void)sender.send(std::move(job).run(report));
            // The wake comes after the send, so a caller that steps in response finds the outcome
            // waiting.
            if (wake) wake();
        },
        // A fault inside the merge ends only this merge: its message is the merge's error.
        [sender = sender, wake](std::string message) {
            base::log::record(base::log::Level::Error, kMergeLogTarget, "thread '{}': merge failed: {}",
                              base::current_thread_name().value_or(kMergeThread), message);
            (void)sender.send(MergeOutcome(base::unexpected(std::move(message))));
            if (wake) wake();
        });
    if (!started) return base::unexpected(std::move(started.error()));
    // Set only once the thread has started; a failed start gives step no new receiver to poll.
    receiver_.emplace(std::move(receiver));
    return {};
}

std::optional<MergeOutcome> MergeRun::step(Session&) {
    if (!receiver_) return std::nullopt;
    auto got = receiver_->try_recv();
    // An empty channel means the merge is still running. Another receive error means that no
    // outcome can come, which is turned into a failed outcome.
    if (!got && got.error() == base::RecvError::empty) return std::nullopt;
    // Dropping the receiver makes the outcome a one-time delivery: later calls return nullopt.
    receiver_.reset();
    if (!got) return MergeOutcome(base::unexpected(std::string(kStoppedText)));
    return std::move(*got);
}

jobs::Progress MergeRun::progress() const {
    // The stage text is copied under the lock, as the worker may replace it at the same time.
    std::lock_guard lock(progress_->mutex);
    return {.done = 0, .total = 0, .stage = progress_->stage, .fraction = progress_->fraction};
}

Expected<json::Value> MergeRun::finish(Session& session, MergeOutput output) const {
    return session.run_command(command_, std::nullopt, [&](Session& s) -> CommandResult {
        return s.finish_merge(job_, std::move(output));
    });
}

// Gives nullopt while the merge runs, then either the report or an error text. The library import
// happens inside the call that receives the outcome, so that call does much more work than the
// earlier ones.
std::optional<base::expected<json::Value, std::string>> MergeIntoLibrary::step(Session& session) {
    auto outcome = run_.step(session);
    if (!outcome) return std::nullopt;
    if (!*outcome) return base::unexpected(std::move(outcome->error()));
    auto value = run_.finish(session, std::move(**outcome));
    if (!value) return base::unexpected(value.error().to_string());
    return std::move(*value);
}

}  // namespace vm::engine::merge

#pragma once
// One merge run, as the merge commands and the merge dialog both drive it: the settings of a merge
// command read and its photos planned into a job, the job run either at once on the calling thread or
// on the worker "photo-merge" while the caller polls its stage and may cancel it, and a full-size
// merge ended in one place: as a step of the command it belongs to, the DNG written beside the first
// photo and brought into the library (engine/session/session.hpp, finish_merge), with what the end of every
// command does (sidecars, the automatic version of the photo that stopped being active, the save).
//
//   auto run = merge::MergeRun::plan(session, "merge.hdr", params, photos, false);
//   // the command, on the session's thread:
//   auto output = run->run_on_this_thread();  run->finish(session, std::move(*output));
//   // the dialog (the job contract, engine/jobs/job.hpp), frame after frame once `run->start(…)`:
//   run->progress();  run->cancel();  if (auto outcome = run->step(session)) run->finish(session, …);
//   // a full-size merge into the library as one job, its ending the DNG added:
//   MergeIntoLibrary(std::move(*run))

#include <atomic>
#include <base/channel.hpp>
#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <engine/commands/command.hpp>
#include <engine/jobs/job.hpp>
#include <engine/merge/merge_job.hpp>
#include <functional>
#include <json/value.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::engine {
class Session;
}

namespace vm::engine::merge {

class MergeCache;

// What a run's job gives: the merge's output or its error text ("cancelled" once cancelled).
using MergeOutcome = base::expected<MergeOutput, std::string>;

class MergeRun final : public jobs::Job<MergeOutcome> {
  public:
    // The run of merge `command` ("merge.hdr", "merge.panorama", "merge.hdrPanorama") with the settings
    // of `params` over `photos`, for a preview or full size: the settings' error or the photos' refusal
    // (engine/session/session.hpp, plan_merge), else the planned run; nothing runs yet.
    static Expected<MergeRun> plan(Session& session, std::string_view command, const json::Value& params,
                                   const std::vector<catalog::PhotoId>& photos, bool preview);
    // The run of a job planned by the caller, as a step of `command`.
    static MergeRun of(std::string command, MergeJob job);

    MergeRun(MergeRun&&) noexcept;
    MergeRun& operator=(MergeRun&&) noexcept;
    // Raises the worker's stop flag; its answer is dropped.
    ~MergeRun() override;

    // The job keeps its stages in `cache` for the next runs of the same photos (previews of one dialog).
    void keep_stages_in(std::shared_ptr<MergeCache> cache);

    // The job on the calling thread, never cancelled.
    MergeOutcome run_on_this_thread() const;
    // Starts the job on the worker "photo-merge", under the fault guard (a fault is the merge's error
    // text); `wake` is called (from any thread) once its outcome is there. The system's text when no
    // thread can start.
    base::expected<void, std::string> start(Session& session, std::function<void()> wake) override;
    // The worker's outcome once it has come (handed over once); "the merge stopped unexpectedly" when
    // the worker ended without one. Nothing while the job runs or before it started.
    std::optional<MergeOutcome> step(Session& session) override;

    // The stage the worker last reported and its fraction done: "Starting" and 0 at first.
    jobs::Progress progress() const override;
    // Asks the worker to stop; it checks between and inside its stages.
    void cancel() override { counters_.cancel(); }
    bool cancelled() const override { return counters_.cancelled(); }
    // The stop flag, readable after the run has moved.
    std::shared_ptr<const std::atomic<bool>> cancel_flag() const { return counters_.stop_flag(); }

    // The ending of a full-size merge, as one step of the run's command: the DNG written and added, with
    // its stack, automatic settings and crop as asked; the merge's facts with "id", "path" and "bytes".
    Expected<json::Value> finish(Session& session, MergeOutput output) const;

    const MergeJob& job() const { return job_; }
    const std::string& command() const { return command_; }

  private:
    struct Progress {
        mutable std::mutex mutex;
        float fraction = 0.0f;
        std::string stage = "Starting";
    };

    MergeRun() = default;

    std::string command_;
    // The planned job; the worker and run_on_this_thread run copies of it.
    MergeJob job_;
    std::shared_ptr<Progress> progress_ = std::make_shared<Progress>();
    jobs::Counters counters_;
    std::optional<base::Receiver<MergeOutcome>> receiver_;
};

// A full-size merge as one job from its start to its place in the library: the run on its worker, then, in
// the step that takes the run's output, its ending as one step of the run's command (`MergeRun::finish`).
// The ending is the merge's facts with "id", "path" and "bytes", or the error text.
class MergeIntoLibrary final : public jobs::Job<base::expected<json::Value, std::string>> {
  public:
    explicit MergeIntoLibrary(MergeRun run) : run_(std::move(run)) {}

    base::expected<void, std::string> start(Session& session, std::function<void()> wake) override {
        return run_.start(session, std::move(wake));
    }
    std::optional<base::expected<json::Value, std::string>> step(Session& session) override;
    jobs::Progress progress() const override { return run_.progress(); }
    void cancel() override { run_.cancel(); }
    bool cancelled() const override { return run_.cancelled(); }

    const MergeRun& run() const { return run_; }

  private:
    MergeRun run_;
};

}  // namespace vm::engine::merge

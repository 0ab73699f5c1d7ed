#pragma once
// One merge run, as the merge commands and the merge dialog both drive it: the settings of a merge
// command read and its photos planned into a job, the job run either at once on the calling thread or
// on the worker "photo-merge" while the caller polls its stage and may cancel it, and a full-size
// merge ended in one place: as a step of the command it belongs to, the DNG written beside the first
// photo and brought into the library (engine/session.hpp, finish_merge), with what the end of every
// command does (sidecars, the automatic version of the photo that stopped being active, the save).
//
//   auto run = merge::MergeRun::plan(session, "merge.hdr", params, photos, false);
//   // the command, on the session's thread:
//   auto output = run->run_here();  run->finish(session, std::move(*output));
//   // the dialog, frame after frame once `run->spawn()` started the worker:
//   run->progress();  run->cancel();  if (auto outcome = run->poll()) run->finish(session, …);

#include <atomic>
#include <base/channel.hpp>
#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <engine/command.hpp>
#include <engine/merge/merge_job.hpp>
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

class MergeRun {
  public:
    // The run of merge `command` ("merge.hdr", "merge.panorama", "merge.hdrPanorama") with the settings
    // of `params` over `photos`, for a preview or full size: the settings' error or the photos' refusal
    // (engine/session.hpp, plan_merge), else the planned run; nothing runs yet.
    static Expected<MergeRun> plan(Session& session, std::string_view command, const json::Value& params,
                                   const std::vector<catalog::PhotoId>& photos, bool preview);
    // The run of a job planned by the caller, as a step of `command`.
    static MergeRun of(std::string command, MergeJob job);

    MergeRun(MergeRun&&) noexcept;
    MergeRun& operator=(MergeRun&&) noexcept;
    // Raises the worker's stop flag; its answer is dropped.
    ~MergeRun();

    // The job keeps its stages in `cache` for the next runs of the same photos (previews of one dialog).
    void keep_stages_in(std::shared_ptr<MergeCache> cache);

    // The job on the calling thread, never cancelled.
    MergeOutcome run_here() const;
    // Starts the job on the worker "photo-merge", under the fault guard (a fault is the merge's error
    // text); the system's text when no thread can start.
    base::expected<void, std::string> spawn();
    // The worker's outcome once it has come (taken once); "the merge stopped unexpectedly" when the
    // worker ended without one. Nothing while the job runs or before it started.
    std::optional<MergeOutcome> poll();

    // The stage the worker last reported and its fraction done: "Starting" and 0 at first.
    std::pair<float, std::string> progress() const;
    // Asks the worker to stop; it checks between and inside its stages.
    void cancel() const noexcept;
    bool cancelled() const noexcept;
    // The stop flag, readable after the run has moved.
    std::shared_ptr<const std::atomic<bool>> cancel_flag() const { return cancel_; }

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
    // The planned job; the worker and run_here run copies of it.
    MergeJob job_;
    std::shared_ptr<Progress> progress_ = std::make_shared<Progress>();
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::optional<base::Receiver<MergeOutcome>> receiver_;
};

}  // namespace vm::engine::merge

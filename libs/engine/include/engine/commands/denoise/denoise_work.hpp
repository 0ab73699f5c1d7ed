#pragma once
// The AI Denoise work: the background denoising of the photos being looked at as a job of the driver,
// started once and stepped with the others every frame. It steps the denoise pump at its own rhythm (every
// 100 ms while a photo is made or waits, every half second with a model in use, every second without), at
// the pace the interface gives it from what the user does. It ends only when cancelled.
//
//   driver.start_job(session, DenoiseWork{}, wake);
//   each frame: work->set_pace(pace, now);  driver.step_jobs(…);  show(work->report());

#include <cstdint>
#include <engine/commands/denoise/denoise.hpp>
#include <engine/denoise/pump.hpp>
#include <engine/jobs/paced_job.hpp>
#include <optional>

namespace vm::engine::cmd::denoise {

inline constexpr double kWorkBusyStep = 0.1;    // seconds between steps while a photo is made or waits
inline constexpr double kWorkActiveStep = 0.5;  // seconds between steps with a model in use
inline constexpr double kWorkIdleStep = 1.0;    // seconds between steps without one

// What the work's steps left: the last pump step's report and the steps taken (counting up, so that a
// reader sees which frame stepped).
struct WorkReport {
    PumpReport pump;
    std::uint64_t steps = 0;
};

// The work's ending, once cancelled: what its steps left.
struct WorkEnding {
    WorkReport report;
};

// The frame time of the step after one at `now` whose pump step left `report`.
double next_work_step(const PumpReport& report, double now);

class DenoiseWork final : public jobs::PacedJob<WorkEnding, engine::denoise::Pace> {
  public:
    DenoiseWork() : PacedJob(engine::denoise::Pace::Default) {}

    // Steps no later than `at` (a photo shown waits to start).
    using PacedJob::hurry;

    // The tiles done of the photo being made.
    jobs::Progress progress() const override;

    const WorkReport& report() const { return report_; }

  private:
    std::optional<double> step_due(Session& session, engine::denoise::Pace pace, double now) override;
    WorkEnding ending() const override { return WorkEnding{report_}; }

    WorkReport report_;
};

}  // namespace vm::engine::cmd::denoise

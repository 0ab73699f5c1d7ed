#pragma once
// A paced job: long work that the interface starts once and that steps at a rhythm of its own, at the pace
// the interface gives it from what the user does (the face scan, the AI Denoise work). It has no worker to
// start; each frame the interface sets the pace and the frame's time, and the job's work steps when its
// rhythm is due then. It ends only when cancelled, its ending what its steps left.
//
//   class Scan final : public jobs::PacedJob<Ending, Pace> {
//       std::optional<double> step_due(Session&, Pace, double now) override;  // the time of the next step
//       Ending ending() const override;
//   };

#include <algorithm>
#include <base/expected.hpp>
#include <engine/jobs/job.hpp>
#include <functional>
#include <optional>
#include <string>

namespace vm::engine::jobs {

template <class E, class Pace>
class PacedJob : public Job<E> {
  public:
    // The pace of the frame at `now` (seconds of the interface's frame clock): the job steps when its
    // rhythm is due at this time.
    void set_pace(Pace pace, double now) {
        pace_ = pace;
        now_ = now;
    }

    base::expected<void, std::string> start(Session&, std::function<void()>) override { return {}; }
    // Once cancelled, the ending (handed over once); else, when the rhythm is due, one step of the work.
    std::optional<E> step(Session& session) final {
        if (ended_) return std::nullopt;
        if (cancelled_) {
            ended_ = true;
            return ending();
        }
        if (now_ < next_step_at_) return std::nullopt;
        if (const auto next = step_due(session, pace_, now_)) next_step_at_ = *next;
        return std::nullopt;
    }
    void cancel() override { cancelled_ = true; }
    bool cancelled() const override { return cancelled_; }

  protected:
    explicit PacedJob(Pace pace) : pace_(pace) {}

    // The work's step that is due at `now` at `pace`: the frame time of the next step, or none to try
    // again on the next frame.
    virtual std::optional<double> step_due(Session& session, Pace pace, double now) = 0;
    // What the steps left, handed over as the ending.
    virtual E ending() const = 0;
    // Steps no later than `at`.
    void hurry(double at) { next_step_at_ = std::min(next_step_at_, at); }

  private:
    Pace pace_;
    double now_ = 0.0;
    double next_step_at_ = 0.0;
    bool cancelled_ = false;
    bool ended_ = false;
};

}  // namespace vm::engine::jobs

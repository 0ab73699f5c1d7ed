// A paced job as the driver steps it: its work steps only when its rhythm is due at the frame's time, and
// once cancelled it hands its ending over once, however often it is stepped again.

#include <gtest/gtest.h>

#include <engine/jobs/paced_job.hpp>
#include <engine/session/session.hpp>
#include <optional>
#include <vector>

namespace vm::engine::jobs {
namespace {

// Counts its steps and records the pace and time of each; the next step is due `gap` seconds later.
class Counter final : public PacedJob<int, int> {
  public:
    explicit Counter(double gap) : PacedJob(1), gap_(gap) {}
    using PacedJob::hurry;
    Progress progress() const override { return {}; }

    std::vector<std::pair<int, double>> steps;

  private:
    std::optional<double> step_due(Session&, int pace, double now) override {
        steps.emplace_back(pace, now);
        return now + gap_;
    }
    int ending() const override { return static_cast<int>(steps.size()); }

    double gap_;
};

TEST(PacedJob, StepsWhenItsRhythmIsDueAndSoonerWhenHurried) {
    Session session;
    Counter job(1.0);
    struct Frame {
        int pace;
        double now;
        std::size_t steps_after;
    };
    // The first frame steps; the next step is due a second after it.
    constexpr Frame kFrames[] = {{1, 0.0, 1}, {1, 0.5, 1}, {2, 0.99, 1},
                                 {2, 1.0, 2}, {3, 1.5, 2}, {3, 2.0, 3}};
    for (const Frame& frame : kFrames) {
        job.set_pace(frame.pace, frame.now);
        EXPECT_EQ(job.step(session), std::nullopt) << "at " << frame.now;
        EXPECT_EQ(job.steps.size(), frame.steps_after) << "at " << frame.now;
    }
    // Each step saw the pace and time of its own frame.
    EXPECT_EQ(job.steps.back(), std::make_pair(3, 2.0));
    // Due at 3.0; hurried to 2.25, it steps then; a later hurry does not delay it.
    job.hurry(2.25);
    job.hurry(2.9);
    job.set_pace(3, 2.25);
    (void)job.step(session);
    EXPECT_EQ(job.steps.size(), 4u);
}

TEST(PacedJob, OnceCancelledItHandsItsEndingOverOnceAndStepsNoMore) {
    Session session;
    Counter job(0.0);
    job.set_pace(1, 0.0);
    (void)job.step(session);
    (void)job.step(session);
    ASSERT_EQ(job.steps.size(), 2u);
    EXPECT_FALSE(job.cancelled());
    job.cancel();
    EXPECT_TRUE(job.cancelled());
    EXPECT_EQ(job.step(session), std::optional<int>(2));
    for (int again = 0; again < 3; ++again) EXPECT_EQ(job.step(session), std::nullopt) << "step " << again;
    EXPECT_EQ(job.steps.size(), 2u);
}

}  // namespace
}  // namespace vm::engine::jobs

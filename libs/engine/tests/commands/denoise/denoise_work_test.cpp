// The AI Denoise work as a job of the driver: its rhythm, the frames it steps in, a photo shown that
// hurries it, and its ending once cancelled.
#include <gtest/gtest.h>

#include <engine/commands/denoise/denoise_work.hpp>
#include <engine/jobs/driver.hpp>
#include <engine/session/session.hpp>
#include <optional>
#include <utility>

namespace vm::engine::cmd::denoise {
namespace {

TEST(DenoiseWork, RhythmFollowsWhatTheStepLeft) {
    using Tiles = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
    struct Case {
        PumpReport step;
        double next;  // after a step at 20 s
    };
    const Case cases[] = {
        {{.active = true, .queued = 2, .running = Tiles({3, 12})}, 20.1},
        {{.active = true, .queued = 0, .running = Tiles({3, 12})}, 20.1},
        {{.active = true, .queued = 4, .running = std::nullopt}, 20.1},
        {{.active = true, .running = std::nullopt}, 20.5},
        {PumpReport{}, 21.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(next_work_step(c.step, 20.0), c.next) << c.step.queued;
}

TEST(DenoiseWork, TheDriverStepsItAtItsRhythmAndSoonerWhenHurried) {
    Session session;
    jobs::Driver driver;
    const jobs::DriverHost host;
    ASSERT_TRUE(driver.start_job(session, DenoiseWork{}, nullptr));
    EXPECT_EQ(driver.start_job(session, DenoiseWork{}, nullptr).error(),
              "the AI Denoise work is already running");
    DenoiseWork* work = driver.job<DenoiseWork>();
    ASSERT_NE(work, nullptr);
    // No model: a step each second of frame time.
    struct Frame {
        double now;
        std::uint64_t steps;
    };
    const Frame frames[] = {{0.0, 1}, {0.5, 1}, {0.99, 1}, {1.0, 2}, {1.5, 2}, {2.0, 3}};
    for (const Frame& f : frames) {
        work->set_pace(engine::denoise::Pace::Default, f.now);
        driver.step_jobs(session, host);
        EXPECT_EQ(work->report().steps, f.steps) << f.now;
    }
    EXPECT_FALSE(work->report().pump.active);
    work->hurry(2.2);
    work->set_pace(engine::denoise::Pace::Light, 2.2);
    driver.step_jobs(session, host);
    EXPECT_EQ(work->report().steps, 4U) << "hurried";
    work->hurry(9.0);  // later than its rhythm: no change
    work->set_pace(engine::denoise::Pace::Light, 3.2);
    driver.step_jobs(session, host);
    EXPECT_EQ(work->report().steps, 5U);

    work->cancel();
    driver.step_jobs(session, host);
    EXPECT_EQ(driver.job<DenoiseWork>(), nullptr);
    const auto ending = driver.take_ending<DenoiseWork>();
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->report.steps, 5U);
}

}  // namespace
}  // namespace vm::engine::cmd::denoise

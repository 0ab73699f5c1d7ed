// The face scan as a job of the driver: what its steps leave, its rhythm, the frames it steps in, and its
// ending once cancelled.
#include <gtest/gtest.h>

#include <engine/commands/faces/face_scan.hpp>
#include <engine/jobs/driver.hpp>
#include <engine/session/session.hpp>
#include <tuple>

namespace vm::engine::cmd::face_recognize {
namespace {

indexing::PumpReport pumped(std::uint64_t in_flight, std::uint64_t indexed, std::uint64_t pending) {
    return {.active = true, .in_flight = in_flight, .indexed_faces = indexed, .pending_photos = pending};
}

TEST(FaceScan, StepsKeepTheMostPendingAndTheirRhythm) {
    struct Case {
        indexing::PumpReport step;
        std::uint64_t peak;
        double next;  // after a step at 10 s
    };
    const Case cases[] = {
        {pumped(2, 7, 120), 120, 10.05},
        {pumped(0, 9, 80), 120, 10.05},  // fewer pending: the most stays
        {pumped(0, 500, 0), 0, 11.0},    // none pending: the most is forgotten, the 1-second rhythm
        {pumped(3, 500, 0), 0, 10.05},   // in flight only
        {pumped(0, 500, 3), 3, 10.05},
        {indexing::PumpReport{}, 0, 10.0},  // dormant: stepped again on the next frame
    };
    ScanReport report;
    std::uint64_t steps = 0;
    for (const Case& c : cases) {
        report = next_report(report, c.step);
        EXPECT_EQ(std::tuple(report.active, report.indexed_faces, report.pending_photos, report.in_flight),
                  std::tuple(c.step.active, c.step.indexed_faces, c.step.pending_photos, c.step.in_flight));
        EXPECT_EQ(report.pending_peak, c.peak) << c.step.pending_photos;
        EXPECT_EQ(report.steps, ++steps);
        EXPECT_DOUBLE_EQ(next_scan_step(report, 10.0), c.next) << c.step.pending_photos;
    }
}

TEST(FaceScan, TheDriverStepsItEveryFrameWhileItRestsAndKeepsItsEndingOnceCancelled) {
    Session session;
    jobs::Driver driver;
    const jobs::DriverHost host;
    ASSERT_TRUE(driver.start_job(session, FaceScan{}, nullptr));
    EXPECT_EQ(driver.start_job(session, FaceScan{}, nullptr).error(), "the face scan is already running");
    FaceScan* scan = driver.job<FaceScan>();
    ASSERT_NE(scan, nullptr);
    // Recognition is off: each frame's step finds the scan resting and asks for the next frame's.
    for (int frame = 1; frame <= 3; ++frame) {
        scan->set_pace(faces::worker::kFull, 0.05 * frame);
        driver.step_jobs(session, host);
        EXPECT_EQ(std::tuple(scan->report().due_steps, scan->report().steps, scan->report().active),
                  std::tuple(std::uint64_t(frame), std::uint64_t(frame), false));
    }
    EXPECT_EQ(scan->progress().fraction, 0.0f);
    EXPECT_FALSE(driver.take_ending<FaceScan>());

    scan->cancel();
    driver.step_jobs(session, host);
    EXPECT_EQ(driver.job<FaceScan>(), nullptr);
    const auto ending = driver.take_ending<FaceScan>();
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->report.steps, 3U);
    EXPECT_FALSE(driver.take_ending<FaceScan>()) << "handed over once";
    EXPECT_TRUE(driver.start_job(session, FaceScan{}, nullptr)) << "a new scan may start once it has ended";
}

}  // namespace
}  // namespace vm::engine::cmd::face_recognize

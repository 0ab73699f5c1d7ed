#pragma once
// The face scan: the background face work of the open library as a job of the driver, started once and
// stepped with the others every frame. It steps the face pump at its own rhythm (every 50 ms while photos
// are pending or in flight, every second when idle, every frame while it rests), at the pace the interface
// gives it from what the user does; while the recognition model in use is read from its file it waits.
// It ends only when cancelled.
//
//   driver.start_job(session, FaceScan{}, wake);
//   each frame: scan->set_pace(pace, now);  driver.step_jobs(…);  show(scan->report());

#include <cstdint>
#include <engine/commands/faces/face_recognize.hpp>
#include <engine/faces/worker.hpp>
#include <engine/jobs/paced_job.hpp>
#include <optional>

namespace vm::engine::cmd::face_recognize {

inline constexpr double kScanPendingStep = 0.05;  // seconds between steps while photos are to do
inline constexpr double kScanIdleStep = 1.0;      // seconds between steps when nothing is to do

// What the scan's steps left: whether recognition runs, the faces indexed, the photos still to do, the
// most of them since the list was last empty and those in flight with the workers; the steps that were
// due, those taken and those that waited for the model in use to be read (each counts up, so that a
// reader sees which frame stepped; a due step whose pump step failed is tried again on the next frame).
struct ScanReport {
    bool active = false;
    std::uint64_t indexed_faces = 0;
    std::uint64_t pending_photos = 0;
    std::uint64_t pending_peak = 0;
    std::uint64_t in_flight = 0;
    std::uint64_t due_steps = 0;
    std::uint64_t steps = 0;
    std::uint64_t model_waits = 0;
};

// The scan's ending, once cancelled: what its steps left.
struct ScanEnding {
    ScanReport report;
};

// What the scan's steps left once a pump step has left `step` after `before`: the step's counts, the most
// photos pending since the list was last empty, one step more.
ScanReport next_report(const ScanReport& before, const indexing::PumpReport& step);
// The frame time of the step after one at `now` whose steps left `report`.
double next_scan_step(const ScanReport& report, double now);

class FaceScan final : public jobs::PacedJob<ScanEnding, faces::worker::Pace> {
  public:
    FaceScan() : PacedJob(faces::worker::kNormal) {}

    // The photos done of the most pending since the list was last empty.
    jobs::Progress progress() const override;

    const ScanReport& report() const { return report_; }

  private:
    std::optional<double> step_due(Session& session, faces::worker::Pace pace, double now) override;
    ScanEnding ending() const override { return ScanEnding{report_}; }

    ScanReport report_;
};

}  // namespace vm::engine::cmd::face_recognize

#include <algorithm>
#include <engine/commands/faces/face_scan.hpp>

namespace vm::engine::cmd::face_recognize {

ScanReport next_report(const ScanReport& before, const indexing::PumpReport& step) {
    ScanReport after = before;
    after.active = step.active;
    after.indexed_faces = step.indexed_faces;
    after.pending_photos = step.pending_photos;
    after.pending_peak = step.pending_photos == 0 ? 0 : std::max(before.pending_peak, step.pending_photos);
    after.in_flight = step.in_flight;
    ++after.steps;
    return after;
}

double next_scan_step(const ScanReport& report, double now) {
    if (!report.active) return now;
    return report.pending_photos > 0 || report.in_flight > 0 ? now + kScanPendingStep : now + kScanIdleStep;
}

std::optional<double> FaceScan::step_due(Session& session, faces::worker::Pace pace, double now) {
    ++report_.due_steps;
    // While the model in use is read from its file on its own thread, the scan skips its step.
    if (reading_model(session)) {
        ++report_.model_waits;
        return std::nullopt;
    }
    const auto stepped = indexing::step_pump(session, pace);
    if (!stepped) return std::nullopt;  // tried again on the next frame
    report_ = next_report(report_, *stepped);
    return next_scan_step(report_, now);
}

jobs::Progress FaceScan::progress() const {
    return jobs::Progress::of_items(report_.pending_peak - report_.pending_photos, report_.pending_peak);
}

}  // namespace vm::engine::cmd::face_recognize

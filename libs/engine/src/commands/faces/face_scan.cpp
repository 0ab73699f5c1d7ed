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

void FaceScan::set_pace(faces::worker::Pace pace, double now) {
    pace_ = pace;
    now_ = now;
}

base::expected<void, std::string> FaceScan::start(Session&, std::function<void()>) {
    return {};
}

std::optional<ScanEnding> FaceScan::step(Session& session) {
    if (ended_) return std::nullopt;
    if (cancelled_) {
        ended_ = true;
        return ScanEnding{report_};
    }
    if (now_ < next_step_at_) return std::nullopt;
    ++report_.due_steps;
    // While the model in use is read from its file on its own thread, the scan skips its step.
    if (reading_model(session)) {
        ++report_.model_waits;
        return std::nullopt;
    }
    const auto stepped = indexing::step_pump(session, pace_);
    if (!stepped) return std::nullopt;  // tried again on the next frame
    report_ = next_report(report_, *stepped);
    next_step_at_ = next_scan_step(report_, now_);
    return std::nullopt;
}

jobs::Progress FaceScan::progress() const {
    return jobs::Progress::of_items(report_.pending_peak - report_.pending_photos, report_.pending_peak);
}

}  // namespace vm::engine::cmd::face_recognize

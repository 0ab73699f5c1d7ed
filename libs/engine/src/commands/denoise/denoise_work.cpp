#include <algorithm>
#include <engine/commands/denoise/denoise_work.hpp>

namespace vm::engine::cmd::denoise {

double next_work_step(const PumpReport& report, double now) {
    if (report.running || report.queued > 0) return now + kWorkBusyStep;
    return report.active ? now + kWorkActiveStep : now + kWorkIdleStep;
}

void DenoiseWork::set_pace(engine::denoise::Pace pace, double now) {
    pace_ = pace;
    now_ = now;
}

void DenoiseWork::hurry(double at) {
    next_step_at_ = std::min(next_step_at_, at);
}

base::expected<void, std::string> DenoiseWork::start(Session&, std::function<void()>) {
    return {};
}

std::optional<WorkEnding> DenoiseWork::step(Session& session) {
    if (ended_) return std::nullopt;
    if (cancelled_) {
        ended_ = true;
        return WorkEnding{report_};
    }
    if (now_ < next_step_at_) return std::nullopt;
    const auto stepped = step_pump(session, pace_);
    if (!stepped) return std::nullopt;  // tried again on the next frame
    report_.pump = *stepped;
    ++report_.steps;
    next_step_at_ = next_work_step(report_.pump, now_);
    return std::nullopt;
}

jobs::Progress DenoiseWork::progress() const {
    const auto& running = report_.pump.running;
    return running ? jobs::Progress::of_items(running->first, running->second) : jobs::Progress{};
}

}  // namespace vm::engine::cmd::denoise

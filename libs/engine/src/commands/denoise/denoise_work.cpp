/*
 * Steps the denoise pump when it is due and picks the next due time from the pump's report, which
 * is kept so that progress() can answer between steps without touching the pump.
 */
#include <engine/commands/denoise/denoise_work.hpp>

namespace vm::engine::cmd::denoise {

double next_work_step(const PumpReport& report, double now) {
    // Queued work counts as busy even when nothing runs yet, and this test wins over `active`.
    if (report.running || report.queued > 0) return now + kWorkBusyStep;
    return report.active ? now + kWorkActiveStep : now + kWorkIdleStep;
}

std::optional<double> DenoiseWork::step_due(Session& session, engine::denoise::Pace pace, double now) {
    const auto stepped = step_pump(session, pace);
    if (!stepped) return std::nullopt;  // tried again on the next frame
    report_.pump = *stepped;
    ++report_.steps;
    return next_work_step(report_.pump, now);
}

jobs::Progress DenoiseWork::progress() const {
    const auto& running = report_.pump.running;
    return running ? jobs::Progress::of_items(running->first, running->second) : jobs::Progress{};
}

}  // namespace vm::engine::cmd::denoise

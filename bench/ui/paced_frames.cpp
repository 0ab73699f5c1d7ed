/*
 * Draws frames through the driver on a 1/60 s schedule and keeps each drawing time, without the
 * wait, for the statistics.
 */
#include "paced_frames.hpp"

#include <algorithm>
#include <thread>

namespace vm::bench::ui {
namespace {
constexpr auto kFrameGap = std::chrono::microseconds(16'667);
}

PacedFrames::PacedFrames(FrameDriver& driver) : driver_(driver), next_(Clock::now()) {}

double PacedFrames::frame() {
    const auto t0 = Clock::now();
    driver_.frame();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    ms_.push_back(ms);
    // A late frame restarts the schedule from now: 40 ms from slot 0 gives 40, not 16.7, so missed
    // slots are not made up in a burst.
    next_ = std::max(next_ + kFrameGap, Clock::now());
    std::this_thread::sleep_until(next_);
    return ms;
}

double PacedFrames::longest() const {
    return ms_.empty() ? 0.0 : *std::max_element(ms_.begin(), ms_.end());
}

double PacedFrames::median() const {
    if (ms_.empty()) return 0.0;
    // nth_element reorders, so it works on a copy.
    std::vector<double> v = ms_;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

std::size_t PacedFrames::over_goal() const {
    return static_cast<std::size_t>(
        std::count_if(ms_.begin(), ms_.end(), [](double m) { return m > kFrameGoalMs; }));
}

}  // namespace vm::bench::ui

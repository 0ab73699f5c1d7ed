#pragma once
// Frames drawn one each 1/60 s of real time, each one timed: for benchmarks that watch the interface
// while work goes on beside it (a background thread, a preview being planned).

#include <chrono>
#include <vector>

#include "frame_driver.hpp"

namespace vm::bench::ui {

inline constexpr double kFrameGoalMs = 1000.0 / 60.0;

class PacedFrames {
  public:
    explicit PacedFrames(FrameDriver& driver);

    // Draws one frame, waits for the next 1/60 s slot and gives the frame's time in ms.
    double frame();

    const std::vector<double>& ms() const noexcept { return ms_; }
    double longest() const;
    double median() const;
    // Frames above 16.7 ms.
    std::size_t over_goal() const;
    void clear() { ms_.clear(); }

  private:
    using Clock = std::chrono::steady_clock;
    FrameDriver& driver_;
    Clock::time_point next_;
    std::vector<double> ms_;
};

}  // namespace vm::bench::ui

#pragma once
// Repaint requests: at once from any thread, or after a delay from the UI thread. The frame loop
// sleeps until the earliest one is due (or an idle limit passes). A wake-up without a repaint has the
// loop run its logic once and draw only when a repaint is due by then.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace vm::ui::shell {

class FrameWaker {
  public:
    using Clock = std::chrono::steady_clock;

    void request();
    void request_after(Clock::duration delay);
    // Has the frame loop run its logic at once (any thread); no repaint is asked for.
    void wake();
    // Called after each `request` (any thread), e.g. to wake the window library's event wait.
    void set_notify(std::function<void()> notify);

    // Waits until a repaint is due, a wake-up came or `idle` passed; true when a repaint was due (and
    // is taken).
    bool wait(std::chrono::milliseconds idle);
    // The time until the earliest repaint is due, at most `idle` (zero when one is due). The frame loop
    // asks it right before it waits for that long.
    Clock::duration time_left(std::chrono::milliseconds idle);
    // When the frame loop last began to wait, in `wait` or after `time_left`.
    Clock::time_point asleep_since();
    // Takes a due repaint: true when one was due. A later deadline is kept.
    bool take_due();

  private:
    bool due_locked(Clock::time_point now) const;
    bool take_locked(Clock::time_point now);

    std::mutex mutex_;
    std::condition_variable cv_;
    bool requested_ = false;
    bool woken_ = false;
    std::optional<Clock::time_point> at_;
    Clock::time_point asleep_since_{};
    std::function<void()> notify_;
};

}  // namespace vm::ui::shell

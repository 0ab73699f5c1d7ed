/*
 * Lets threads ask for a repaint, at once or after a delay, and lets the frame loop sleep until
 * one is due. The flags and the deadline are shared under one mutex; wait and take_due consume
 * them, while time_left only looks.
 */
#include <ui/shell/frame_waker.hpp>

namespace vm::ui::shell {

void FrameWaker::request() {
    std::function<void()> notify;
    {
        std::lock_guard lock(mutex_);
        requested_ = true;
        // Copied under the lock and called after it, so the callback may call back into this
        // object without deadlock.
        notify = notify_;
    }
    cv_.notify_one();
    if (notify) notify();
}

void FrameWaker::request_after(Clock::duration delay) {
    std::lock_guard lock(mutex_);
    const auto at = Clock::now() + delay;
    // Only the earliest deadline is kept: with 50 ms pending, asking for 200 ms changes nothing.
    if (!at_ || at < *at_) at_ = at;
}

void FrameWaker::wake() {
    std::function<void()> notify;
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
        notify = notify_;
    }
    cv_.notify_one();
    if (notify) notify();
}

void FrameWaker::set_notify(std::function<void()> notify) {
    std::lock_guard lock(mutex_);
    notify_ = std::move(notify);
}

bool FrameWaker::due_locked(Clock::time_point now) const {
    return requested_ || (at_ && *at_ <= now);
}

bool FrameWaker::take_locked(Clock::time_point now) {
    if (!due_locked(now)) return false;
    requested_ = false;
    // A deadline still ahead (asked for by the work of the frame that takes this repaint) stands.
    if (at_ && *at_ <= now) at_.reset();
    return true;
}

bool FrameWaker::wait(std::chrono::milliseconds idle) {
    std::unique_lock lock(mutex_);
    asleep_since_ = Clock::now();
    auto until = asleep_since_ + idle;
    if (at_ && *at_ < until) until = *at_;
    // A wake ends the sleep too, but the result is true only when a repaint is due.
    cv_.wait_until(lock, until, [&] { return requested_ || woken_; });
    woken_ = false;
    return take_locked(Clock::now());
}

FrameWaker::Clock::duration FrameWaker::time_left(std::chrono::milliseconds idle) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    asleep_since_ = now;
    if (due_locked(now)) return Clock::duration::zero();
    Clock::duration left = idle;
    if (at_ && *at_ - now < left) left = *at_ - now;
    return left;
}

FrameWaker::Clock::time_point FrameWaker::asleep_since() {
    std::lock_guard lock(mutex_);
    return asleep_since_;
}

bool FrameWaker::take_due() {
    std::lock_guard lock(mutex_);
    woken_ = false;
    return take_locked(Clock::now());
}

}  // namespace vm::ui::shell

// The frame loop's wake-ups: a wake-up from another thread ends the wait without a repaint being due,
// and leaves a repaint that is due in place.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <ui/shell/frame_waker.hpp>

namespace vm::ui {
namespace {

using namespace std::chrono_literals;

constexpr auto kLongIdle = 10s;
constexpr auto kWakeAfter = 20ms;
constexpr auto kPromptly = 5s;

TEST(FrameWaker, AWakeUpEndsTheWaitWithoutARepaintAndKeepsADueOne) {
    FrameWaker waker;
    std::thread other([&] {
        std::this_thread::sleep_for(kWakeAfter);
        waker.wake();
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(waker.wait(std::chrono::duration_cast<std::chrono::milliseconds>(kLongIdle)));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kPromptly);
    other.join();
    EXPECT_FALSE(waker.take_due());

    // A repaint asked for before a wake-up is still due after it, and taken once.
    waker.request_after(0ms);
    waker.wake();
    EXPECT_TRUE(waker.wait(std::chrono::duration_cast<std::chrono::milliseconds>(kLongIdle)));
    EXPECT_FALSE(waker.take_due());
    waker.request();
    waker.wake();
    EXPECT_TRUE(waker.take_due());
}

}  // namespace
}  // namespace vm::ui

// The frame loop's repaint requests and wake-ups: a request taken with what is due leaves a later
// deadline standing, and a wake-up from another thread ends the wait without a repaint being due and
// leaves a repaint that is due in place.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <ui/shell/frame_waker.hpp>

namespace vm::ui::shell {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kIdle = 60s;
constexpr auto kLater = 10s;
constexpr auto kLongIdle = 10s;
constexpr auto kWakeAfter = 20ms;
constexpr auto kPromptly = 5s;

// A deadline asked for while a repaint was already due (as the frame's work asks for its next repaint
// before the loop takes the due one) is still waited for after the take; one that is due is taken with it.
TEST(FrameWaker, TakingADueRepaintKeepsALaterDeadline) {
    struct Row {
        const char* what;
        bool via_wait;
    };
    for (const Row row : {Row{"take_due", false}, Row{"wait", true}}) {
        FrameWaker w;
        w.request();
        w.request_after(kLater);
        EXPECT_TRUE(row.via_wait ? w.wait(0ms) : w.take_due()) << row.what;
        const auto left = w.time_left(kIdle);
        EXPECT_GT(left, FrameWaker::Clock::duration::zero()) << row.what;
        EXPECT_LE(left, kLater) << row.what << ": the later deadline was dropped with the due request";
        EXPECT_FALSE(w.take_due()) << row.what << ": the later deadline is not due yet";

        FrameWaker due;
        due.request_after(0ms);
        due.request();
        EXPECT_TRUE(row.via_wait ? due.wait(0ms) : due.take_due()) << row.what;
        EXPECT_FALSE(due.take_due()) << row.what << ": a taken deadline came back";
        EXPECT_EQ(due.time_left(kIdle), kIdle) << row.what;
    }
}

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
}  // namespace vm::ui::shell

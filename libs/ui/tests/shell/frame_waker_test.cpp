// Repaint requests taken by the frame loop: a request taken with what is due leaves a later deadline
// standing.
#include <gtest/gtest.h>

#include <chrono>
#include <ui/shell/frame_waker.hpp>

namespace vm::ui {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kIdle = 60s;
constexpr auto kLater = 10s;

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

}  // namespace
}  // namespace vm::ui

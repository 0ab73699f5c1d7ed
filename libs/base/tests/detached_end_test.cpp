// A test executable whose case leaves a detached thread running past the end's grace: the executable
// fails, naming the thread (the CTest test expects that failure).
#include <gtest/gtest.h>

#include <base/spawn.hpp>
#include <chrono>
#include <thread>

namespace vm::base {
namespace {

// Longer than the grace the end gives.
constexpr auto kLingering = std::chrono::seconds(20);

TEST(DetachedEnd, AThreadLeftRunningFailsTheExecutable) {
    ASSERT_TRUE(spawn_guarded_detached("vm-lingering", [] { std::this_thread::sleep_for(kLingering); }));
}

}  // namespace
}  // namespace vm::base

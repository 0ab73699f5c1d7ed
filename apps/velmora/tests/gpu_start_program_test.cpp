// The GPU context is made while the library opens, on the warm-up thread, so that the first frames (the
// first requests' answers, the settings pushed to the engine) never wait for it: the built program
// without a window, driven over its control channel.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "driven_library.hpp"

namespace vm::app::gpu_start_program_test {
namespace {

using testing::DrivenLibrary;
using testing::Remote;

// The thread named in the log line of the GPU context's making ("gpu: <adapter> …", or the software
// adapter passed over): "[thread] velmora_gpu::ctx: gpu: …".
constexpr std::string_view kContextLine = R"(\[([^\]]+)\] velmora_gpu::ctx: gpu: )";
constexpr std::string_view kWarmUpThread = "vm-gpu-init";
constexpr auto kContextWithin = std::chrono::seconds(10);

TEST(GpuStart, TheContextIsMadeOffTheFrameThread) {
    DrivenLibrary lib;
    Remote r(lib);
    ASSERT_TRUE(r.client);
    // Two answers: the second comes from a frame after the one that pushed the GPU setting.
    r.ok("library.info");
    r.ok("app.gpu");
    const std::optional<std::string> thread = r.program->wait_for(std::string(kContextLine), kContextWithin);
    if (!thread) GTEST_SKIP() << "no GPU context was made on this machine:\n" << r.program->err();
    EXPECT_EQ(*thread, kWarmUpThread) << "the GPU context was made on the thread that asked for it first\n"
                                      << r.program->err();
}

}  // namespace
}  // namespace vm::app::gpu_start_program_test

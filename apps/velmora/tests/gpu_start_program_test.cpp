// The GPU context is made on the warm-up thread, while the library opens or once the GPU is turned on in
// Settings, so that the frames (the requests' answers, the settings pushed to the engine) never wait for it:
// the built program driven over its control channel, and in its window by real clicks.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <json/value.hpp>
#include <optional>
#include <string>

#include "driven_library.hpp"
#include "ui_remote.hpp"
#include "x_input.hpp"

namespace vm::app::gpu_start_program_test {
namespace {

using testing::at;
using testing::DrivenLibrary;
using testing::Remote;

// The thread named in the log line of the GPU context's making ("gpu: <adapter> …", or the software
// adapter passed over): "[thread] velmora_gpu::ctx: gpu: …".
constexpr std::string_view kContextLine = R"(\[([^\]]+)\] velmora_gpu::ctx: gpu: )";
constexpr std::string_view kWarmUpThread = "vm-gpu-init";
constexpr auto kContextWithin = std::chrono::seconds(10);
constexpr auto kLineWithin = std::chrono::seconds(5);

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

// The GPU setting of the interface, as Settings sets it.
void set_gpu(Remote& r, bool on) {
    const auto reply = r.client->call(fmt::format(
        R"({{"method":"ui.set","params":{{"settings":{{"gpu":{}}}}},"id":{}}})", on, r.next_id++));
    ASSERT_TRUE(reply);
    EXPECT_EQ(at(testing::parse_reply(*reply), {"result", "settings", "gpu"}), json::Value(on)) << *reply;
}

// Leaves the GPU off in the library's settings, for the program's next start.
void keep_gpu_off(DrivenLibrary& lib) {
    Remote r(lib);
    ASSERT_TRUE(r.client);
    set_gpu(r, false);
    r.quit();
}

// Turned on in Settings after a start with it off, the GPU's context is made on the warm-up thread too: the
// frame that takes the new setting neither makes it nor waits for it.
TEST(GpuStart, TurnedOnInSettingsTheContextIsMadeOffTheFrameThread) {
    DrivenLibrary lib;
    keep_gpu_off(lib);
    if (::testing::Test::HasFatalFailure()) return;
    Remote r(lib);
    ASSERT_TRUE(r.client);
    ASSERT_EQ(at(r.ok("app.gpu"), {"enabled"}), json::Value(false)) << "the setting did not stay off";
    set_gpu(r, true);
    r.ok("library.info");  // answered in a frame after the one that took the setting
    const std::optional<std::string> thread = r.program->wait_for(std::string(kContextLine), kContextWithin);
    if (!thread) GTEST_SKIP() << "no GPU context was made on this machine:\n" << r.program->err();
    EXPECT_EQ(*thread, kWarmUpThread) << "the GPU context was made on the thread that took the setting\n"
                                      << r.program->err();
    r.quit();
}

// Has the kernel stamp each piece of data the socket receives with the time it came.
bool stamp_arrivals(int fd) {
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

// Data waiting on a socket: when it came (the kernel's stamp, on the real-time clock), where the kernel
// stamped it.
struct Arrival {
    std::optional<std::chrono::nanoseconds> stamp;
};

// The data waiting on `fd`, waiting up to `within` for some; none when nothing came. The data stays to be
// read.
std::optional<Arrival> arrival(int fd, std::chrono::milliseconds within) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(within.count())) <= 0) return std::nullopt;
    char byte = 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    if (::recvmsg(fd, &m, MSG_PEEK) <= 0) return std::nullopt;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec t{};
            std::memcpy(&t, CMSG_DATA(c), sizeof t);
            return Arrival{std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)};
        }
    return Arrival{};
}

// The line of a context made on an adapter: "gpu: <adapter label>, buffers ≤ … MiB".
constexpr std::string_view kMadeLine = R"(velmora_gpu::ctx: gpu: (.+), buffers )";

// Turned on over the control channel after a start with it off, the context is made on the warm-up thread
// as well, and the frames go on meanwhile: another connection's look at the interface, sent after the
// command, is answered first. "app.gpu" answers once the making has ended, naming the adapter the making
// logged. Headless, and in the window under Xvfb.
TEST(GpuStart, TurnedOnOverTheChannelTheContextIsMadeOffTheFrameThread) {
    DrivenLibrary lib;
    lib.env.push_back("VELMORA_GPU_ALLOW_SOFTWARE=1");  // an adapter to name where only llvmpipe renders
    keep_gpu_off(lib);
    if (::testing::Test::HasFatalFailure()) return;
    testing::UiRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    const json::Value off = r.command("app.gpu");
    ASSERT_EQ(at(off, {"enabled"}), json::Value(false)) << "the setting did not stay off";
    EXPECT_EQ(at(off, {"adapter"}), json::Value()) << json::to_string(off);
    const std::optional<std::uint16_t> port = r.program->control_port();
    ASSERT_TRUE(port);
    testing::Client look(*port);
    // Each reply's arrival is read from the kernel's receive time stamp, so that the order is the one the
    // program sent them in, however late the test itself reads them.
    for (const testing::Client* c : {r.client.get(), &look}) ASSERT_TRUE(stamp_arrivals(c->fd()));
    const auto send_line = [](testing::Client& c, std::string_view request) {
        return c.send(std::string(request) + "\n");
    };
    ASSERT_TRUE(send_line(
        *r.client,
        R"({"method":"command","params":{"command":"app.gpu","params":{"enabled":true}},"id":1001})"));
    ASSERT_TRUE(send_line(look, R"({"method":"ui.inspect","id":1002})"));
    const std::optional<Arrival> looked = arrival(look.fd(), kContextWithin);
    ASSERT_TRUE(looked) << "the look was not answered\n" << r.program->err();
    const std::optional<Arrival> answered = arrival(r.client->fd(), kContextWithin);
    ASSERT_TRUE(answered) << r.program->err();
    if (looked->stamp && answered->stamp) {
        EXPECT_LT(*looked->stamp, *answered->stamp)
            << "the command was answered before a look sent after it: the frame waited for the making";
    } else {
        std::printf("this kernel stamps no data this socket receives: the replies' order is not checked\n");
    }
    ASSERT_TRUE(look.line());
    const std::optional<std::string> reply = r.client->line(kContextWithin);
    ASSERT_TRUE(reply) << r.program->err();
    const json::Value on = at(testing::parse_reply(*reply), {"result"});
    EXPECT_EQ(at(on, {"enabled"}), json::Value(true)) << *reply;
    const std::optional<std::string> thread = r.program->wait_for(std::string(kContextLine), kContextWithin);
    if (!thread) GTEST_SKIP() << "no GPU context was made on this machine:\n" << r.program->err();
    EXPECT_EQ(*thread, kWarmUpThread) << "the GPU context was made on the thread that took the command\n"
                                      << r.program->err();
    // The answer came after the making: the adapter is the one its line names, or none where it found none.
    const std::optional<std::string> adapter = r.program->wait_for(std::string(kMadeLine), kLineWithin);
    EXPECT_EQ(at(on, {"adapter"}), adapter ? json::Value(*adapter) : json::Value()) << *reply;
    EXPECT_EQ(at(on, {"available"}), json::Value(adapter.has_value())) << *reply;
    // Asked again, it answers the same.
    EXPECT_EQ(json::to_string(r.command("app.gpu")), json::to_string(on));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

constexpr std::string_view kTitle = "Orvane Kestrane Ruzidav";
// The hint under the GPU box once the context's making has ended: the adapter that renders, or why the CPU
// does.
constexpr std::string_view kMadeHints[] = {"GPU: ", "Rendering on the CPU: ", "No usable GPU found"};
constexpr std::string_view kStartingHint = "starting…";

// The same as a person does it in the window: Settings opened, then the Performance tab and "Use the GPU for
// rendering" clicked with real clicks. The box shows on, the context is made on the warm-up thread, and the
// hint under the box comes to say what renders.
TEST(GpuStart, ClickedOnInSettingsTheContextIsMadeOffTheFrameThread) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    DrivenLibrary lib;
    {
        testing::UiRemote r(lib.start_ui(true));
        ASSERT_TRUE(r.client);
        r.ok("ui.set", R"({"settings":{"gpu":false}})");
        r.ok("app.quit");
        ASSERT_EQ(r.program->wait(), 0) << r.program->err();
    }
    testing::UiRemote r(lib.start_ui(true));
    ASSERT_TRUE(r.client);
    auto x = testing::XInput::open(kTitle);
    ASSERT_TRUE(x) << "no window to send input to";
    const double scale = at(r.ok("ui.inspect"), {"pixelsPerPoint"}).number_as_f64();
    const auto click = [&](std::string_view name) {
        const std::optional<testing::Box> b = r.wait_for(name);
        ASSERT_TRUE(b) << name << " is not shown";
        x->click(((*b)[0] + (*b)[2] / 2.0) * scale, ((*b)[1] + (*b)[3] / 2.0) * scale);
    };
    r.command("app.settings");
    click("button:settingsTab-performance");
    click("check:settings.gpu");
    const json::Value shown = r.inspect_until([](const json::Value& seen) {
        const std::string texts = json::to_string(at(seen, {"texts"}));
        return texts.find(kStartingHint) == std::string::npos &&
               std::ranges::any_of(kMadeHints,
                                   [&](std::string_view h) { return texts.find(h) != std::string::npos; });
    });
    EXPECT_EQ(at(r.ok("ui.set"), {"settings", "gpu"}), json::Value(true)) << "the click did not turn it on";
    const std::optional<std::string> thread = r.program->wait_for(std::string(kContextLine), kContextWithin);
    if (!thread) GTEST_SKIP() << "no GPU context was made on this machine:\n" << r.program->err();
    EXPECT_EQ(*thread, kWarmUpThread) << "the GPU context was made on the thread that took the click\n"
                                      << json::to_string(at(shown, {"texts"}));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

constexpr std::string_view kRaw = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
// A Vulkan driver ("libvulkan_lvp.so", "libvulkan_radeon.so", …; the loader is "libvulkan.so") and the
// compiler library the software drivers load.
constexpr std::string_view kDriverMarks[] = {"libvulkan_", "libLLVM"};
constexpr std::string_view kSoftwareLine = R"(velmora_gpu::ctx: gpu: only a software adapter \()";

// The lines of the process's memory map naming a Vulkan driver or the compiler library.
std::string driver_maps(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/maps", pid));
    std::string line, found;
    while (std::getline(in, line))
        for (const auto mark : kDriverMarks)
            if (line.find(mark) != std::string::npos) found += line + "\n";
    return found;
}

// A library of one raw, exported by the program without a window: the GPU start-up's listing of the
// adapters runs apart, and a driver the program does not use stays out of its memory; the same answers
// and log lines as before. With the software adapter allowed, the program uses it and loads it itself.
TEST(GpuStart, AnAdapterTheProgramDoesNotUseIsNeverLoadedIntoIt) {
    DrivenLibrary lib;
    const auto raw = lib.add_sample(kRaw);
    if (::testing::Test::HasFailure()) return;
    {
        Remote r(lib);
        ASSERT_TRUE(r.client);
        r.ok("app.export", fmt::format(R"({{"ids":[1],"dir":"{}","format":"jpeg","quality":90}})",
                                       (lib.home.path / "out").string()));
        const json::Value gpu = r.ok("app.gpu", R"({"enabled":true})");
        if (at(gpu, {"available"}) == json::Value(true)) GTEST_SKIP() << "the GPU renders on this machine";
        EXPECT_EQ(driver_maps(r.program->pid()), "") << json::to_string(gpu);
        const json::Value reason = at(gpu, {"reason"});
        ASSERT_TRUE(reason.is_string()) << json::to_string(gpu);
        if (reason.as_string().starts_with("software adapter (")) {
            EXPECT_TRUE(reason.as_string().ends_with(") skipped: the CPU pipeline is faster"))
                << reason.as_string();
            EXPECT_TRUE(r.program->wait_for(std::string(kSoftwareLine), kLineWithin)) << r.program->err();
        }
        r.quit();
    }
    lib.env.push_back("VELMORA_GPU_ALLOW_SOFTWARE=1");
    Remote allowed(lib);
    ASSERT_TRUE(allowed.client);
    const json::Value gpu = allowed.ok("app.gpu", R"({"enabled":true})");
    if (at(gpu, {"available"}) != json::Value(true))
        GTEST_SKIP() << "no adapter at all on this machine: " << json::to_string(gpu);
    EXPECT_NE(driver_maps(allowed.program->pid()), "") << "the adapter in use is loaded where it renders";
    allowed.quit();
}

}  // namespace
}  // namespace vm::app::gpu_start_program_test

// Round trip of one control request through the running program, headless and otherwise idle: the
// request line crosses loopback TCP, a connection thread checks it and hands it to the frame loop,
// which wakes on the repaint request, runs the command ("journal.list", which reads nothing from
// disk) and sends the reply back. The peer is the same line bounced by a bare loopback echo thread:
// the floor of any protocol on this machine.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <laps.hpp>
#include <thread>
#include <vector>

#include "program_process.hpp"
#include "socket_client.hpp"
#include "temp_dir.hpp"

namespace {

using vm::app::testing::Client;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kRequest = R"({"id":1,"method":"command","params":{"command":"journal.list"}})";
// The interface's inspection object: the UI state, geometry, timings and the memory report.
constexpr std::string_view kInspect = R"({"id":1,"method":"ui.inspect"})";

// Times every call and reports the median and the 99th percentile besides the laps.
void run_calls(benchmark::State& state, Client& client, const char* name,
               std::string_view request = kRequest) {
    vm::bench::Laps laps(state, name);
    std::vector<double> us;
    const std::string line = std::string(request) + "\n";
    for (auto _ : state) {
        laps.next();
        const auto t0 = Clock::now();
        if (!client.send(line) || !client.line()) {
            state.SkipWithError("no reply");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    laps.done();
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
}

void BM_ControlRoundTrip(benchmark::State& state) {
    vm::app::testing::TempDir home;
    vm::app::testing::Program program(
        VELMORA_BINARY, {"--memory", "--control", "0"},
        {"HOME=" + home.path.string(), "VELMORA_HEADLESS=1", "VELMORA_NO_PREFS=1"});
    const auto port = program.control_port();
    if (!port) {
        state.SkipWithError("the program did not report its control port");
        return;
    }
    Client client(*port);
    run_calls(state, client, "ControlRoundTrip");
    client.call(R"({"method":"app.quit"})");
    program.wait();
}
BENCHMARK(BM_ControlRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_InspectRoundTrip(benchmark::State& state) {
    vm::app::testing::TempDir home;
    vm::app::testing::Program program(
        VELMORA_BINARY, {"--memory", "--control", "0"},
        {"HOME=" + home.path.string(), "VELMORA_HEADLESS=1", "VELMORA_NO_PREFS=1"});
    const auto port = program.control_port();
    if (!port) {
        state.SkipWithError("the program did not report its control port");
        return;
    }
    Client client(*port);
    run_calls(state, client, "InspectRoundTrip", kInspect);
    client.call(R"({"method":"app.quit"})");
    program.wait();
}
BENCHMARK(BM_InspectRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Echoes every line back on one thread.
void BM_LoopbackEcho(benchmark::State& state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        state.SkipWithError("no loopback socket");
        return;
    }
    std::thread echo([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        char buf[8192];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
            if (::send(fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
        ::close(fd);
    });
    {
        Client client(ntohs(a.sin_port));
        run_calls(state, client, "LoopbackEcho");
    }
    echo.join();
    ::close(listener);
}
BENCHMARK(BM_LoopbackEcho)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    return vm::bench::run(
        argc, argv,
        {{"ControlRoundTrip", "LoopbackEcho", "the program checks, queues and runs the command"}});
}

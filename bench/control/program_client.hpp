// The built program run headless on a library over its control channel, for the benchmarks that time
// commands through it: the request line of a command, a call that waits past the program's own 60 s
// limit, and the quit at the end.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "program_process.hpp"
#include "socket_client.hpp"

namespace vm::bench {

// Longer than the program's own wait for a reply (60 s), so that its "timeout" answer is the one read.
inline constexpr auto kReplyWait = std::chrono::seconds(300);

inline std::string command_line(std::string_view name, std::string_view params) {
    return fmt::format(R"({{"id":1,"method":"command","params":{{"command":"{}","params":{}}}}})", name,
                       params);
}

inline bool reply_ok(const std::optional<std::string>& reply) {
    return reply && reply->find(R"("ok":true)") != std::string::npos;
}

struct RunningProgram {
    app::testing::Program program;
    app::testing::Client client;
    RunningProgram(const std::string& binary, const std::filesystem::path& home,
                   const std::filesystem::path& library)
        : program(binary, {"--library", library.string(), "--control", "0"},
                  {"HOME=" + home.string(), "VELMORA_HEADLESS=1", "VELMORA_NO_PREFS=1",
                   "VM_LOG_FILTER=warn,velmora*=info"}),
          client(program.control_port().value_or(0)) {}
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    // The reply to one request; "timeout" when the program answered so and went on, in which case the
    // call returns once the frame loop is free again (the next request's reply).
    std::optional<std::string> ask(std::string_view request) {
        if (!client.send(std::string(request) + "\n")) return std::nullopt;
        auto reply = client.line(kReplyWait);
        if (!reply || reply->find(R"("timeout")") == std::string::npos) return reply;
        constexpr std::string_view kInspect = R"({"id":2,"method":"ui.inspect","params":{}})";
        if (!client.send(std::string(kInspect) + "\n") || !client.line(kReplyWait)) return std::nullopt;
        return std::string("timeout");
    }
    std::optional<std::string> command(std::string_view name, std::string_view params) {
        return ask(command_line(name, params));
    }
    // The quit goes over a new connection when the program has closed this one (it closes a connection
    // that sent nothing for 60 s), so that a long run ends at once rather than at the wait's end.
    ~RunningProgram() {
        constexpr std::string_view kQuit = R"({"method":"app.quit"})";
        if (!reply_ok(client.call(kQuit))) {
            app::testing::Client again(program.control_port().value_or(0));
            (void)again.call(kQuit);
        }
        (void)program.wait(std::chrono::seconds(120));
    }
};

}  // namespace vm::bench

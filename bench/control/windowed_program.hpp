// The built program with its window (on the display the benchmark runs on, e.g. under xvfb-run) on a
// fresh library under a home folder, and one control connection to it, for the benchmarks that drive
// the real window.
#pragma once

#include <fmt/format.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <json/value.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "program_client.hpp"

namespace vm::bench {

// The member at `keys` below `v`, or null where one is missing.
inline const json::Value* member(const json::Value& v, std::initializer_list<std::string_view> keys) {
    const json::Value* p = &v;
    for (const std::string_view k : keys) {
        if (p == nullptr || !p->is_object()) return nullptr;
        p = p->find(k);
    }
    return p;
}

// The number at `keys` below `v`, 0 where there is none.
inline double number_at(const json::Value& v, std::initializer_list<std::string_view> keys) {
    const json::Value* p = member(v, keys);
    return p != nullptr && p->is_number() ? p->number_as_f64() : 0.0;
}

class WindowedProgram {
  public:
    WindowedProgram(const std::string& binary, const std::filesystem::path& home) {
        std::vector<std::string> env{"HOME=" + home.string(), "VELMORA_LANGUAGE=en", "VELMORA_NO_PREFS=1",
                                     "VM_LOG_FILTER=warn,velmora*=info", "LIBGL_ALWAYS_SOFTWARE=1"};
        for (const char* name : {"DISPLAY", "XAUTHORITY", "VM_TRACE_TMP"})
            if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
        program_ = std::make_unique<app::testing::Program>(
            binary, std::vector<std::string>{"--library", (home / "Bench.vmlx").string(), "--control", "0"},
            env);
        if (const auto port = program_->control_port())
            client_ = std::make_unique<app::testing::Client>(*port);
    }
    WindowedProgram(const WindowedProgram&) = delete;
    WindowedProgram& operator=(const WindowedProgram&) = delete;
    ~WindowedProgram() {
        if (client_) (void)call("app.quit");
        (void)program_->wait(std::chrono::seconds(120));
    }

    bool connected() const { return client_ && client_->connected(); }
    pid_t pid() const { return program_->pid(); }

    // The reply of one control method; null when none came.
    json::Value call(std::string_view method, std::string_view params = "{}") {
        const std::string request =
            fmt::format(R"({{"id":{},"method":"{}","params":{}}})", next_id_++, method, params);
        if (!client_->send(request + "\n")) return json::Value();
        const auto reply = client_->line(kReplyWait);
        if (!reply) return json::Value();
        auto parsed = json::parse(*reply);
        return parsed ? std::move(*parsed) : json::Value();
    }
    json::Value command(std::string_view name, std::string_view params) {
        return call("command", fmt::format(R"({{"command":"{}","params":{}}})", name, params));
    }

  private:
    std::unique_ptr<app::testing::Program> program_;
    std::unique_ptr<app::testing::Client> client_;
    int next_id_ = 1;
};

}  // namespace vm::bench

// Shared helpers of the storage tests: scratch folders, whole-file reads and writes, a scripted
// fault plan for the system-call seam, and child processes that die at a named point.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sys_calls.hpp"

namespace vm::catalog::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(std::string_view name) const { return path_ / std::string(name); }

  private:
    fs::path path_;
};

std::optional<std::string> read_file(const fs::path& p);
void write_file(const fs::path& p, std::string_view bytes);
// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir);

// Fails chosen calls, shortens writes, changes read bytes or acts at named points. Installed for
// its lifetime.
class ScriptedFaults : public sys::FaultPlan {
  public:
    ScriptedFaults() { sys::install(this); }
    ~ScriptedFaults() override { sys::install(nullptr); }
    ScriptedFaults(const ScriptedFaults&) = delete;
    ScriptedFaults& operator=(const ScriptedFaults&) = delete;

    // The `nth` call (0-based, counted from now) of `call` fails with `err`; `times` calls in a row.
    void fail_on(sys::Call call, int err, int nth = 0, int times = 1) {
        rules_[call].push_back({nth, times, err});
    }
    // Every write passes at most `n` bytes to the system.
    void limit_writes(std::size_t n) { write_limit_ = n; }
    std::function<void(char*, std::size_t)> on_read;
    std::function<void(std::string_view, std::string_view)> on_point;
    std::function<void(sys::Call)> before_call;
    int calls(sys::Call call) const {
        std::lock_guard<std::mutex> hold(mutex_);
        auto it = seen_.find(call);
        return it == seen_.end() ? 0 : it->second;
    }

    int fail(sys::Call call) override;
    std::size_t write_limit(std::size_t n) override { return write_limit_ ? std::min(n, write_limit_) : n; }
    void after_read(char* p, std::size_t n) override {
        if (on_read) on_read(p, n);
    }
    void point(std::string_view name, std::string_view file) override {
        if (on_point) on_point(name, file);
    }

  private:
    struct Rule {
        int nth;
        int times;
        int err;
    };
    std::map<sys::Call, std::vector<Rule>> rules_;
    std::map<sys::Call, int> seen_;
    mutable std::mutex mutex_;  // the snapshot thread makes calls too
    std::size_t write_limit_ = 0;
};

// Collects the log records written while it lives, as "LEVEL message".
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::vector<std::string> lines() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// Runs `body` in a forked child that kills itself with SIGKILL at the point `name` about `file`
// (any file when empty). Returns true when the child died there, false when it ran to its end.
bool run_child_killed_at(std::string_view name, std::string_view file, const std::function<void()>& body);

// Runs `body` in a forked child and returns its exit status (the body's return value).
int run_child(const std::function<int()>& body);

// Mounts a tmpfs of `bytes` at `dir`; false (and a message in `why`) where mounting is refused.
bool mount_small_tmpfs(const fs::path& dir, std::size_t bytes, std::string& why);
void unmount(const fs::path& dir);

}  // namespace vm::catalog::testing

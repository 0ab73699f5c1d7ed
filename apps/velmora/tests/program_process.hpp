#pragma once
// The built program run as a child process with a chosen environment, its standard error collected.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "desktop_stand_ins.hpp"

namespace vm::app::testing {

// The environment as given, with a PATH that finds the desktop stand-in first when it names none.
inline std::vector<std::string> with_stand_ins(std::vector<std::string> env) {
    const bool has_path =
        std::ranges::any_of(env, [](const std::string& e) { return e.starts_with("PATH="); });
    if (!has_path) env.push_back("PATH=" + desktop_stand_ins().string() + ":/usr/bin:/bin");
    return env;
}

// The environment as given, with the sanitizers' options of this process (a sanitizer build's
// suppressions, say) passed on where it names none of its own. A program run in the window is
// leak-checked at its exit like any other.
inline std::vector<std::string> with_sanitizer_options(std::vector<std::string> env) {
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        const std::string prefix = std::string(name) + "=";
        if (value && std::ranges::none_of(env, [&](const std::string& e) { return e.starts_with(prefix); }))
            env.push_back(prefix + value);
    }
    return env;
}

// How long a wait for the program's exit lasts unless told: longer in the sanitizers' build, where a
// report written at exit is symbolized first (tens of seconds on a loaded machine) and must come whole.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::chrono::milliseconds kExitWait = std::chrono::seconds(120);
#else
inline constexpr std::chrono::milliseconds kExitWait = std::chrono::seconds(20);
#endif

class Program {
  public:
    // What becomes of the program's standard error: collected, or a pipe whose reader has closed
    // (every write to it fails, and would raise SIGPIPE).
    enum class Stderr { collect, reader_closed };

    Program(const std::string& binary, const std::vector<std::string>& args,
            const std::vector<std::string>& given_env, Stderr stderr_mode = Stderr::collect) {
        const std::vector<std::string> env = with_sanitizer_options(with_stand_ins(given_env));
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        if (::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (stderr_mode == Stderr::reader_closed) {
            ::close(fds[0]);
            eof_ = true;
            return;
        }
        reader_ = std::thread([this, fd = fds[0]] {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0) {
                std::lock_guard lock(mutex_);
                err_.append(buf, static_cast<std::size_t>(n));
                cv_.notify_all();
            }
            ::close(fd);
            std::lock_guard lock(mutex_);
            eof_ = true;
            cv_.notify_all();
        });
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            (void)wait();
        }
        if (reader_.joinable()) reader_.join();
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Waits until standard error holds a match of `pattern`; gives its first group.
    std::optional<std::string> wait_for(const std::string& pattern,
                                        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const std::regex re(pattern);
        std::unique_lock lock(mutex_);
        std::smatch m;
        const bool found = cv_.wait_for(lock, limit, [&] { return std::regex_search(err_, m, re) || eof_; });
        if (!found || !std::regex_search(err_, m, re)) return std::nullopt;
        return m.size() > 1 ? m[1].str() : m[0].str();
    }

    // The control port the program logged.
    std::optional<std::uint16_t> control_port() {
        auto p = wait_for("control server listening on 127\\.0\\.0\\.1:([0-9]+)");
        if (!p) return std::nullopt;
        return static_cast<std::uint16_t>(std::stoul(*p));
    }

    void signal(int sig) { ::kill(pid_, sig); }

    // The exit status (or 128 + signal), waiting at most `limit`; nullopt when it is still running. Once
    // the program has exited, err() holds all it wrote (within the same limit): the reader has reached
    // the end of the pipe.
    std::optional<int> wait(std::chrono::milliseconds limit = kExitWait) {
        if (status_) return status_;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            int st = 0;
            const pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                std::unique_lock lock(mutex_);
                cv_.wait_until(lock, deadline, [&] { return eof_; });
                return status_;
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::string err() {
        std::lock_guard lock(mutex_);
        return err_;
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string err_;
    bool eof_ = false;
};

}  // namespace vm::app::testing

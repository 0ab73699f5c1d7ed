#pragma once
// One thread of a program the test started, held still with ptrace while the program's other threads go
// on: the test decides when the work on that thread moves. The program is not changed and knows nothing
// of it; the thread only stops, in the kernel, between two of its instructions.

#include <dirent.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace vm::app::testing {

class HeldThread {
  public:
    // The kernel keeps this much of a thread's name.
    static constexpr std::size_t kKernelNameMax = 15;

    // Seizes and stops the first thread of `pid` named `name` (cut as the kernel cuts it), looking for it
    // for up to `within`.
    HeldThread(pid_t pid, std::string_view name, std::chrono::milliseconds within) {
        constexpr auto kLookGap = std::chrono::milliseconds(1);
        const std::string wanted(name.substr(0, kKernelNameMax));
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (!tid_ && std::chrono::steady_clock::now() < deadline) {
            tid_ = find(pid, wanted);
            if (!tid_) std::this_thread::sleep_for(kLookGap);
        }
        if (!tid_) {
            error_ = "no thread named " + wanted;
            return;
        }
        if (::ptrace(PTRACE_SEIZE, *tid_, nullptr, nullptr) != 0) {
            error_ = std::string("ptrace seize: ") + std::strerror(errno);
            tid_.reset();
            return;
        }
        if (!stop()) error_ = "the thread ended before it was held";
    }
    HeldThread(const HeldThread&) = delete;
    HeldThread& operator=(const HeldThread&) = delete;
    ~HeldThread() { release(); }

    bool held() const { return tid_.has_value() && stopped_; }
    const std::string& error() const { return error_; }

    // Lets the thread run for about `slice`, then stops it again; false once it has ended.
    bool step(std::chrono::microseconds slice) {
        if (!held()) return false;
        if (!go()) return false;
        std::this_thread::sleep_for(slice);
        return stop();
    }

    // Lets the thread go on, untraced.
    void release() {
        if (!tid_) return;
        if (stopped_ || stop()) ::ptrace(PTRACE_DETACH, *tid_, nullptr, nullptr);
        tid_.reset();
        stopped_ = false;
    }

  private:
    static std::optional<pid_t> find(pid_t pid, const std::string& wanted) {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        DIR* dir = ::opendir(tasks.c_str());
        if (dir == nullptr) return std::nullopt;
        std::optional<pid_t> found;
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(tasks + "/" + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name == wanted) {
                found = static_cast<pid_t>(std::stol(e->d_name));
                break;
            }
        }
        ::closedir(dir);
        return found;
    }

    bool go() {
        if (::ptrace(PTRACE_CONT, *tid_, nullptr, nullptr) != 0) return ended();
        stopped_ = false;
        return true;
    }

    // Stops the running thread; a signal it meets on the way is passed on. False once it has ended.
    bool stop() {
        if (::ptrace(PTRACE_INTERRUPT, *tid_, nullptr, nullptr) != 0) return ended();
        for (;;) {
            int status = 0;
            if (::waitpid(*tid_, &status, __WALL) != *tid_) return ended();
            if (WIFEXITED(status) || WIFSIGNALED(status)) return ended();
            if (WIFSTOPPED(status) && (status >> 16) == PTRACE_EVENT_STOP) {
                stopped_ = true;
                return true;
            }
            // A signal on its way to the thread: delivered, and the stop asked for again.
            const int signal = WIFSTOPPED(status) ? WSTOPSIG(status) : 0;
            if (::ptrace(PTRACE_CONT, *tid_, nullptr, reinterpret_cast<void*>(static_cast<long>(signal))) !=
                0)
                return ended();
            if (::ptrace(PTRACE_INTERRUPT, *tid_, nullptr, nullptr) != 0) return ended();
        }
    }

    bool ended() {
        tid_.reset();
        stopped_ = false;
        return false;
    }

    std::optional<pid_t> tid_;
    bool stopped_ = false;
    std::string error_;
};

}  // namespace vm::app::testing

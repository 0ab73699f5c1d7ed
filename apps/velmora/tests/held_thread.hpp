#pragma once
// One thread of a program the test started, held still with ptrace while the program's other threads go
// on: the test decides when the work on that thread moves. The program is not changed and knows nothing
// of it; the thread only stops, in the kernel, between two of its instructions.
//
// It is held only where it runs the program's own code. Stopped inside the C library or the sanitizer's
// runtime it may hold a lock of the allocator's (a size class being refilled with a fresh mapping, an
// arena), and every other thread that needs the same lock would wait for as long as the test holds it:
// the window's frame would stop at its next allocation of that size, not at once.

#include <dirent.h>
#include <elf.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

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
        own_code_ = own_code(pid);
        if (own_code_.empty()) {
            error_ = "no code of the program's own in its mappings";
            tid_.reset();
            return;
        }
        if (::ptrace(PTRACE_SEIZE, *tid_, nullptr, nullptr) != 0) {
            error_ = std::string("ptrace seize: ") + std::strerror(errno);
            tid_.reset();
            return;
        }
        if (!stop_in_own_code()) error_ = "the thread ended before it was held";
    }
    HeldThread(const HeldThread&) = delete;
    HeldThread& operator=(const HeldThread&) = delete;
    ~HeldThread() { release(); }

    bool held() const { return tid_.has_value() && stopped_; }
    const std::string& error() const { return error_; }

    // Lets the thread run for about `slice`, then stops it again where it runs the program's own code;
    // false once it has ended.
    bool step(std::chrono::microseconds slice) {
        if (!held()) return false;
        if (!go()) return false;
        std::this_thread::sleep_for(slice);
        return stop_in_own_code();
    }

    // Lets the thread go on, untraced.
    void release() {
        if (!tid_) return;
        if (stopped_ || stop()) ::ptrace(PTRACE_DETACH, *tid_, nullptr, nullptr);
        tid_.reset();
        stopped_ = false;
    }

  private:
    using Range = std::pair<std::uintptr_t, std::uintptr_t>;

    // The executable mappings of the program's own file (not of the libraries it loads).
    static std::vector<Range> own_code(pid_t pid) {
        const std::string proc = "/proc/" + std::to_string(pid);
        std::error_code ec;
        const std::filesystem::path exe = std::filesystem::read_symlink(proc + "/exe", ec);
        std::vector<Range> out;
        if (ec) return out;
        std::ifstream maps(proc + "/maps");
        std::string line;
        while (std::getline(maps, line)) {
            std::istringstream fields(line);
            std::string range, perms, offset, device, inode, path;
            fields >> range >> perms >> offset >> device >> inode;
            std::getline(fields >> std::ws, path);
            const auto dash = range.find('-');
            if (dash == std::string::npos || perms.find('x') == std::string::npos || path != exe.string())
                continue;
            out.emplace_back(std::stoull(range.substr(0, dash), nullptr, 16),
                             std::stoull(range.substr(dash + 1), nullptr, 16));
        }
        return out;
    }

    // The stopped thread's next instruction, or none when its registers cannot be read.
    std::optional<std::uintptr_t> instruction() const {
        user_regs_struct regs{};
        iovec io{&regs, sizeof regs};
        if (::ptrace(PTRACE_GETREGSET, *tid_, reinterpret_cast<void*>(NT_PRSTATUS), &io) != 0)
            return std::nullopt;
#if defined(__x86_64__)
        return static_cast<std::uintptr_t>(regs.rip);
#elif defined(__aarch64__)
        return static_cast<std::uintptr_t>(regs.pc);
#else
#error "the held thread's instruction pointer is read on x86-64 and AArch64 only"
#endif
    }

    bool in_own_code() const {
        const std::optional<std::uintptr_t> at = instruction();
        if (!at) return false;
        for (const auto& [from, to] : own_code_)
            if (*at >= from && *at < to) return true;
        return false;
    }

    // Stops the thread, and lets it go on in short nudges until it stops in the program's own code (after
    // many it stays where the last one stopped it). False once it has ended.
    bool stop_in_own_code() {
        constexpr auto kNudge = std::chrono::microseconds(20);
        constexpr int kNudges = 100'000;
        if (!stop()) return false;
        for (int i = 0; i < kNudges && !in_own_code(); ++i) {
            if (!go()) return false;
            std::this_thread::sleep_for(kNudge);
            if (!stop()) return false;
        }
        return true;
    }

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

    std::vector<Range> own_code_;
    std::optional<pid_t> tid_;
    bool stopped_ = false;
    std::string error_;
};

}  // namespace vm::app::testing

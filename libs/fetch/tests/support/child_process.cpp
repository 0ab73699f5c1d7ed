/*
 * Runs a program with fork and exec and keeps its process id until the exit has been collected.
 * stop() and the destructor both end in wait(), which clears pid_; from then on the other calls do
 * nothing. wait_for_port is the companion for servers: start the program, then poll until it
 * accepts connections.
 */
#include "child_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace vm::fetch::test {

ChildProcess::ChildProcess(std::vector<std::string> argv, const std::filesystem::path& folder,
                           const std::filesystem::path& log) {
    // These pointers refer into argv and are prepared before the fork, since allocating memory in
    // the child is not async-signal-safe. execv needs the closing null and does not search PATH,
    // so argv[0] must be a path; a relative one is resolved after the chdir into `folder`.
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    const std::string out = log.empty() ? std::string("/dev/null") : log.string();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The descriptor itself closes on exec, but the copies made by dup2 stay open, so the
        // program keeps its output.
        if (fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
        }
        const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null_in >= 0) ::dup2(null_in, STDIN_FILENO);
        // Exit code 126 means the folder could not be entered, 127 that the program could not be
        // run.
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) stop(SIGKILL);
}

int ChildProcess::stop(int signal) {
    // This guard matters: kill with -1 would signal every process the user may signal.
    if (pid_ <= 0) return 0;
    ::kill(pid_, signal);
    return wait();
}

int ChildProcess::wait() {
    if (pid_ <= 0) return 0;
    int status = 0;
    // A signal may interrupt the wait, which is then repeated.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Once collected, the id may be given to another process, so it must not be used again.
    pid_ = -1;
    return status;
}

bool ChildProcess::exited() const {
    if (pid_ <= 0) return true;
    // With WNOHANG, waitid also returns 0 while the program is still running. si_pid then stays 0
    // from this zeroed struct, which is why it is compared below.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
}

bool wait_for_port(std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok) return true;
        // A refused attempt on loopback fails at once, so this pause keeps the loop from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace vm::fetch::test

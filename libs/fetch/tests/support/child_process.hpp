#pragma once
// Another program run by a test, by argument vector, ended by its process id when the object goes.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vm::fetch::test {

class ChildProcess {
  public:
    // Starts `argv` in `folder`, its output sent to `log` (or discarded when empty).
    ChildProcess(std::vector<std::string> argv, const std::filesystem::path& folder,
                 const std::filesystem::path& log = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Sends `signal` and collects the exit; gives the wait status.
    int stop(int signal);
    // Waits for the exit; gives the wait status.
    int wait();
    // True once the program has ended (it is not collected: stop and wait still give its status).
    bool exited() const;

  private:
    pid_t pid_ = -1;
};

// True once something accepts TCP connections on 127.0.0.1:port, false after `timeout`.
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace vm::fetch::test

/*
 * Starts other programs from a benchmark with posix_spawnp, waits for them and reports what they
 * took. The single runs either gather the output through a pipe or discard it and read the child's
 * resource usage; the pool runs keep a list of live children and start further commands as those
 * end. A pool of single commands is run as chains of one step each. A failure to start or a bad
 * exit comes back as an empty optional, and the LibRaw helpers build on the pipe run by parsing
 * its captured text.
 */
#include "peer_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

extern char** environ;

namespace vm::bench {

namespace {

constexpr double kKiB = 1024.0;

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Starts argv without a shell, its standard output and error going to /dev/null; none when it could
// not start.
std::optional<pid_t> spawn_quiet(const std::vector<std::string>& argv) {
    // Without this check args[0] below would be the null terminator rather than a program name.
    if (argv.empty()) return std::nullopt;
    posix_spawn_file_actions_t a;
    posix_spawn_file_actions_init(&a);
    posix_spawn_file_actions_addopen(&a, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&a, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // posix_spawnp takes non-const pointers. They point into argv's own strings, so argv must stay
    // unchanged until the call returns.
    for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // The result is an error number, not -1 with errno set. The program is looked up in PATH, and
    // standard input is inherited.
    const int rc = posix_spawnp(&pid, args[0], &a, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&a);
    if (rc != 0) return std::nullopt;
    return pid;
}

// A descriptor that becomes readable when the process ends, -1 when the kernel gives none. (The C
// library's own wrapper is not declared for C++ in every version.)
int pidfd_of(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// A process ended by a signal counts as failed, as does a status of -1, which the pool uses when
// its wait fails.
bool exited_well(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// argv must hold at least the program's name. The time covers the spawn, the reading of all output
// and the exit.
std::optional<std::pair<double, std::string>> run_peer(const std::vector<std::string>& argv, bool quiet) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t a;
    posix_spawn_file_actions_init(&a);
    if (quiet)
        posix_spawn_file_actions_addopen(&a, 1, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&a, fds[1], 1);
    // Standard error goes into the pipe in both modes, so a quiet run can still show why it
    // failed.
    posix_spawn_file_actions_adddup2(&a, fds[1], 2);
    posix_spawn_file_actions_addclose(&a, fds[0]);
    std::vector<char*> args;
    for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    const auto t = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &a, nullptr, args.data(), environ);
    // The parent has to give up its write end before it reads: while it held one, the read loop
    // would never see the end of the output.
    posix_spawn_file_actions_destroy(&a);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    std::string out;
    char buf[4096];
    // The output is drained before the wait. A child that wrote more than the pipe holds would
    // otherwise block on its write while the parent blocked on its exit.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double wall = ms_since(t);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), out.c_str());
        return std::nullopt;
    }
    return std::pair{wall, std::move(out)};
}

std::optional<PeerCost> run_peer_quiet(const std::vector<std::string>& argv) {
    const auto t = Clock::now();
    const auto pid = spawn_quiet(argv);
    if (!pid) return std::nullopt;
    int status = 0;
    rusage use{};
    // wait4 reaps this one child and hands back its usage alone, whereas RUSAGE_CHILDREN would mix
    // in the peers that ran before it.
    if (::wait4(*pid, &status, 0, &use) != *pid || !exited_well(status)) return std::nullopt;
    PeerCost cost;
    cost.wall_ms = ms_since(t);
    cost.cpu_s = seconds(use.ru_utime) + seconds(use.ru_stime);
    // Linux gives ru_maxrss in KiB, so 204800 becomes 200 MiB.
    cost.peak_mib = static_cast<double>(use.ru_maxrss) / kKiB;
    return cost;
}

std::optional<double> run_peer_pool(const std::vector<std::vector<std::string>>& commands,
                                    std::size_t processes) {
    std::vector<std::vector<std::vector<std::string>>> jobs;
    jobs.reserve(commands.size());
    for (const auto& c : commands) jobs.push_back({c});
    return run_peer_chains(jobs, processes);
}

// Each pass fills the free places, waits for at least one process to end, then starts the next
// steps of the jobs that moved on. After a failure nothing new starts, but the loop goes on until
// the running processes are reaped.
std::optional<double> run_peer_chains(const std::vector<std::vector<std::vector<std::string>>>& jobs,
                                      std::size_t processes) {
    const auto t = Clock::now();
    struct Running {
        pid_t pid;
        int pidfd;
        std::size_t job;
        std::size_t step;
    };
    std::vector<Running> running;
    bool ok = true;
    // Starts step `step` of job `job` in the pool; false when it could not start.
    const auto start = [&](std::size_t job, std::size_t step) {
        const auto pid = spawn_quiet(jobs[job][step]);
        if (!pid) return false;
        running.push_back({*pid, pidfd_of(*pid), job, step});
        return true;
    };
    std::size_t next = 0;
    while ((ok && next < jobs.size()) || !running.empty()) {
        // A pool size of 0 is taken as 1, since otherwise nothing would ever start. A job without
        // commands is passed over and counts as done.
        while (ok && running.size() < std::max<std::size_t>(processes, 1) && next < jobs.size()) {
            const std::size_t job = next++;
            if (!jobs[job].empty()) ok = start(job, 0);
        }
        // Nothing runs here when the last jobs were empty or a start failed, and there is then
        // nothing to wait for.
        if (running.empty()) break;
        // Waits until one of the pool's processes has ended; without a descriptor for each of them, or
        // when the wait for them fails, it waits for the oldest.
        std::vector<pollfd> fds;
        for (const Running& r : running) fds.push_back({r.pidfd, POLLIN, 0});
        // poll skips negative descriptors, so the end of a process without one would go unnoticed,
        // and a pool of only such processes would wait forever.
        const bool all_open =
            std::all_of(running.begin(), running.end(), [](const Running& r) { return r.pidfd >= 0; });
        const bool polled = all_open && ::poll(fds.data(), fds.size(), -1) > 0;
        std::vector<std::pair<std::size_t, std::size_t>> follow;  // the next steps of the jobs that moved on
        // Going from the back keeps `running` and `fds` aligned: erasing entry i shifts only
        // entries already handled. Erasing also keeps the start order, so index 0 is the oldest
        // process.
        for (std::size_t i = running.size(); i-- > 0;) {
            const bool ended = polled ? (fds[i].revents & POLLIN) != 0 : i == 0;
            if (!ended) continue;
            int status = 0;
            if (::waitpid(running[i].pid, &status, 0) != running[i].pid) status = -1;
            ok = ok && exited_well(status);
            // The next step is only noted here, because adding it to `running` inside this loop
            // would put the list out of step with `fds`.
            if (ok && running[i].step + 1 < jobs[running[i].job].size())
                follow.emplace_back(running[i].job, running[i].step + 1);
            if (running[i].pidfd >= 0) ::close(running[i].pidfd);
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        }
        // Next steps take the places just freed before any new job does, so the pool keeps to its
        // size. `ok` is tested first because a process handled later in the same pass may have
        // failed after a step was noted.
        for (const auto& [job, step] : follow) ok = ok && start(job, step);
    }
    if (!ok) return std::nullopt;
    return ms_since(t);
}

std::optional<double> libraw_step(const std::string& report, const std::string& step) {
    const std::string key = "LibRaw::" + step;
    const auto at = report.find(key);
    if (at == std::string::npos) return std::nullopt;
    // The search starts after the key, past the "::" inside it. With step "unpack()", the text
    // "LibRaw::unpack(): 41.5 ms" yields 41.5, as strtod skips the space and stops at the unit.
    const auto colon = report.find(':', at + key.size());
    if (colon == std::string::npos) return std::nullopt;
    return std::strtod(report.c_str() + colon + 1, nullptr);
}

std::optional<double> libraw_unpack_ms(const std::string& path) {
    const std::filesystem::path out = path + ".ppm";
    std::error_code ec;
    // The link cannot be made while the name is taken, so whatever file stands there is deleted
    // first. Only the link's own error counts, since create_symlink overwrites `ec`.
    std::filesystem::remove(out, ec);
    std::filesystem::create_symlink("/dev/null", out, ec);
    if (ec) return std::nullopt;
    // -timing reports on standard output; the image goes to the file named above.
    const auto r = run_peer({"dcraw_emu", "-timing", "-disinterp", path});
    // The link is removed before the result is looked at, so that a failed run does not leave it
    // beside the raw file.
    std::filesystem::remove(out, ec);
    if (!r) return std::nullopt;
    return libraw_step(r->second, "unpack()");
}

}  // namespace vm::bench

#include "peer_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

extern char** environ;

namespace vm::bench {

std::optional<std::pair<double, std::string>> run_peer(const std::vector<std::string>& argv, bool quiet) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t a;
    posix_spawn_file_actions_init(&a);
    if (quiet)
        posix_spawn_file_actions_addopen(&a, 1, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&a, fds[1], 1);
    posix_spawn_file_actions_adddup2(&a, fds[1], 2);
    posix_spawn_file_actions_addclose(&a, fds[0]);
    std::vector<char*> args;
    for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    const auto t = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &a, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&a);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    std::string out;
    char buf[4096];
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

std::optional<double> libraw_step(const std::string& report, const std::string& step) {
    const std::string key = "LibRaw::" + step;
    const auto at = report.find(key);
    if (at == std::string::npos) return std::nullopt;
    const auto colon = report.find(':', at + key.size());
    if (colon == std::string::npos) return std::nullopt;
    return std::strtod(report.c_str() + colon + 1, nullptr);
}

std::optional<double> libraw_unpack_ms(const std::string& path) {
    const std::filesystem::path out = path + ".ppm";
    std::error_code ec;
    std::filesystem::remove(out, ec);
    std::filesystem::create_symlink("/dev/null", out, ec);
    if (ec) return std::nullopt;
    // -timing reports on standard output; the image goes to the file named above.
    const auto r = run_peer({"dcraw_emu", "-timing", "-disinterp", path});
    std::filesystem::remove(out, ec);
    if (!r) return std::nullopt;
    return libraw_step(r->second, "unpack()");
}

}  // namespace vm::bench

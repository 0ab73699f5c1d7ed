/*
 * Reads processor time, page faults and memory figures of a process from the text files under
 * /proc. One parser serves both the process's and a single thread's stat file, which share a
 * layout, and the processor time functions are built on it. Each call reads the files afresh, so a
 * caller gets the use over an interval by subtracting two readings.
 */
#include "proc_stat.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vm::bench {

namespace {

constexpr double kKiB = 1024.0;
// Fields of /proc/<pid>/stat counted from the state (field 3) after the command's name.
constexpr std::size_t kFirstField = 3;
// Indexes into the parsed list, where the state is entry 0: field 10 becomes 7.
constexpr std::size_t kMinflt = 10 - kFirstField;
constexpr std::size_t kMajflt = 12 - kFirstField;
constexpr std::size_t kUtime = 14 - kFirstField;
constexpr std::size_t kStime = 15 - kFirstField;

}  // namespace

namespace {

std::optional<ProcessStat> stat_file(const std::string& path) {
    std::ifstream in(path);
    // A file that could not be opened gives an empty text, which has no ")" and so ends as none.
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // The name may hold spaces and parentheses: the fields start after its last ")".
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string> fields;
    std::string f;
    // Starting at close + 2 skips the parenthesis and the space after it. The step at i == size
    // stores the last field, which no space follows.
    for (std::size_t i = close + 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            fields.push_back(f);
            f.clear();
        } else {
            f += text[i];
        }
    }
    // kStime is the highest index used, so this one check covers all four fields.
    if (fields.size() <= kStime) return std::nullopt;
    ProcessStat s;
    s.minor_faults = std::atol(fields[kMinflt].c_str());
    s.major_faults = std::atol(fields[kMajflt].c_str());
    // Both times are in clock ticks: 250 user and 50 system ticks at 100 per second make 3 s.
    s.cpu_s = static_cast<double>(std::atol(fields[kUtime].c_str()) + std::atol(fields[kStime].c_str())) /
              static_cast<double>(::sysconf(_SC_CLK_TCK));
    return s;
}

}  // namespace

std::optional<ProcessStat> process_stat(pid_t pid) {
    return stat_file(fmt::format("/proc/{}/stat", pid));
}

double thread_cpu_s(pid_t pid, pid_t tid) {
    const auto s = stat_file(fmt::format("/proc/{}/task/{}/stat", pid, tid));
    return s ? s->cpu_s : 0.0;
}

// A thread that ends between the listing and the reading adds nothing. Linux keeps at most 15
// characters of a thread's name, so a longer prefix matches none.
double threads_cpu_s(pid_t pid, std::string_view prefix) {
    std::error_code ec;
    double sum = 0.0;
    for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        std::getline(in, name);
        if (!name.starts_with(prefix)) continue;
        if (const auto s = stat_file((task.path() / "stat").string())) sum += s->cpu_s;
    }
    return sum;
}

double process_cpu_s(pid_t pid) {
    const auto s = process_stat(pid);
    return s ? s->cpu_s : 0.0;
}

// The colon must follow the key directly, so a key that is only the start of a field's name does
// not match. "VmRSS: 2048 kB" gives 2.
double status_mib(pid_t pid, std::string_view key) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
            return static_cast<double>(std::atol(line.c_str() + key.size() + 1)) / kKiB;
    return 0;
}

}  // namespace vm::bench

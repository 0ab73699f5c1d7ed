#pragma once
// What /proc tells of a running process, for the benchmarks that measure the built program from
// outside: its processor time and page faults so far, its threads' processor time, and a memory field of
// its status.

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace vm::bench {

struct ProcessStat {
    double cpu_s = 0.0;  // user plus system time
    long minor_faults = 0;
    long major_faults = 0;
};

// From /proc/<pid>/stat; none when it cannot be read.
std::optional<ProcessStat> process_stat(pid_t pid);
// The processor time of `process_stat`, 0 when unreadable.
double process_cpu_s(pid_t pid);
// The processor time of thread `tid` of `pid`, 0 when unreadable.
double thread_cpu_s(pid_t pid, pid_t tid);
// The processor time of the threads of `pid` whose name begins with `prefix`, those living now.
double threads_cpu_s(pid_t pid, std::string_view prefix);
// A /proc/<pid>/status field in kB ("VmRSS", "VmHWM" …) as MiB, 0 when unreadable.
double status_mib(pid_t pid, std::string_view key);

}  // namespace vm::bench

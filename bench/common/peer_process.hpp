#pragma once
// Running a peer program from a benchmark, and timing helpers the peer comparisons share.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vm::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The fastest of n runs of f, in milliseconds.
template <class F>
double best_of(int n, F&& f) {
    double best = 1e300;
    for (int i = 0; i < n; ++i) {
        const auto t = Clock::now();
        f();
        best = std::min(best, ms_since(t));
    }
    return best;
}

// Runs argv without a shell; returns its wall time in milliseconds and what it wrote to standard
// error and (unless `quiet`, which discards it) standard output, or none when it could not start or
// exited with a failure (then its output goes to our standard error).
std::optional<std::pair<double, std::string>> run_peer(const std::vector<std::string>& argv,
                                                       bool quiet = false);

// What one peer run took: the wall time from its start to its exit, the processor time of the process
// (and of any children it waited for) and its peak resident memory.
struct PeerCost {
    double wall_ms = 0;
    double cpu_s = 0;
    double peak_mib = 0;
};

// Runs argv without a shell, its standard output and error discarded; none when it could not start or
// exited with a failure.
std::optional<PeerCost> run_peer_quiet(const std::vector<std::string>& argv);

// Runs every command line without a shell, `processes` at a time, their output discarded; the wall time
// of the whole in milliseconds, none when one could not start or exited with a failure (those already
// running are waited for). Only the pool's own processes are waited for, so a program the caller runs
// beside the pool is left alone.
std::optional<double> run_peer_pool(const std::vector<std::vector<std::string>>& commands,
                                    std::size_t processes);

// Runs every job, `processes` jobs at a time, as `run_peer_pool` does its commands: a job is command lines
// run one after another, each started when the one before it exited well. The wall time of the whole in
// milliseconds, none when a command could not start or exited with a failure (the rest of its job is not
// run).
std::optional<double> run_peer_chains(const std::vector<std::vector<std::vector<std::string>>>& jobs,
                                      std::size_t processes);

// LibRaw's unpack of the raw file at `path` in a new process, in milliseconds as LibRaw's own timing
// report gives it (the unpack alone: no process start, no file opening), or none when dcraw_emu is
// missing or refused the file. The installed dcraw_emu cannot stop after the unpack, so it runs with
// interpolation off and its image goes to /dev/null: `path`.ppm is made a link to it for the run.
std::optional<double> libraw_unpack_ms(const std::string& path);

// The milliseconds a LibRaw -timing report gives for a step, e.g. "unpack()".
std::optional<double> libraw_step(const std::string& report, const std::string& step);

}  // namespace vm::bench

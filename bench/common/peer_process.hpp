#pragma once
// Running a peer program from a benchmark, and timing helpers the peer comparisons share.

#include <algorithm>
#include <chrono>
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

}  // namespace vm::bench

/*
 * Times repeated calls on the wall clock and the process's processor clock, and sums up the
 * results. The runner starts a fresh stopwatch for each run and appends both readings to a list in
 * run order, from which the summaries and the printed line are worked out. Sorting is done on
 * copies, so that order survives.
 */
#include "timing.hpp"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vm::bench {

namespace {

constexpr double kMsPerSecond = 1e3;
constexpr double kNsPerMs = 1e6;

// For an even count this is the upper of the two middle values, not their mean: 1, 2, 3, 4 gives
// 3.
double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

double clock_ms(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * kMsPerSecond + static_cast<double>(t.tv_nsec) / kNsPerMs;
}

// Counts all threads of the process, so it can grow faster than wall time.
double cpu_ms() {
    return clock_ms(CLOCK_PROCESS_CPUTIME_ID);
}

Spread spread(std::vector<double> ms) {
    constexpr double kP90 = 0.9;
    if (ms.empty()) return {};
    std::sort(ms.begin(), ms.end());
    // With 10 times the median is entry 5 and the 90th percentile entry 9, here also the longest.
    return {ms[ms.size() / 2],
            ms[std::min(ms.size() - 1, static_cast<std::size_t>(kP90 * static_cast<double>(ms.size())))],
            ms.back()};
}

double Times::median_wall() const {
    return median(wall);
}

double Times::median_cpu() const {
    return median(cpu);
}

double Times::first_wall() const {
    return wall.empty() ? 0.0 : wall.front();
}

double Times::min_wall() const {
    return wall.empty() ? 0.0 : *std::min_element(wall.begin(), wall.end());
}

double Times::max_wall() const {
    return wall.empty() ? 0.0 : *std::max_element(wall.begin(), wall.end());
}

void Times::report(std::string_view what) const {
    // printf needs a terminated string, which a string_view does not promise.
    const std::string name(what);
    std::printf("%-44s median %9.3f ms wall  %9.3f ms cpu   (min %.3f ms, %zu runs)\n", name.c_str(),
                median_wall(), median_cpu(), min_wall(), wall.size());
}

void Stopwatch::add_to(Times& times) const {
    // The processor clock is read first here and last in the constructor, so its interval lies
    // within the wall clock's.
    const double cpu = cpu_ms() - cpu_;
    times.add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_).count(),
              cpu);
}

Times time_runs(int runs, const std::function<bool()>& body, const std::function<void()>& before,
                const std::function<void()>& after) {
    Times t;
    for (int i = 0; i < runs; ++i) {
        if (before) before();
        const Stopwatch watch;
        // A failed run ends the program at once, without `after` and without reporting the earlier
        // runs.
        if (!body()) {
            std::fprintf(stderr, "a timed call failed\n");
            std::exit(1);
        }
        watch.add_to(t);
        if (after) after();
    }
    return t;
}

}  // namespace vm::bench

#pragma once
// Wall and processor time of whole calls, for the benchmarks that run each case a few times in their
// own main() and print medians (not Google Benchmark cases: see laps.hpp for those).
//
//   vm::bench::time_runs(runs, [&] { return s.execute("x.y", params).has_value(); })
//       .report("x.y on 1,000 photos");

#include <time.h>

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

namespace vm::bench {

// The processor time the whole process has used, in milliseconds.
double cpu_ms();
// The time of `clock` (CLOCK_PROCESS_CPUTIME_ID, CLOCK_THREAD_CPUTIME_ID, …) in milliseconds.
double clock_ms(clockid_t clock);

// The median, 90th percentile and longest of a list of times; zeros for an empty list.
struct Spread {
    double median = 0.0, p90 = 0.0, longest = 0.0;
};
Spread spread(std::vector<double> ms);

// The times of the runs of one case, in milliseconds, in the order they ran.
struct Times {
    std::vector<double> wall, cpu;

    void add(double wall_ms, double cpu_ms) {
        wall.push_back(wall_ms);
        cpu.push_back(cpu_ms);
    }
    double median_wall() const;  // 0 when nothing ran
    double median_cpu() const;
    double first_wall() const;
    double min_wall() const;
    double max_wall() const;

    // One line: `what`, the median wall and processor times, the fastest run and the number of runs.
    void report(std::string_view what) const;
};

// Wall and processor clocks started at construction.
class Stopwatch {
  public:
    Stopwatch() : wall_(std::chrono::steady_clock::now()), cpu_(cpu_ms()) {}

    // Adds the times since construction to `times`.
    void add_to(Times& times) const;

  private:
    std::chrono::steady_clock::time_point wall_;
    double cpu_;
};

// Runs `body` `runs` times and times each run; `before` runs untimed before each run and `after`
// untimed after it. A run whose body answers false ends the program with a message.
Times time_runs(int runs, const std::function<bool()>& body, const std::function<void()>& before = {},
                const std::function<void()>& after = {});

}  // namespace vm::bench

#pragma once
// The fastest of `rounds` runs of `work`, in milliseconds: a timing that a descheduled run does not spoil,
// for bounds relative to a reference pass timed the same way.

#include <algorithm>
#include <array>
#include <chrono>

namespace vm::catalog::testing {

template <class Work>
double best_ms(int rounds, Work&& work) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        best = std::min(
            best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// The fastest of `rounds` runs of each of `works`, timed in turns (one run of each per round), so that a
// busy moment of the machine slows them alike instead of the one timed while it lasts.
template <class... Works>
std::array<double, sizeof...(Works)> best_ms_in_turns(int rounds, Works&&... works) {
    std::array<double, sizeof...(Works)> best;
    best.fill(1e300);
    for (int r = 0; r < rounds; ++r) {
        std::size_t i = 0;
        ((best[i] = std::min(best[i], best_ms(1, works)), ++i), ...);
    }
    return best;
}

}  // namespace vm::catalog::testing

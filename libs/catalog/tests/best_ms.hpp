#pragma once
// The fastest of `rounds` runs of `work`, in milliseconds: a timing that a descheduled run does not spoil,
// for bounds relative to a reference pass timed the same way.

#include <algorithm>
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

}  // namespace vm::catalog::testing

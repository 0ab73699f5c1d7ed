#pragma once
// Stage timing lines on standard error when VELMORA_PROFILE is set.

#include <chrono>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vm::pipeline {

// True when VELMORA_PROFILE is present (any value, also empty) at the first call; kept for the process.
bool profiling();
// Writes "<indent><label>: <ms with one decimal> ms\n" to standard error in one write.
void write_timing_line(std::string_view indent, std::string_view label, double ms);

// Runs step; when profiling, then writes its time as a four-space line.
template <class F>
decltype(auto) timed(std::string_view label, F&& step) {
    if (!profiling()) return std::forward<F>(step)();
    const auto t0 = std::chrono::steady_clock::now();
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        std::forward<F>(step)();
        write_timing_line(
            "    ", label,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    } else {
        decltype(auto) r = std::forward<F>(step)();
        write_timing_line(
            "    ", label,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        return r;
    }
}

// The driver's stage clock: each line covers the time since the previous one.
class StageClock {
  public:
    StageClock() : on_(profiling()), t_(std::chrono::steady_clock::now()) {}
    void line(std::string_view label) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        write_timing_line("  ", label, std::chrono::duration<double, std::milli>(now - t_).count());
        t_ = std::chrono::steady_clock::now();
    }

  private:
    bool on_;
    std::chrono::steady_clock::time_point t_;
};

}  // namespace vm::pipeline

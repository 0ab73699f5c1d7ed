// First runs and repeats kept apart, for every benchmark case of a program.
//
// Fresh memory costs a page fault per 4 KiB page (a few microseconds each), so the first iteration of
// a case that allocates its result runs on pages the allocator has never handed out, and later ones
// on pages it got back. Google Benchmark's mean mixes the two. Laps times the first iteration of a
// case in the process on its own ("first") and every other iteration as the median time per
// iteration ("repeats"); long runs are timed in at most kBatches batches so that the clock is read a
// few dozen times per run, not once per iteration.
//
//   void BM_Read(benchmark::State& state) {
//       vm::bench::Laps laps(state, "Read");
//       std::uint64_t bytes = 0;
//       for (auto _ : state) {
//           laps.next();                      // first statement of every iteration
//           auto r = read(text);
//           if (!r) { state.SkipWithError("read failed"); break; }
//           bytes += text.size();             // bytes this iteration really read
//       }
//       laps.done(bytes, vm::bench::Bytes::Read);
//   }
//
//   int main(int argc, char** argv) {
//       return vm::bench::run(argc, argv, {{"Read", "PeerRead"}});   // table and ratios at the end
//   }
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vm::bench {

// What the byte count given to Laps::done measures; a rate is shown only for bytes a case read or
// wrote itself.
enum class Bytes : std::uint8_t { None, Read, Written };

class Laps {
  public:
    static constexpr std::int64_t kBatches = 64;

    Laps(benchmark::State& state, std::string name);
    Laps(const Laps&) = delete;
    Laps& operator=(const Laps&) = delete;

    // The first statement of every iteration.
    void next() {
        if (done_iterations_ == bounds_[stamped_]) stamps_[stamped_++] = Clock::now();
        ++done_iterations_;
    }

    // Leaves out of the timing what follows, until resume() (also Google Benchmark's timing): checks
    // and clean-up inside an iteration.
    void pause() {
        state_.PauseTiming();
        paused_at_ = Clock::now();
    }
    void resume() {
        excluded_[stamped_ - 1] += Clock::now() - paused_at_;
        state_.ResumeTiming();
    }

    // After the loop: `bytes` read or written over all iterations of this run (each iteration the same
    // amount). A run that skipped with an error records nothing.
    void done(std::uint64_t bytes = 0, Bytes kind = Bytes::None);

  private:
    using Clock = std::chrono::steady_clock;
    benchmark::State& state_;
    std::string name_;
    std::vector<std::int64_t> bounds_;  // iteration index at which each lap starts; last entry: run length
    std::vector<Clock::time_point> stamps_;
    std::vector<Clock::duration> excluded_;  // time left out of each lap by pause() ... resume()
    Clock::time_point paused_at_;
    std::size_t stamped_ = 0;
    std::int64_t done_iterations_ = 0;
};

// A comparison printed below the table: the time of `ours` divided by the time of `peer`, for the
// repeats and for the first runs (below 1: ours is faster).
struct Ratio {
    std::string ours;
    std::string peer;
    std::string note;  // what differs between the two, if anything
};

// Prints the table of every case recorded so far and the ratios, with the load average.
void print_summary(const std::vector<Ratio>& ratios);

// Initialises Google Benchmark, runs the selected cases, prints the summary; the whole main.
int run(int argc, char** argv, const std::vector<Ratio>& ratios);

// The load average over 1, 5 and 15 minutes as text ("unknown" where the system does not tell).
std::string load_average();

}  // namespace vm::bench

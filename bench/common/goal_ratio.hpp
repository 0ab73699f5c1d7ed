#pragma once
// A figure of the program held against a peer's or a bound's, as the benchmarks that drive the program
// print it: one line with the ratio, the goal it is held to and the load average at that moment, so that
// a reader sees each ratio beside the load it was measured under.
//
//   vm::bench::print_ratio("time, ours / darktable-cli", ours_s, peer_s, 0.2);
//   //   time, ours / darktable-cli            0.231  goal <= 0.20 missed   load 12.31 10.02 8.75

#include <optional>
#include <string_view>

namespace vm::bench {

// `ours` / `peer`; with a goal, whether the ratio is within it. A peer figure that is not positive prints
// as "no figure".
void print_ratio(std::string_view what, double ours, double peer, std::optional<double> goal = std::nullopt);

// A figure of ours against a goal in the same unit (a time in milliseconds, say), with the load.
void print_against_goal(std::string_view what, double ours, std::string_view unit, double goal);

}  // namespace vm::bench

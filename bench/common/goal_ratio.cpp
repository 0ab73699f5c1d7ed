/*
 * Prints one line for each figure measured against a peer or a fixed goal, with the load average
 * read during the same call. A goal counts as met when the figure equals it.
 */
#include "goal_ratio.hpp"

#include <cstdio>
#include <string>

#include "laps.hpp"

namespace vm::bench {
namespace {

constexpr int kWhatWidth = 60;

const char* verdict(bool met) {
    return met ? "met" : "missed";
}

}  // namespace

void print_ratio(std::string_view what, double ours, double peer, std::optional<double> goal) {
    const std::string w(what);
    const std::string load = load_average();
    // Written as a negation so that a NaN peer, like zero or a negative one, ends up here and is
    // not divided by.
    if (!(peer > 0)) {
        std::printf("  %-*s no figure   load %s\n", kWhatWidth, w.c_str(), load.c_str());
    } else if (goal) {
        const double r = ours / peer;
        std::printf("  %-*s %6.3f  goal <= %.2f %-6s  load %s\n", kWhatWidth, w.c_str(), r, *goal,
                    verdict(r <= *goal), load.c_str());
    } else {
        std::printf("  %-*s %6.3f  %18s load %s\n", kWhatWidth, w.c_str(), ours / peer, "", load.c_str());
    }
    // Flushed so that the line shows at once even when stdout is a pipe or a file.
    std::fflush(stdout);
}

void print_against_goal(std::string_view what, double ours, std::string_view unit, double goal) {
    const std::string w(what);
    const std::string u(unit);
    std::printf("  %-*s %6.1f %s  goal <= %.0f %s %-6s  load %s\n", kWhatWidth, w.c_str(), ours, u.c_str(),
                goal, u.c_str(), verdict(ours <= goal), load_average().c_str());
    std::fflush(stdout);
}

}  // namespace vm::bench

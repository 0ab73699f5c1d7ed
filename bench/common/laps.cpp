/*
 * Collects lap times per case name in one process-wide registry and prints them as a table with
 * ratios. A Laps object plans its laps when constructed, stamps the clock as the loop passes each
 * lap's start, and hands the durations to the registry in done(). The registry outlives the runs,
 * so a case that Google Benchmark runs several times, with growing iteration counts, adds to the
 * same entry. The summary reads the registry and so has to come after the benchmarks have run.
 */
#include "laps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

namespace vm::bench {

namespace {

struct Figures {
    std::size_t order = 0;  // first time the case was recorded, for the table's row order
    bool have_first = false;
    double first_s = 0;
    // Time per iteration of every lap after the process's first iteration, with its iteration count.
    std::vector<std::pair<double, std::int64_t>> repeats;
    // Taken from the latest recorded run, not summed over the runs.
    double bytes_per_iteration = 0;
    Bytes kind = Bytes::None;
};

// Built on first use and kept until the process ends. The map's nodes stay where they are, so
// print_summary can hold pointers to the names while it sorts them.
std::map<std::string, Figures>& registry() {
    static std::map<std::string, Figures> r;
    return r;
}

// The median time per iteration over the laps, each weighing as many iterations as it ran.
double weighted_median(std::vector<std::pair<double, std::int64_t>> laps) {
    // NaN stands for no figure: time_text and rate_text turn it into a dash. The laps come in by
    // value, so sorting them leaves the registry's order alone.
    if (laps.empty()) return NAN;
    std::sort(laps.begin(), laps.end());
    std::int64_t total = 0;
    for (const auto& l : laps) total += l.second;
    std::int64_t seen = 0;
    for (const auto& l : laps) {
        seen += l.second;
        // The first lap at which half of the iterations have been seen. With laps of 1 ms × 1, 2
        // ms × 16 and 3 ms × 16 the total is 33; the count reaches 17 at the second lap, 34 >= 33,
        // and the result is 2 ms.
        if (2 * seen >= total) return l.first;
    }
    return laps.back().first;
}

std::int64_t count(const std::vector<std::pair<double, std::int64_t>>& laps) {
    std::int64_t n = 0;
    for (const auto& l : laps) n += l.second;
    return n;
}

// A duration in the unit that keeps its number between 1 and 1000.
std::string time_text(double s) {
    if (!(s > 0)) return "-";
    char b[32];
    if (s >= 1)
        std::snprintf(b, sizeof b, "%.3f s", s);
    else if (s >= 1e-3)
        std::snprintf(b, sizeof b, "%.2f ms", s * 1e3);
    else if (s >= 1e-6)
        std::snprintf(b, sizeof b, "%.2f us", s * 1e6);
    else
        std::snprintf(b, sizeof b, "%.1f ns", s * 1e9);
    return b;
}

std::string rate_text(double bytes, double s, Bytes kind) {
    // The negated tests also catch NaN, which a case without repeats passes in as its time.
    if (kind == Bytes::None || !(s > 0) || !(bytes > 0)) return "-";
    char b[32];
    std::snprintf(b, sizeof b, "%.1f %s", bytes / s / 1e6, kind == Bytes::Read ? "r" : "w");
    return b;
}

}  // namespace

Laps::Laps(benchmark::State& state, std::string name) : state_(state), name_(std::move(name)) {
    const std::int64_t n = static_cast<std::int64_t>(state.max_iterations);
    bounds_.push_back(0);
    if (n > 1) {
        const std::int64_t rest = n - 1;
        const std::int64_t batches = std::min(kBatches, rest);
        // Rounded up, so that there are at most kBatches laps after the first. For 1000
        // iterations, rest is 999 and step is 1062 / 64 = 16, which gives starts at 1, 17, 33 and
        // so on, 63 laps in all. For 10 iterations the step is 1 and each iteration is its own
        // lap.
        const std::int64_t step = (rest + batches - 1) / batches;
        for (std::int64_t start = 1; start < n; start += step) bounds_.push_back(start);
    }
    bounds_.push_back(-1);  // never reached: next() stops stamping after the last lap's start
    // One slot for each lap's start and one more, in the place of the -1 bound, for the closing
    // stamp that done() takes.
    stamps_.resize(bounds_.size());
    excluded_.resize(bounds_.size(), Clock::duration::zero());
}

void Laps::done(std::uint64_t bytes, Bytes kind) {
    // Read before any bookkeeping, so that the work below is not counted in the last lap.
    stamps_[stamped_] = Clock::now();
    if (state_.error_occurred() || stamped_ == 0 || done_iterations_ == 0) return;
    auto& reg = registry();
    auto [it, fresh] = reg.try_emplace(name_);
    Figures& f = it->second;
    // The size already includes the new entry, so cases are numbered 1, 2, 3 in the order they
    // first record.
    if (fresh) f.order = reg.size();
    for (std::size_t j = 0; j < stamped_; ++j) {
        const std::int64_t begin = bounds_[j];
        // The last lap ends at the iterations really done, since the loop may have stopped before
        // the planned count.
        const std::int64_t end = j + 1 < stamped_ ? bounds_[j + 1] : done_iterations_;
        if (end <= begin) continue;
        const double s = std::chrono::duration<double>(stamps_[j + 1] - stamps_[j] - excluded_[j]).count();
        // Lap 0 holds a single iteration, so its time needs no division. Only the first recorded
        // run of a case fills this figure; the opening iteration of later runs counts as a repeat,
        // as the process has run the case before.
        if (j == 0 && !f.have_first) {
            f.have_first = true;
            f.first_s = s;
        } else {
            // A lap of 16 iterations that took 32 ms is stored as 2 ms with a weight of 16.
            f.repeats.emplace_back(s / static_cast<double>(end - begin), end - begin);
        }
    }
    f.bytes_per_iteration = static_cast<double>(bytes) / static_cast<double>(done_iterations_);
    f.kind = kind;
}

std::string load_average() {
    double l[3];
    if (getloadavg(l, 3) != 3) return "unknown";
    char b[64];
    std::snprintf(b, sizeof b, "%.2f %.2f %.2f", l[0], l[1], l[2]);
    return b;
}

void print_summary(const std::vector<Ratio>& ratios) {
    const auto& reg = registry();
    std::vector<std::pair<std::size_t, const std::string*>> rows;
    for (const auto& [name, f] : reg) rows.emplace_back(f.order, &name);
    std::sort(rows.begin(), rows.end());
    // Starts at the length of the heading "case", so that shorter names do not break the columns.
    std::size_t width = 4;
    for (const auto& r : rows) width = std::max(width, r.second->size());
    const int w = static_cast<int>(width);

    std::printf(
        "\nfirst = the first iteration of the case in this process; repeats = median time per\n"
        "iteration of all later ones (n of them). MB/s: r = bytes read, w = bytes written.\n");
    std::printf("%-*s %12s %12s %9s %13s %13s\n", w, "case", "first", "repeats", "n", "first MB/s",
                "repeats MB/s");
    for (const auto& r : rows) {
        const Figures& f = reg.at(*r.second);
        const double med = weighted_median(f.repeats);
        const double first = f.have_first ? f.first_s : NAN;
        std::printf("%-*s %12s %12s %9lld %13s %13s\n", w, r.second->c_str(), time_text(first).c_str(),
                    time_text(med).c_str(), static_cast<long long>(count(f.repeats)),
                    rate_text(f.bytes_per_iteration, first, f.kind).c_str(),
                    rate_text(f.bytes_per_iteration, med, f.kind).c_str());
    }
    bool header = false;
    for (const auto& ratio : ratios) {
        const auto a = reg.find(ratio.ours);
        const auto b = reg.find(ratio.peer);
        // A case that recorded nothing, because it was filtered out or stopped with an error,
        // drops its ratio without a message. The heading below waits for the first ratio that can
        // be shown.
        if (a == reg.end() || b == reg.end()) continue;
        if (!header) {
            std::printf("\ntime ratio (below 1: the first is faster)            repeats    first\n");
            header = true;
        }
        const std::string label = ratio.ours + " / " + ratio.peer;
        const double rep = weighted_median(a->second.repeats) / weighted_median(b->second.repeats);
        const double first = a->second.first_s / b->second.first_s;
        std::printf("%-52s %8.3f %8.3f%s%s\n", label.c_str(), rep, first, ratio.note.empty() ? "" : "   ",
                    ratio.note.c_str());
    }
    std::printf("\nload average at the end: %s\n", load_average().c_str());
}

int run(int argc, char** argv, const std::vector<Ratio>& ratios) {
    benchmark::Initialize(&argc, argv);
    // Initialize has taken out the flags it knows, so whatever is left is a mistake and ends the
    // program before anything is timed.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("load average at the start: %s\n", load_average().c_str());
    benchmark::RunSpecifiedBenchmarks();
    print_summary(ratios);
    benchmark::Shutdown();
    return 0;
}

}  // namespace vm::bench

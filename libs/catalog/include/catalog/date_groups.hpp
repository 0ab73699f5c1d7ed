// Capture-date groups: photo counts per year, month and day for the sidebar's date tree, and the runs of
// consecutive photos of a displayed list that share one date key, for the grid's date headers.
#pragma once

#include <catalog/catalog.hpp>
#include <catalog/dates.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vm::catalog {

enum class SortKey : std::uint8_t;  // catalog/sort.hpp

// One year of the date tree.
struct DateGroup {
    std::string year;
    std::uint64_t count = 0;                                    // the sum of the month counts
    std::vector<std::pair<std::string, std::uint64_t>> months;  // newest first
    std::vector<std::pair<std::string, std::uint64_t>> days;    // newest first

    friend bool operator==(const DateGroup&, const DateGroup&) = default;
};

// Consecutive photos of a list that share one date key.
struct DateRun {
    std::string key;  // empty for photos without a usable date
    std::string label;
    std::uint64_t start = 0;  // position of the first photo in the list
    std::uint64_t count = 0;

    friend bool operator==(const DateRun&, const DateRun&) = default;
};

// Counted photos (neither deleted nor browsed-only) by the first 4, 7 and 10 bytes of their capture date,
// or import date when they have none; newest year first.
std::vector<DateGroup> date_groups(const Catalog& catalog);

// The runs of the list in list order; empty unless the sort key is a date and there is a grouping. Auto
// groups by day. The members of a stack share the run of the first of them in the list.
std::vector<DateRun> date_runs(const Catalog& catalog, const std::vector<PhotoId>& ids, SortKey key,
                               GroupBy by);

// Whether the day runs of a list (date_runs by day) still hold after the photos `changed` changed, the
// list itself the same: each changed photo of the list still has the day key of the run it is in. Reads
// those photos alone; false when it cannot tell (a stacked photo keyed by another member, many changes).
bool day_runs_hold(const Catalog& catalog, const std::vector<DateRun>& day_runs,
                   const std::vector<PhotoId>& ids, SortKey key, const std::vector<PhotoId>& changed);

// The runs of the same list by `by` from its runs by day: neighbouring runs whose keys share the month or
// year are joined. Equal to date_runs of the list by `by`, without reading a photo.
std::vector<DateRun> runs_from_days(const std::vector<DateRun>& day_runs, GroupBy by);

}  // namespace vm::catalog

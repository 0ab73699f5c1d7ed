/*
 * Checks how photos are grouped by date, by building small catalogs and comparing whole results.
 * date_groups counts a catalog's photos per year, month and day, while date_runs takes a list of
 * ids in a given order and cuts it where the date key changes. runs_from_days builds coarser runs
 * out of day runs and is held against date_runs on the same list. Photos get the ids 1, 2, 3 and
 * so on in the order they are added, and the id lists rely on that.
 */
#include <gtest/gtest.h>

#include <catalog/date_groups.hpp>
#include <catalog/sort.hpp>

#include "catalog_fixture.hpp"

namespace vm::catalog {
namespace {

using testing::add_photo;
using testing::ids;

TEST(DateGroups, CountsPerYearMonthAndDay) {
    Catalog cat;
    add_photo(cat).captured = "2023-12-31T22:00:00";
    add_photo(cat).captured = "2024-01-01T08:00:00";
    add_photo(cat).imported = "2024-01-01T09:00:00";  // no capture time: its import date
    add_photo(cat).captured = "2024-03-05";
    // Counted, this photo would add a 2022 group and the local one below a 2021 group; the wanted
    // list has neither.
    Photo& deleted = add_photo(cat);
    deleted.captured = "2022-01-01T00:00:00";
    deleted.deleted = true;
    Photo& browsed = add_photo(cat);
    browsed.captured = "2021-01-01T00:00:00";
    browsed.local = true;
    add_photo(cat).captured = "2024-01";       // shorter than a day: not grouped
    // The keys are the first 4, 7 and 10 bytes with no check for digits: "garb", "garbage" and
    // "garbage te".
    add_photo(cat).captured = "garbage text";  // grouped by its bytes
    // The é takes bytes 6 and 7, so the month cut after 7 bytes would split it.
    add_photo(cat).captured = "2024-0é-01";    // a cut inside a character: not grouped
    // Years, months and days each run from the highest key down, by text, so "garb" precedes
    // "2024". The 3 of 2024 are one photo in March and two in January, one of those through its
    // import date.
    const std::vector<DateGroup> want{
        {"garb", 1, {{"garbage", 1}}, {{"garbage te", 1}}},
        {"2024", 3, {{"2024-03", 1}, {"2024-01", 2}}, {{"2024-03-05", 1}, {"2024-01-01", 2}}},
        {"2023", 1, {{"2023-12", 1}}, {{"2023-12-31", 1}}},
    };
    EXPECT_EQ(date_groups(cat), want);
    EXPECT_TRUE(date_groups(Catalog{}).empty());
}

// Key, label, start and count of each run.
using Runs = std::vector<DateRun>;

TEST(DateRuns, ConsecutivePhotosWithOneKey) {
    Catalog cat;
    add_photo(cat).captured = "2024-05-17T10:00:00";  // 1: A
    add_photo(cat).captured = "2024-05-17T23:00:00";  // 2: A
    add_photo(cat).captured = "2024-05-18T01:00:00";  // 3: B
    add_photo(cat).captured = "2024-05-17T05:00:00";  // 4: A
    // Photo 4 has the day of photos 1 and 2 but does not follow them directly, so it opens a run
    // of its own at index 3. Keys may therefore repeat within one result.
    const Runs by_day{
        {"2024-05-17", "Friday, 17 May 2024", 0, 2},
        {"2024-05-18", "Saturday, 18 May 2024", 2, 1},
        {"2024-05-17", "Friday, 17 May 2024", 3, 1},
    };
    EXPECT_EQ(date_runs(cat, ids({1, 2, 3, 4}), SortKey::CaptureDate, GroupBy::Day), by_day);
    EXPECT_EQ(date_runs(cat, ids({1, 2, 3, 4}), SortKey::CaptureDate, GroupBy::Auto), by_day);
    EXPECT_EQ(date_runs(cat, ids({1, 2, 3, 4}), SortKey::CaptureDate, GroupBy::Month),
              (Runs{{"2024-05", "May 2024", 0, 4}}));
    EXPECT_EQ(date_runs(cat, ids({1, 2, 3, 4}), SortKey::CaptureDate, GroupBy::Year),
              (Runs{{"2024", "2024", 0, 4}}));
    // Sorting by a key that is no date, grouping by None and an empty list all give no runs rather
    // than one unnamed run.
    EXPECT_TRUE(date_runs(cat, ids({1, 2, 3, 4}), SortKey::FileName, GroupBy::Day).empty());
    EXPECT_TRUE(date_runs(cat, ids({1, 2, 3, 4}), SortKey::CaptureDate, GroupBy::None).empty());
    EXPECT_TRUE(date_runs(cat, {}, SortKey::CaptureDate, GroupBy::Day).empty());
}

TEST(DateRuns, DateOfEachSortKey) {
    Catalog cat;
    Photo& p = add_photo(cat);  // imported 2024-01-01
    p.captured = "2023-06-01T00:00:00";
    p.edited = "2024-02-03T00:00:00";
    add_photo(cat).captured = "2023-06-01 garbled";  // 2
    add_photo(cat).captured = "1023-06-01";          // 3
    add_photo(cat).captured = "2023-6-1";            // 4: not a date
    // A missing edit date does not fall back to another date: photo 2 lands under "Unknown Date"
    // with an empty key. Id 99 is not in the catalog but still takes its place in the list, so
    // photo 3 starts at index 2.
    const struct {
        SortKey key;
        std::vector<PhotoId> list;
        Runs runs;
    } rows[] = {
        {SortKey::CaptureDate, ids({1, 2}), {{"2023-06", "June 2023", 0, 2}}},
        {SortKey::ImportDate, ids({1, 2}), {{"2024-01", "January 2024", 0, 2}}},
        {SortKey::EditDate, ids({1, 2}), {{"2024-02", "February 2024", 0, 1}, {"", "Unknown Date", 1, 1}}},
        {SortKey::CaptureDate, ids({4, 99, 3}), {{"", "Unknown Date", 0, 2}, {"1023-06", "June 1023", 2, 1}}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(date_runs(cat, r.list, r.key, GroupBy::Month), r.runs) << word(r.key);
}

TEST(DateRuns, StackMembersShareTheRunOfTheFirstOneListed) {
    Catalog cat;
    add_photo(cat).captured = "2024-05-17T10:00:00";  // 1
    add_photo(cat).captured = "2024-05-20T10:00:00";  // 2: stacked with 4
    add_photo(cat).captured = "2024-05-17T11:00:00";  // 3
    add_photo(cat).captured = "2024-05-17T12:00:00";  // 4
    testing::add_stack(cat, ids({4, 2}));
    // Photo 4 is the first of the stack in this list, so photo 2 counts under 17 May despite its
    // own date, and nothing breaks the run.
    EXPECT_EQ(date_runs(cat, ids({1, 4, 2, 3}), SortKey::CaptureDate, GroupBy::Day),
              (Runs{{"2024-05-17", "Friday, 17 May 2024", 0, 4}}));
    // Now photo 2 comes first and photo 4 takes 20 May from it, which splits photos 1 and 3 apart.
    EXPECT_EQ(date_runs(cat, ids({2, 1, 4, 3}), SortKey::CaptureDate, GroupBy::Day),
              (Runs{{"2024-05-20", "Monday, 20 May 2024", 0, 1},
                    {"2024-05-17", "Friday, 17 May 2024", 1, 1},
                    {"2024-05-20", "Monday, 20 May 2024", 2, 1},
                    {"2024-05-17", "Friday, 17 May 2024", 3, 1}}));
}

TEST(DateRuns, MonthAndYearRunsFromTheDayRunsAreTheListsOwn) {
    Catalog cat;
    add_photo(cat).captured = "2024-05-17T10:00:00";  // 1
    add_photo(cat).captured = "2024-05-20T10:00:00";  // 2
    add_photo(cat).captured = "2024-06-01T10:00:00";  // 3
    add_photo(cat).captured = "2023-06-01T10:00:00";  // 4
    add_photo(cat).captured = "2023-6-1";             // 5: not a date
    add_photo(cat).captured = "2023-12-31T23:59:59";  // 6
    add_photo(cat);                                   // 7: imported 2024-01-01
    // The stack joins different years, so in the first list photo 6 follows photo 3 into June 2024
    // instead of December 2023.
    testing::add_stack(cat, ids({6, 3}));
    // The lists mix in unreadable dates, repeated ids and the unknown id 99, since joined day runs
    // must keep the same starts and counts there too.
    const std::vector<PhotoId> lists[] = {
        ids({1, 2, 3, 4, 5, 6, 7}),
        ids({5, 1, 5, 2, 99, 3}),
        ids({7, 6, 4, 1}),
        ids({4, 6, 5, 5, 1, 2}),
        ids({3}),
    };
    for (const auto& list : lists) {
        const Runs days = date_runs(cat, list, SortKey::CaptureDate, GroupBy::Day);
        for (const GroupBy by : {GroupBy::Day, GroupBy::Month, GroupBy::Year})
            EXPECT_EQ(runs_from_days(days, by), date_runs(cat, list, SortKey::CaptureDate, by))
                << list.size() << " photos by " << static_cast<int>(by);
        EXPECT_TRUE(runs_from_days(days, GroupBy::None).empty());
    }
    EXPECT_TRUE(runs_from_days({}, GroupBy::Month).empty());
}

}  // namespace
}  // namespace vm::catalog

/*
 * Checks the date helpers that turn texts into seconds and back, and those that shift, normalize
 * and label them. Most tests walk a table of inputs and wanted results and print the input of a
 * failing row. Seconds count from 1970-01-01T00:00:00 as written in the text, with no time zone
 * applied. The helpers differ in strictness: iso_seconds rolls 31 February over into March, while
 * normalize_iso refuses such a day.
 */
#include <gtest/gtest.h>

#include <catalog/dates.hpp>
#include <climits>

namespace vm::catalog {
namespace {

constexpr std::int64_t kDay = 86'400;

// The length decides how much is read: 10 bytes give a date, 16 add hours and minutes, 19 add
// seconds, and what follows is ignored, an offset included. Months must be 1 to 12 and days 1 to
// 31, but hours, minutes and seconds are added unchecked, so 99:99:99 runs into later days. A
// non-digit in a time that is long enough refuses the whole text.
TEST(DateTexts, ReadSeconds) {
    const std::int64_t may17 = 1'715'904'000;  // 2024-05-17T00:00:00
    const struct {
        const char* text;
        std::optional<std::int64_t> seconds;
    } rows[] = {
        {"1970-01-01", 0},
        {" 1970-01-02T00:00:01 ", kDay + 1},
        {"1969-12-31T23:59:59", -1},
        {"2024-05-17", may17},
        {"2024-05-17T10:20", may17 + 10 * 3600 + 20 * 60},
        {"2024-05-17T10:20:00", may17 + 10 * 3600 + 20 * 60},
        {"2024-05-17T10:20:3", may17 + 10 * 3600 + 20 * 60},  // one seconds digit: no seconds
        {"2024-05-17T10", may17},
        {"2024:05:17 10:20:30", may17 + 10 * 3600 + 20 * 60 + 30},
        {"2024-05-17T10:20:30.123+02:00", may17 + 10 * 3600 + 20 * 60 + 30},
        {"2024-05-17T99:99:99", may17 + 99 * 3600 + 99 * 60 + 99},
        {"2023-02-31", 1'677'801'600},  // 2023-03-03
        {"0000-01-01", -62'167'219'200},
        {"\t2024-05-17\n", may17},
        {"2024-13-01", std::nullopt},
        {"2024-00-01", std::nullopt},
        {"2024-05-00", std::nullopt},
        {"2024-05-32", std::nullopt},
        {"24-05-17", std::nullopt},
        {"2024-5-17", std::nullopt},
        {"2024-05-17T1x:20", std::nullopt},
        {"2024-05-17T10:2", may17},  // 15 bytes: a date at midnight
        {"", std::nullopt},
        {"2024-05-1", std::nullopt},
        {"２０２４-05-17", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(stacks::iso_seconds(r.text), r.seconds) << r.text;
}

// Times before 1970 must round down to the earlier day: -1 is the last second of 1969, not a
// moment on day 0. The 2000 and 2100 rows hold the century rule, as 2000 has a 29 February and
// 2100 does not.
TEST(DateTexts, WriteCivil) {
    const struct {
        std::int64_t seconds;
        const char* text;
    } rows[] = {
        {0, "1970-01-01T00:00:00"},
        {-1, "1969-12-31T23:59:59"},
        {951'782'400, "2000-02-29T00:00:00"},
        {-62'167'219'200, "0000-01-01T00:00:00"},
        {253'402'300'799, "9999-12-31T23:59:59"},
        {4'107'542'400, "2100-03-01T00:00:00"},
    };
    for (const auto& r : rows) EXPECT_EQ(dates::civil(r.seconds), r.text) << r.seconds;
    // The ends of the seconds range, where the 64-bit clock ends.
    EXPECT_EQ(dates::civil(INT64_MIN), "-292277022657-01-27T08:29:52");
    EXPECT_EQ(dates::civil(INT64_MAX), "292277026596-12-04T15:30:07");
}

TEST(DateTexts, CivilReadsBack) {
    // The range reaches about 800 years to each side of 1970 and so stays within four-digit years,
    // which iso_seconds needs. The odd step of 7 days, 1 hour and 1 second keeps moving the time
    // of day as well as the date. ASSERT stops at the first mismatch instead of reporting
    // thousands.
    for (std::int64_t s = -800 * kDay * 366; s < 800 * kDay * 366; s += 7 * kDay + 3601) {
        ASSERT_EQ(stacks::iso_seconds(dates::civil(s)), s) << s;
    }
}

// The result has the 19-byte form with a T, and fraction and zone are dropped. The day must exist
// in its month and hour 24 is refused, yet minutes may overflow: 10:75 becomes 11:15.
TEST(DateTexts, Normalize) {
    const struct {
        const char* text;
        std::optional<std::string> normal;
    } rows[] = {
        {" 2024-05-17 ", "2024-05-17T00:00:00"},
        {"2024-05-17 10:20", "2024-05-17T10:20:00"},
        {"2024-02-29", "2024-02-29T00:00:00"},
        {"2024-05-17T10:75", "2024-05-17T11:15:00"},
        {"2024-05-17T10:20:30.5Z", "2024-05-17T10:20:30"},
        {"2023-02-29", std::nullopt},
        {"2024-02-30", std::nullopt},
        {"2024/05/17", std::nullopt},
        {"2024-05-17T24:00", std::nullopt},
        {"nothing", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(dates::normalize_iso(r.text), r.normal) << r.text;
}

// The moment is rewritten in full and whatever stood after byte 19 is put back as it was, so
// "+02:00" stays while the clock moves. An offset that would overflow 64 bits gives no value
// instead of a wrapped date.
TEST(DateTexts, Shift) {
    const struct {
        const char* text;
        std::int64_t offset;
        std::optional<std::string> shifted;
    } rows[] = {
        {"2024-12-31T23:30:00", 3600, "2025-01-01T00:30:00"},
        {"2024-05-17", -60, "2024-05-16T23:59:00"},
        {"2024-05-17T10:20:30+02:00", 3600, "2024-05-17T11:20:30+02:00"},
        {" 2024-05-17T10:20:30.25 ", 0, "2024-05-17T10:20:30.25"},
        {"2024-05-17T10:20:30é", 1, "2024-05-17T10:20:31é"},
        {"2024-05-17T10:20:é", 0, "2024-05-17T10:20:00"},  // byte 19 inside a character: no tail
        {"no date", 3600, std::nullopt},
        {"2024-05-17", INT64_MAX, std::nullopt},  // outside the seconds range
    };
    for (const auto& r : rows) EXPECT_EQ(dates::shift_iso(r.text, r.offset), r.shifted) << r.text;
}

TEST(DateTexts, Weekday) {
    EXPECT_EQ(dates::weekday("1970-01-01"), "Thursday");
    // Day -1 must come out as the day before Thursday, so the remainder by 7 cannot be allowed to
    // go negative.
    EXPECT_EQ(dates::weekday("1969-12-31T23:00"), "Wednesday");
    EXPECT_EQ(dates::weekday("2024-05-17T10:00:00"), "Friday");
    EXPECT_EQ(dates::weekday("0000-01-01"), "Saturday");
    EXPECT_EQ(dates::weekday("2024-05-1"), std::nullopt);
    // Ten bytes would end inside the é, so there is no date to read.
    EXPECT_EQ(dates::weekday("2024-05-1é"), std::nullopt);
}

// The key's length picks the form: 4 bytes a year, 7 a month, 10 a day, any other length "Unknown
// Date". A month or day out of range returns the key itself, while the sign in "2024-+5" is read
// as part of the number 5.
TEST(DateTexts, GroupLabels) {
    const struct {
        const char* key;
        const char* label;
    } rows[] = {
        {"2024", "2024"},
        {"2024-05", "May 2024"},
        {"2024-+5", "May 2024"},
        {"2024-13", "2024-13"},
        {"2024-00", "2024-00"},
        {"2024-05-17", "Friday, 17 May 2024"},
        {"2024-05-07", "Tuesday, 7 May 2024"},
        {"2024-05-32", "2024-05-32"},
        {"", "Unknown Date"},
        {"2024-05-1", "Unknown Date"},
        {"2024-05-17T10", "Unknown Date"},
    };
    for (const auto& r : rows) EXPECT_EQ(dates::group_label(r.key), r.label) << r.key;
}

// Hours 0 and 12 both show as 12, with AM and PM. Unreadable seconds show as 00, an unreadable
// hour drops the time, and a month outside 1 to 12 returns the text unchanged. The day is not
// checked against the month, hence "May 45".
TEST(DateTexts, Display) {
    const struct {
        const char* text;
        const char* shown;
    } rows[] = {
        {"2024-05-17T09:05:03", "May 17, 2024 at 9:05:03 AM"},
        {"2024-05-17T00:00:00", "May 17, 2024 at 12:00:00 AM"},
        {"2024-05-17T12:30:00", "May 17, 2024 at 12:30:00 PM"},
        {"2024-05-17T23:59", "May 17, 2024 at 11:59:00 PM"},
        {"2024-05-17T13:01:xx", "May 17, 2024 at 1:01:00 PM"},
        {"2024-05-17T1x:01", "May 17, 2024"},
        {"2024-05-07", "May 7, 2024"},
        {"2024-05-45", "May 45, 2024"},
        {"0099-01-01", "January 1, 99"},
        {"2024-13-07", "2024-13-07"},
        {"someday", "someday"},
        {"", ""},
    };
    for (const auto& r : rows) EXPECT_EQ(dates::display_time(r.text), r.shown) << r.text;
}

// parse_group_by ignores case and takes "off" for None, but does not trim spaces.
TEST(DateTexts, GroupingWords) {
    const struct {
        const char* word;
        std::optional<GroupBy> by;
    } rows[] = {
        {"Month", GroupBy::Month}, {"OFF", GroupBy::None},  {"none", GroupBy::None},
        {"AUTO", GroupBy::Auto},   {"day", GroupBy::Day},   {"Year", GroupBy::Year},
        {" day", std::nullopt},    {"weeks", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(parse_group_by(r.word), r.by) << r.word;
    // group_by_from_word is the exact inverse of word, so it refuses the looser spellings below.
    for (const GroupBy g : kAllGroupBys) EXPECT_EQ(group_by_from_word(word(g)), g);
    EXPECT_EQ(group_by_from_word("off"), std::nullopt);
    EXPECT_EQ(group_by_from_word("Day"), std::nullopt);
}

}  // namespace
}  // namespace vm::catalog
